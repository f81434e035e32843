#pragma once

// The logins of the terminal routes and the enrollment of new terminals,
// as the HTTP server asks for them. Each answer carries the HTTP status to
// give; nothing here knows HTTP otherwise.
//
// Terminal routes take HTTP Basic credentials:
//   - user name a terminal key (12 hex digits, any case), password its node
//     key: an enrolled terminal, which may act only for itself;
//   - an "admin" account: everything;
//   - a "terminal" account: everything when shared_terminal_logins = yes,
//     else refused (403).
// Failures of every kind are throttled per name and per client address in
// the Authenticator's throttle.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "orv/portal/config.h"
#include "orv/portal/terminal_keys.h"
#include "orv/portal/terminal_scope.h"
#include "orv/portal/users.h"

namespace orv::portal {

struct TerminalLogin {
  // 200: go on with `scope`. 401 (send WWW-Authenticate), 403, or 429 (send
  // Retry-After: retry_after seconds): answer that and stop.
  int status = 401;
  std::chrono::seconds retry_after{0};
  TerminalScope scope;
  std::string why;  // for the log; holds no secret
};

struct EnrollAnswer {
  // 200: answer `node_key` (text/plain, never logged); 400 bad id; 401
  // wrong secret; 403 enrollment not enabled; 409 enrolled already, needs
  // `dockportal terminal approve`; 429 with retry_after; 500 store failure.
  int status = 500;
  std::string node_key;
  std::chrono::seconds retry_after{0};
  std::string why;  // for the log; holds no secret
};

class TerminalGate {
 public:
  // Reads the enrollment secret named by the configuration now; when that
  // fails, enrollment is refused and load_error() says why. `accounts`
  // must outlive the gate.
  TerminalGate(const Config& config, Authenticator* accounts);
  TerminalGate(const TerminalGate&) = delete;
  TerminalGate& operator=(const TerminalGate&) = delete;

  // A login on a terminal route (with terminal_auth = none the server skips
  // it and uses TerminalScope::Everything()).
  TerminalLogin Login(std::string_view user, std::string_view password,
                      std::string_view client_address);

  // POST /terminal/enroll?id=KEY: `secret` is the password of the request's
  // HTTP Basic credentials (the user name is not used).
  EnrollAnswer Enroll(std::string_view id, std::string_view secret,
                      std::string_view client_address);

  [[nodiscard]] const std::string& load_error() const { return load_error_; }

 private:
  Authenticator* accounts_;
  bool shared_terminal_logins_;
  std::optional<EnrollmentSecret> secret_;
  std::string load_error_;
};

}  // namespace orv::portal
