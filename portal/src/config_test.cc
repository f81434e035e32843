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
                  "terminal_auth = none\n",
                  &c, &error))
      << error;
  EXPECT_EQ(c.address, "0.0.0.0");
  EXPECT_EQ(c.port, 8443);
  EXPECT_EQ(c.soap_prefixes, (std::vector<std::string>{"/Portal", "/mgmt/portal"}));
  EXPECT_EQ(c.console_version, "1.4.34.0");
  EXPECT_EQ(c.max_body_bytes, 65536U);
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
  ASSERT_TRUE(ParseConfig("shared_terminal_logins = no\n", &c, &error));
  EXPECT_FALSE(c.shared_terminal_logins);
  for (const char* bad : {"shared_terminal_logins = true\n", "shared_terminal_logins =\n",
                          "enrollment_secret_file =\n"}) {
    EXPECT_FALSE(ParseConfig(bad, &c, &error)) << bad;
  }
}

TEST(ConfigTest, RefusesBadLines) {
  for (const char* bad :
       {"port = 70000\n", "port = x\n", "colour = red\n", "soap_prefix = Portal\n",
        "soap_prefix = /a/../b\n", "soap_prefix = /a/\n", "console_version = 1.4.34\n",
        "terminal_auth = maybe\n", "just text\n", "max_body_bytes = 12\n"}) {
    Config c;
    std::string error;
    EXPECT_FALSE(ParseConfig(bad, &c, &error)) << bad;
    EXPECT_NE(error.find("line 1"), std::string::npos);
  }
}

}  // namespace
}  // namespace orv::portal
