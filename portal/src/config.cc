/*
 * Reads the portal's "key = value" configuration text into a Config, checking each value against a
 * fixed numeric range, a word list or a textual form. LoadConfigFile reads the whole file and
 * hands it to ParseConfig, putting the path in front of any error. ParseConfig stops at the first
 * bad line and reports it as "line N: ...". Keys absent from the text leave the matching fields of
 * *config as the caller set them, and fields assigned before a failing line stay assigned.
 * IsValidSoapPrefix and DefaultConsoleVersion are public helpers kept beside the parser.
 */
#include "orv/portal/config.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef ORV_PORTAL_CONSOLE_VERSION
// Used when the build supplies no console version of its own.
#define ORV_PORTAL_CONSOLE_VERSION "0.1.0.0"
#endif

namespace orv::portal {

namespace {

// Strips spaces and tabs at both ends and a carriage return at the end only, so lines from CRLF
// files parse like LF lines.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Accepts the text only if all of it is one number within [min, max]; *out is left unchanged on
// failure. "80x" fails because the parse stops before the end, "" and " 5" fail in from_chars, and
// 70000 fails against a max of 65535.
template <typename T>
bool ParseNumber(std::string_view text, T min, T max, T* out) {
  T value{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value < min || value > max) {
    return false;
  }
  *out = value;
  return true;
}

bool IsVersionText(std::string_view v) {
  // major.minor.revision.0, plain decimal.
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    const auto dot = v.find('.', start);
    const auto part = v.substr(start, dot == std::string_view::npos ? v.npos : dot - start);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace

std::string_view DefaultConsoleVersion() { return ORV_PORTAL_CONSOLE_VERSION; }

// "/" alone is allowed. Any other prefix needs a leading slash, no trailing slash, and segments
// that are non-empty, not "." or "..", and made only of letters, digits, "-", "_", "." and "~".
// "/b/c" passes, "Portal" fails on the missing slash, "/a/" on the trailing one, and "/a/../b" on
// "..".
bool IsValidSoapPrefix(std::string_view prefix) {
  if (prefix == "/") return true;
  if (prefix.size() < 2 || prefix.front() != '/' || prefix.back() == '/') return false;
  std::size_t start = 1;
  for (;;) {
    const auto slash = prefix.find('/', start);
    const auto seg =
        prefix.substr(start, slash == std::string_view::npos ? prefix.npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    for (const char c : seg) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
      if (!ok) return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool ParseConfig(std::string_view text, Config* config, std::string* error) {
  // The first soap_prefix line drops the prefixes the Config already held and later ones append,
  // so a file's prefixes replace the defaults instead of adding to them.
  bool prefixes_reset = false;
  std::size_t line_no = 0;
  while (!text.empty()) {
    // Blank and comment lines are counted too, so N in "line N" matches the line in the file.
    ++line_no;
    const auto nl = text.find('\n');
    std::string_view line = Trim(text.substr(0, nl));
    // A last line without a newline is still read.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    const auto where = "line " + std::to_string(line_no) + ": ";
    if (eq == std::string_view::npos) {
      *error = where + "expected key = value";
      return false;
    }
    // Key and value are trimmed, so "port=8443" and "port = 8443" read the same.
    const auto key = Trim(line.substr(0, eq));
    const auto value = Trim(line.substr(eq + 1));
    bool ok = true;
    if (key == "address") {
      ok = !value.empty();
      // The value is stored even when it is refused; the parse then fails on the check below.
      config->address = std::string(value);
    } else if (key == "port") {
      ok = ParseNumber(value, 0, 65535, &config->port);
    } else if (key == "tls_certificate") {
      config->tls_certificate = std::string(value);
    } else if (key == "tls_key") {
      config->tls_key = std::string(value);
    } else if (key == "soap_prefix") {
      ok = IsValidSoapPrefix(value);
      if (ok) {
        if (!prefixes_reset) config->soap_prefixes.clear();
        prefixes_reset = true;
        config->soap_prefixes.emplace_back(value);
      }
    } else if (key == "console_version") {
      ok = IsVersionText(value);
      config->console_version = std::string(value);
    } else if (key == "users_file") {
      ok = !value.empty();
      config->users_file = std::string(value);
    } else if (key == "max_body_bytes") {
      // From 1 KiB up to 256 MiB.
      ok = ParseNumber<std::size_t>(value, 1024, std::size_t{256} * 1024 * 1024,
                                    &config->max_body_bytes);
    } else if (key == "threads") {
      ok = ParseNumber(value, 1, 256, &config->threads);
    } else if (key == "read_timeout_seconds") {
      ok = ParseNumber(value, 1, 3600, &config->read_timeout_seconds);
    } else if (key == "write_timeout_seconds") {
      ok = ParseNumber(value, 1, 3600, &config->write_timeout_seconds);
    } else if (key == "max_header_count") {
      ok = ParseNumber<std::size_t>(value, 8, 10000, &config->max_header_count);
    } else if (key == "max_header_bytes") {
      ok = ParseNumber<std::size_t>(value, 1024, std::size_t{1024} * 1024,
                                    &config->max_header_bytes);
    } else if (key == "max_connections") {
      ok = ParseNumber(value, 1, 100000, &config->max_connections);
    } else if (key == "max_connections_per_client") {
      ok = ParseNumber(value, 1, 100000, &config->max_connections_per_client);
    } else if (key == "max_queued_requests") {
      ok = ParseNumber<std::size_t>(value, 1, 100000, &config->max_queued_requests);
    } else if (key == "service_timeout_ms") {
      ok = ParseNumber(value, 100, 600000, &config->service_timeout_ms);
    } else if (key == "enrollment_secret_file") {
      ok = !value.empty();
      config->enrollment_secret_file = std::string(value);
    } else if (key == "shared_terminal_logins") {
      // Only the exact words "yes" and "no"; "true" or an empty value is refused.
      ok = value == "yes" || value == "no";
      config->shared_terminal_logins = value == "yes";
    } else if (key == "terminal_auth") {
      if (value == "login") {
        config->terminal_auth = TerminalAuth::kLogin;
      } else if (value == "none") {
        config->terminal_auth = TerminalAuth::kNone;
      } else {
        ok = false;
      }
    } else {
      *error = where + "unknown key \"" + std::string(key) + "\"";
      return false;
    }
    if (!ok) {
      *error = where + "bad value for " + std::string(key);
      return false;
    }
  }
  return true;
}

// Reads in binary mode so the text reaches ParseConfig byte for byte, including any CR that Trim
// then strips.
bool LoadConfigFile(const std::string& path, Config* config, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (!ParseConfig(text.str(), config, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace orv::portal
