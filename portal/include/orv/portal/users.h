#pragma once

// Portal accounts: a users file of salted password hashes (libsodium's
// crypto_pwhash_str, interactive limits). One line per account:
//   name:role:hash
// Roles: "admin" may use the DOCKremote interface and the terminal routes;
// "terminal" only the terminal routes. No account exists until one is added.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orv/portal/login_throttle.h"

namespace orv::portal {

enum class Role { kAdmin, kTerminal };
std::string_view RoleName(Role role);
std::optional<Role> RoleFromName(std::string_view name);

struct UserEntry {
  std::string name;
  Role role = Role::kAdmin;
  std::string hash;
};

// 1 to 64 of A-Z a-z 0-9 . _ - @ (no ":" and nothing a URL would need to escape).
bool IsValidUserName(std::string_view name);

// Blank lines and lines starting with "#" are skipped. On a malformed line
// the result is nullopt and *error names the line.
std::optional<std::vector<UserEntry>> ParseUsers(std::string_view text, std::string* error);
std::string SerializeUsers(const std::vector<UserEntry>& users);

// nullopt when libsodium fails (out of memory).
std::optional<std::string> HashPassword(std::string_view password);
bool VerifyPassword(const std::string& hash, std::string_view password);

// Whole-file helpers for the "user" command. Save writes "<path>.tmp"
// (created afresh with mode 0600, never through a link planted there),
// syncs it and renames it into place.
bool LoadUsersFile(const std::filesystem::path& path, std::vector<UserEntry>* users,
                   std::string* error);
bool SaveUsersFile(const std::filesystem::path& path, const std::vector<UserEntry>& users,
                   std::string* error);

struct LoginResult {
  enum class Outcome { kOk, kDenied, kThrottled };
  Outcome outcome = Outcome::kDenied;
  Role role = Role::kAdmin;             // kOk only
  std::chrono::seconds retry_after{0};  // kThrottled only
  [[nodiscard]] bool ok() const { return outcome == Outcome::kOk; }
};

struct AuthenticatorOptions {
  ThrottleLimits limits;
  LoginThrottle::Clock clock;  // empty: the steady clock
  // Seams for tests: the password check (empty: VerifyPassword), and a
  // call made after it, before the result is decided.
  std::function<bool(const std::string& hash, std::string_view password)> verify;
  std::function<void()> after_verify;
};

// The server's view of the users file: re-read when the file changes, and
// credentials that verified once are remembered (as a keyed hash, never in
// the clear) until the file changes, so a keep-alive client does not pay
// the password hash on every call. An unknown name costs the same hash as
// a wrong password; repeated failures are throttled per name and per
// client address. Thread-safe.
class Authenticator {
 public:
  explicit Authenticator(std::filesystem::path path, AuthenticatorOptions options = {});
  Authenticator(const Authenticator&) = delete;
  Authenticator& operator=(const Authenticator&) = delete;

  // A login from `client_address` (empty: not counted per address). kOk
  // only when the account still exists with that password once the check
  // is done; kThrottled refuses without looking at the password.
  LoginResult Login(std::string_view user, std::string_view password,
                    std::string_view client_address);
  // Login without an address; the account's role, or nullopt.
  std::optional<Role> Check(std::string_view user, std::string_view password);

  // Shared with the other secrets the portal checks (node keys, the
  // enrollment secret), so one client's failures add up.
  LoginThrottle& throttle() { return throttle_; }

 private:
  struct FileStamp {
    std::int64_t mtime_ns = -1;
    std::int64_t ctime_ns = -1;
    std::uintmax_t size = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool operator==(const FileStamp&) const = default;
  };
  void ReloadIfChanged();
  std::string CacheKey(std::string_view user, std::string_view password) const;

  std::filesystem::path path_;
  AuthenticatorOptions options_;
  LoginThrottle throttle_;
  std::mutex mutex_;
  FileStamp stamp_;
  std::vector<UserEntry> users_;
  std::unordered_map<std::string, Role> verified_;
  unsigned char cache_key_[32] = {};
};

}  // namespace orv::portal
