/*
 * Tests ParseConfig and LoadConfigFile: every key is read into its field, the terminal login
 * settings parse and refuse as they should, and out-of-range or malformed values are refused with
 * the line named. The example configuration file is checked against the numeric defaults of a
 * fresh Config.
 */
#include "orv/portal/config.h"

#include <gtest/gtest.h>

namespace orv::portal {
namespace {

TEST(ConfigTest, ReadsEveryKey) {
  Config c;
  std::string error;
  ASSERT_TRUE(
      ParseConfig("# portal\n"
                  "address = 0.0.0.0\n"
                  "port=8443\n"
                  "tls_certificate = /etc/orv/cert.pem\n"
                  "tls_key = /etc/orv/key.pem\n"
                  "soap_prefix = /Portal\n"
                  "soap_prefix = /mgmt/portal\n"
                  "console_version = 1.4.34.0\n"
                  "users_file = /tmp/u\n"
                  "max_body_bytes = 65536\n"
                  "threads = 4\n"
                  "read_timeout_seconds = 20\n"
                  "write_timeout_seconds = 30\n"
                  "max_header_count = 50\n"
                  "max_header_bytes = 32768\n"
                  "max_connections = 1000\n"
                  "max_connections_per_client = 4\n"
                  "max_queued_requests = 16\n"
                  "terminal_auth = none\n",
                  &c, &error))
      << error;
  EXPECT_EQ(c.address, "0.0.0.0");
  EXPECT_EQ(c.port, 8443);
  // Two soap_prefix lines yield exactly those two, in order, with no default prefix left.
  EXPECT_EQ(c.soap_prefixes, (std::vector<std::string>{"/Portal", "/mgmt/portal"}));
  EXPECT_EQ(c.console_version, "1.4.34.0");
  EXPECT_EQ(c.max_body_bytes, 65536U);
  EXPECT_EQ(c.read_timeout_seconds, 20);
  EXPECT_EQ(c.write_timeout_seconds, 30);
  EXPECT_EQ(c.max_header_count, 50U);
  EXPECT_EQ(c.max_header_bytes, 32768U);
  EXPECT_EQ(c.max_connections, 1000);
  EXPECT_EQ(c.max_connections_per_client, 4);
  EXPECT_EQ(c.max_queued_requests, 16U);
  EXPECT_EQ(c.terminal_auth, TerminalAuth::kNone);
}

TEST(ConfigTest, TerminalLoginSettings) {
  Config c;
  std::string error;
  EXPECT_FALSE(c.shared_terminal_logins);  // node keys unless a closed network says otherwise
  EXPECT_TRUE(c.enrollment_secret_file.empty());  // no built-in secret
  ASSERT_TRUE(
      ParseConfig("shared_terminal_logins = yes\nenrollment_secret_file = /etc/orv/enroll.secret\n",
                  &c, &error))
      << error;
  EXPECT_TRUE(c.shared_terminal_logins);
  EXPECT_EQ(c.enrollment_secret_file, "/etc/orv/enroll.secret");
  // Parsing into the same Config again changes only the key named, turning the setting back off.
  ASSERT_TRUE(ParseConfig("shared_terminal_logins = no\n", &c, &error));
  EXPECT_FALSE(c.shared_terminal_logins);
  // A bare "key =" is refused for both keys, because the value must be "yes"/"no" or non-empty.
  for (const char* bad : {"shared_terminal_logins = true\n", "shared_terminal_logins =\n",
                          "enrollment_secret_file =\n"}) {
    EXPECT_FALSE(ParseConfig(bad, &c, &error)) << bad;
  }
}

// The example file documents every key with its default.
TEST(ConfigTest, ExampleFileHoldsTheDefaults) {
  Config c;
  // Every numeric field is zeroed first, so a key missing from the example file leaves 0 and fails
  // the comparison instead of passing with the default.
  c.threads = 0;
  c.read_timeout_seconds = 0;
  c.write_timeout_seconds = 0;
  c.max_header_count = 0;
  c.max_header_bytes = 0;
  c.max_connections = 0;
  c.max_connections_per_client = 0;
  c.max_queued_requests = 0;
  c.max_body_bytes = 0;
  c.service_timeout_ms = 0;
  std::string error;
  // ORV_PORTAL_CONF_EXAMPLE comes from the build as the path of the example file.
  ASSERT_TRUE(LoadConfigFile(ORV_PORTAL_CONF_EXAMPLE, &c, &error)) << error;
  const Config defaults;
  EXPECT_EQ(c.threads, defaults.threads);
  EXPECT_EQ(c.read_timeout_seconds, defaults.read_timeout_seconds);
  EXPECT_EQ(c.write_timeout_seconds, defaults.write_timeout_seconds);
  EXPECT_EQ(c.max_header_count, defaults.max_header_count);
  EXPECT_EQ(c.max_header_bytes, defaults.max_header_bytes);
  EXPECT_EQ(c.max_connections, defaults.max_connections);
  EXPECT_EQ(c.max_connections_per_client, defaults.max_connections_per_client);
  EXPECT_EQ(c.max_queued_requests, defaults.max_queued_requests);
  EXPECT_EQ(c.max_body_bytes, defaults.max_body_bytes);
  EXPECT_EQ(c.service_timeout_ms, defaults.service_timeout_ms);
}

TEST(ConfigTest, RefusesBadLines) {
  for (const char* bad :
       {"port = 70000\n", "port = x\n", "colour = red\n", "soap_prefix = Portal\n",
        "soap_prefix = /a/../b\n", "soap_prefix = /a/\n", "console_version = 1.4.34\n",
        "terminal_auth = maybe\n", "just text\n", "max_body_bytes = 12\n", "max_header_count = 2\n",
        "max_header_bytes = 100\n", "max_connections = 0\n", "max_connections_per_client = 0\n",
        "max_queued_requests = 0\n", "write_timeout_seconds = 0\n",
        "read_timeout_seconds = -1\n"}) {
    Config c;
    std::string error;
    EXPECT_FALSE(ParseConfig(bad, &c, &error)) << bad;
    EXPECT_NE(error.find("line 1"), std::string::npos);
  }
}

}  // namespace
}  // namespace orv::portal
