/*
 * TerminalGate decides logins on the terminal routes and hands out node keys at enrollment. A user
 * name that normalizes to a terminal key is checked against that terminal's node key and gets a
 * one-terminal scope. Any other name goes to the account Authenticator and gets a full scope. Both
 * login paths and enrollment share the authenticator's throttle.
 */
#include "orv/portal/terminal_access.h"

#include "orv/portal/names.h"

namespace orv::portal {

namespace {

// Guesses at the enrollment secret are counted under one name: it is one
// secret, whatever terminal key a guess names.
constexpr std::string_view kEnrollmentName = "<enrollment>";

}  // namespace

TerminalGate::TerminalGate(const Config& config, Authenticator* accounts)
    : accounts_(accounts), shared_terminal_logins_(config.shared_terminal_logins) {
  // With no secret file configured, enrollment stays off. A file that fails to load leaves secret_
  // empty and puts the reason in load_error_.
  if (!config.enrollment_secret_file.empty()) {
    secret_ = EnrollmentSecret::Load(config.enrollment_secret_file, &load_error_);
  }
}

TerminalLogin TerminalGate::Login(std::string_view user, std::string_view password,
                                  std::string_view client_address) {
  TerminalLogin out;
  auto& throttle = accounts_->throttle();
  if (const auto key = NormalizeTerminalKey(user)) {
    // The throttle is consulted before the key is checked, so once it trips even the right node
    // key is refused without being verified.
    if (const auto wait = throttle.Wait(*key, client_address); wait.count() > 0) {
      out.status = 429;
      out.retry_after = wait;
      out.why = "too many failed logins";
      return out;
    }
    if (!VerifyNodeKey(*key, password)) {
      throttle.Failure(*key, client_address);
      // status keeps its default here, which the tests expect to be 401.
      out.why = "wrong terminal key or node key";
      return out;
    }
    throttle.Success(*key);
    out.status = 200;
    out.scope = TerminalScope::Node(*key);
    return out;
  }
  const auto r = accounts_->Login(user, password, client_address);
  switch (r.outcome) {
    case LoginResult::Outcome::kThrottled:
      out.status = 429;
      out.retry_after = r.retry_after;
      out.why = "too many failed logins";
      return out;
    case LoginResult::Outcome::kDenied:
      out.why = "wrong user name or password";
      return out;
    case LoginResult::Outcome::kOk:
      break;
  }
  // A terminal-role account gets a full scope only when shared terminal logins are on; otherwise
  // it is refused even with the right password.
  if (r.role == Role::kTerminal && !shared_terminal_logins_) {
    out.status = 403;
    out.why = "shared terminal accounts are turned off; terminals log in with their node keys";
    return out;
  }
  out.status = 200;
  out.scope = TerminalScope::Everything();
  return out;
}

EnrollAnswer TerminalGate::Enroll(std::string_view id, std::string_view secret,
                                  std::string_view client_address) {
  EnrollAnswer out;
  // The id is checked first, so a malformed id gets 400 even when enrollment is off.
  const auto key = NormalizeTerminalKey(id);
  if (!key) {
    out.status = 400;
    out.why = "parameter id must be a terminal key";
    return out;
  }
  if (!secret_) {
    out.status = 403;
    out.why = "enrollment is not enabled on this portal";
    return out;
  }
  auto& throttle = accounts_->throttle();
  // Every guess at the secret is counted under kEnrollmentName, so spreading guesses over many
  // terminal keys gains nothing.
  if (const auto wait = throttle.Wait(kEnrollmentName, client_address); wait.count() > 0) {
    out.status = 429;
    out.retry_after = wait;
    out.why = "too many failed enrollments";
    return out;
  }
  if (!secret_->Matches(secret)) {
    throttle.Failure(kEnrollmentName, client_address);
    out.status = 401;
    out.why = "wrong enrollment secret";
    return out;
  }
  auto r = EnrollTerminal(*key);
  switch (r.status) {
    case EnrollStatus::kEnrolled:
      out.status = 200;
      out.node_key = std::move(r.node_key);
      out.why = "enrolled " + *key;
      return out;
    // A terminal that is already enrolled needs an administrator's approval first, and its stored
    // key is left unchanged.
    case EnrollStatus::kNeedsApproval:
      out.status = 409;
      out.why = *key + " is enrolled already; an administrator must approve a new enrollment";
      return out;
    case EnrollStatus::kFailed:
      break;
  }
  out.status = 500;
  out.why = "enrollment of " + *key + " failed: " + r.error;
  return out;
}

}  // namespace orv::portal
