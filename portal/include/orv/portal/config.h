#pragma once

// dockportal's configuration: a "key = value" file (default
// /etc/orv/dockportal.conf), every key optional, and command-line options
// that override it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::portal {

enum class TerminalAuth { kLogin, kNone };

struct Config {
  std::string address = "127.0.0.1";
  int port = 8080;
  std::string tls_certificate;  // both set: HTTPS
  std::string tls_key;
  // Paths below which ".../DOCKremote.wsdl" is the end point.
  std::vector<std::string> soap_prefixes = {"/Portal"};
  std::string console_version;  // empty: the built-in default
  std::string users_file = "/var/lib/orv/dockportal/users";
  std::size_t max_body_bytes = 1024 * 1024;
  int threads = 8;
  // Seconds from a request's first byte to its last body byte.
  int read_timeout_seconds = 10;
  int write_timeout_seconds = 10;
  // Header fields of one request: how many, and their bytes with the
  // request line.
  std::size_t max_header_count = 100;
  std::size_t max_header_bytes = 64 * 1024;
  int max_connections = 512;
  // Per client address.
  int max_connections_per_client = 16;
  // Complete requests waiting for a free worker; beyond: 503.
  std::size_t max_queued_requests = 64;
  TerminalAuth terminal_auth = TerminalAuth::kLogin;
  // A file holding the site's enrollment secret (mode 0600); empty: new
  // terminals cannot enroll.
  std::string enrollment_secret_file;
  // Accounts of role "terminal" may act for every terminal (closed networks
  // only); otherwise terminals log in with their own node keys.
  bool shared_terminal_logins = false;
  // Milliseconds a D-Bus call to the management service may take.
  int service_timeout_ms = 25000;
};

// The console version a default build pairs with ("major.minor.revision.0").
std::string_view DefaultConsoleVersion();

// Applies "key = value" lines to *config. "#" starts a comment line. The
// first key "soap_prefix" replaces the default list; later ones add to it.
// On error nothing is guaranteed about *config and *error names the line.
bool ParseConfig(std::string_view text, Config* config, std::string* error);
bool LoadConfigFile(const std::string& path, Config* config, std::string* error);

// "/Portal", "/a/b": starts with "/", no trailing "/", no empty, "." or ".."
// segments, only URL-safe characters. "/" alone means the server root.
bool IsValidSoapPrefix(std::string_view prefix);

}  // namespace orv::portal
