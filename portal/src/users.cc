/*
 * Keeps the portal's accounts in a text file of name:role:hash lines and checks logins against it.
 * ParseUsers and SerializeUsers convert between that text and lists of UserEntry, and
 * LoadUsersFile and SaveUsersFile read the file and replace it through a temporary file in the
 * same folder. Passwords go through libsodium's password hash, and HashPassword and VerifyPassword
 * share two slots, so at most two hashes run at once. Authenticator::Login checks the throttle
 * first, rereads the file whenever its stat stamp changes, and remembers verified credentials
 * under a keyed hash. It verifies outside its mutex and then checks the account again before it
 * admits anyone.
 */
#include "orv/portal/users.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <semaphore>
#include <sstream>

namespace orv::portal {

namespace {

bool SodiumReady() {
  // The function-local static runs sodium_init once, even with several threads, and every later
  // call reuses the result. sodium_init returns 1 when libsodium is already set up, so any
  // non-negative value counts as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Password hashing takes ~64 MiB each; a burst of wrong logins must not
// take the machine's memory.
std::counting_semaphore<2>& HashSlots() {
  // HashPassword and VerifyPassword both take a slot before they hash and give it back afterwards,
  // so a third caller blocks until one of the first two finishes.
  static std::counting_semaphore<2> slots(2);
  return slots;
}

// When the remembered-credential map of Authenticator::Login reaches this size, the whole map is
// cleared before the next entry goes in.
constexpr std::size_t kMaxCachedCredentials = 1024;

// A hash of a random password, made once, for names that have no account.
const std::string& DummyPasswordHash() {
  // Built on the first login for a name without an account, which pays for one extra hash that
  // time only. The random bytes are wiped once hashed. If hashing fails, the result is an empty
  // string.
  static const std::string hash = [] {
    unsigned char random[32];
    randombytes_buf(random, sizeof random);
    const auto h =
        HashPassword(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
    sodium_memzero(random, sizeof random);
    return h.value_or(std::string());
  }();
  return hash;
}

}  // namespace

// Any role other than kAdmin is written as "terminal".
std::string_view RoleName(Role role) { return role == Role::kAdmin ? "admin" : "terminal"; }

std::optional<Role> RoleFromName(std::string_view name) {
  if (name == "admin") return Role::kAdmin;
  if (name == "terminal") return Role::kTerminal;
  return std::nullopt;
}

bool IsValidUserName(std::string_view name) {
  // Names are 1 to 64 characters of letters, digits and the marks listed below. ':' and newlines
  // are excluded, so a valid name can never split a name:role:hash line.
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-' || c == '@';
    if (!ok) return false;
  }
  return true;
}

// Returns nullopt with *error naming the line at the first bad line, and leaves no partial list.
// Empty text gives an empty list, not an error.
std::optional<std::vector<UserEntry>> ParseUsers(std::string_view text, std::string* error) {
  std::vector<UserEntry> users;
  std::size_t line_no = 0;
  while (!text.empty()) {
    // Blank and comment lines are counted too, so an error names the line as it appears in the
    // file.
    ++line_no;
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Without a final newline, the last line takes the rest of the text and the loop then ends.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const auto c1 = line.find(':');
    // Only the first two colons split the line, so the hash may hold colons of its own. For
    // "ann:admin:$argon2id$x", c1 is 3 and c2 is 9, which gives the name "ann", the role "admin"
    // and the hash "$argon2id$x".
    const auto c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) {
      *error = "line " + std::to_string(line_no) + ": expected name:role:hash";
      return std::nullopt;
    }
    UserEntry entry;
    entry.name = std::string(line.substr(0, c1));
    const auto role = RoleFromName(line.substr(c1 + 1, c2 - c1 - 1));
    entry.hash = std::string(line.substr(c2 + 1));
    // The hash must be shorter than crypto_pwhash_STRBYTES, the buffer HashPassword fills,
    // terminator included. An empty name fails IsValidUserName, so ":admin:$h" is refused.
    if (!IsValidUserName(entry.name) || !role || entry.hash.empty() ||
        entry.hash.size() >= crypto_pwhash_STRBYTES) {
      *error = "line " + std::to_string(line_no) + ": bad user name, role or hash";
      return std::nullopt;
    }
    entry.role = *role;
    // A linear scan for each line, so the duplicate check costs time quadratic in the number of
    // accounts.
    for (const auto& other : users) {
      if (other.name == entry.name) {
        *error = "line " + std::to_string(line_no) + ": user " + entry.name + " listed twice";
        return std::nullopt;
      }
    }
    users.push_back(std::move(entry));
  }
  return users;
}

std::string SerializeUsers(const std::vector<UserEntry>& users) {
  // The header starts with '#', so ParseUsers skips it and the output parses back to the same
  // entries.
  std::string out = "# dockportal accounts: name:role:hash (managed with 'dockportal user')\n";
  for (const auto& u : users) {
    out.append(u.name).append(":").append(RoleName(u.role)).append(":").append(u.hash).append("\n");
  }
  return out;
}

std::optional<std::string> HashPassword(std::string_view password) {
  if (!SodiumReady()) return std::nullopt;
  char out[crypto_pwhash_STRBYTES];
  // Waits for one of the two shared slots before taking the hash's memory. The slot is given back
  // whatever crypto_pwhash_str returns.
  HashSlots().acquire();
  const int rc =
      crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE);
  HashSlots().release();
  if (rc != 0) return std::nullopt;
  return std::string(out);
}

bool VerifyPassword(const std::string& hash, std::string_view password) {
  if (!SodiumReady()) return false;
  HashSlots().acquire();
  // False for a wrong password and also for text that is not a password hash at all, such as "not
  // a hash".
  const bool ok = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  HashSlots().release();
  return ok;
}

bool LoadUsersFile(const std::filesystem::path& path, std::vector<UserEntry>* users,
                   std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A missing file is not an error: it means there are no accounts yet. Any other failure to
    // open is reported, using errno as the failed open left it.
    if (errno == ENOENT) {
      users->clear();
      return true;
    }
    *error = "cannot read " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = ParseUsers(text.str(), error);
  // On a parse error, *users is left as it was and the error is prefixed with the path.
  if (!parsed) {
    *error = path.string() + ": " + *error;
    return false;
  }
  *users = std::move(*parsed);
  return true;
}

bool SaveUsersFile(const std::filesystem::path& path, const std::vector<UserEntry>& users,
                   std::string* error) {
  std::error_code ec;
  // Any error here is ignored on purpose. If the folder could not be made, the open below fails
  // and reports it.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  const std::string tmp = path.string() + ".tmp";
  // A stale temporary (or anything planted in its place) goes first; the
  // new one is created afresh and never through a link.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    *error = "cannot remove " + tmp + ": " + std::strerror(errno);
    return false;
  }
  // O_EXCL together with O_NOFOLLOW refuses anything already at the temporary name, a symbolic
  // link included. Mode 0600 keeps the accounts readable by their owner only.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot create " + tmp + ": " + std::strerror(errno);
    return false;
  }
  // Root editing the portal's file (`dockportal user add` by an
  // administrator) must leave it readable by the portal: the new file takes
  // the owner of the one it replaces, or of its folder.
  if (::geteuid() == 0) {
    struct stat owner {};
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // lstat does not follow a link at the target path, so only a real regular file lends its
    // owner. Otherwise the folder's owner is used.
    if ((::lstat(path.c_str(), &owner) == 0 && S_ISREG(owner.st_mode)) ||
        ::stat(dir.c_str(), &owner) == 0) {
      if (::fchown(fd, owner.st_uid, owner.st_gid) != 0) {
        *error = "cannot give " + tmp + " its owner: " + std::strerror(errno);
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
      }
    }
  }
  const std::string text = SerializeUsers(users);
  std::size_t done = 0;
  // write may store only part of the buffer or be interrupted by a signal. The loop resumes from
  // the count already written until the whole text is in.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = "cannot write " + tmp + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename. Otherwise a crash could leave the new name
  // pointing at an empty or partial file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    *error = "cannot write " + tmp + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  // rename replaces the target in one step within the folder, so a reader sees either the old list
  // or the new one, never a mix.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    *error = "cannot replace " + path.string() + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  // The rename itself lasts only once the folder is on disk.
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Syncing the folder is best effort: if it cannot be opened or synced, the save still counts as
  // done.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

Authenticator::Authenticator(std::filesystem::path path, AuthenticatorOptions options)
    : path_(std::move(path)),
      options_(std::move(options)),
      throttle_(options_.limits, options_.clock) {
  if (!options_.verify) options_.verify = VerifyPassword;
  // A random key for each Authenticator, so the remembered-credential keys cannot be worked out
  // ahead of time or matched against another instance's keys.
  if (SodiumReady()) randombytes_buf(cache_key_, sizeof cache_key_);
}

// Callers hold mutex_. Inode and device are part of the stamp, so a replacement saved by rename is
// noticed even when its size and times look the same as before.
void Authenticator::ReloadIfChanged() {
  FileStamp stamp;
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) {
    stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    stamp.size = static_cast<std::uintmax_t>(st.st_size);
    stamp.inode = st.st_ino;
    stamp.device = st.st_dev;
  } else {
    stamp.mtime_ns = 0;  // missing file: no accounts
  }
  if (stamp == stamp_) return;
  stamp_ = stamp;
  // Any change to the file forgets every remembered credential. A changed password or a removed
  // account therefore takes effect at the next login.
  verified_.clear();
  std::vector<UserEntry> users;
  std::string error;
  if (LoadUsersFile(path_, &users, &error)) {
    users_ = std::move(users);
  } else {
    users_.clear();  // an unreadable file admits nobody
  }
}

std::string Authenticator::CacheKey(std::string_view user, std::string_view password) const {
  unsigned char out[32];
  crypto_generichash_state state;
  // A keyed BLAKE2b hash of the name, a zero byte and the password, so the map never holds a
  // password itself. Names cannot contain a zero byte, so ("an", "nx") and ("ann", "x") give
  // different keys.
  crypto_generichash_init(&state, cache_key_, sizeof cache_key_, sizeof out);
  const auto* u = reinterpret_cast<const unsigned char*>(user.data());
  const auto* p = reinterpret_cast<const unsigned char*>(password.data());
  const unsigned char sep = 0;
  crypto_generichash_update(&state, u, user.size());
  crypto_generichash_update(&state, &sep, 1);
  crypto_generichash_update(&state, p, password.size());
  crypto_generichash_final(&state, out, sizeof out);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

LoginResult Authenticator::Login(std::string_view user, std::string_view password,
                                 std::string_view client_address) {
  LoginResult result;
  // Without libsodium, the default-constructed result is returned and nothing is checked.
  if (!SodiumReady()) return result;
  // Before anything else, the remembered credentials included: they must
  // not answer guesses faster than the password hash would.
  if (const auto wait = throttle_.Wait(user, client_address); wait.count() > 0) {
    result.outcome = LoginResult::Outcome::kThrottled;
    result.retry_after = wait;
    return result;
  }
  const std::string key = CacheKey(user, password);
  std::string hash;
  Role role = Role::kAdmin;
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    ReloadIfChanged();
    // A hit answers without hashing, and it also counts as a success for the throttle.
    if (const auto it = verified_.find(key); it != verified_.end()) {
      throttle_.Success(user);
      result.outcome = LoginResult::Outcome::kOk;
      result.role = it->second;
      return result;
    }
    for (const auto& u : users_) {
      if (u.name == user) {
        hash = u.hash;
        role = u.role;
        found = true;
        break;
      }
    }
  }
  // An unknown name costs the same hash as a wrong password. Verify
  // outside the lock: it takes tens of milliseconds.
  bool ok = options_.verify(found ? hash : DummyPasswordHash(), password) && found;
  // A hook that runs between the verify and the recheck.
  if (options_.after_verify) options_.after_verify();
  if (ok) {
    std::lock_guard lock(mutex_);
    // The file may have changed meanwhile: the account must still be there
    // with the password just checked.
    ReloadIfChanged();
    ok = false;
    for (const auto& u : users_) {
      if (u.name == user && u.hash == hash) {
        ok = true;
        role = u.role;
        // Clearing the whole map keeps it at most kMaxCachedCredentials entries without tracking
        // which entry is oldest.
        if (verified_.size() >= kMaxCachedCredentials) verified_.clear();
        verified_.emplace(key, role);
        break;
      }
    }
  }
  // A refused login is never remembered, and the failure is recorded against both the name and the
  // address.
  if (!ok) {
    throttle_.Failure(user, client_address);
    return result;
  }
  throttle_.Success(user);
  result.outcome = LoginResult::Outcome::kOk;
  result.role = role;
  return result;
}

std::optional<Role> Authenticator::Check(std::string_view user, std::string_view password) {
  // An empty client address is passed, so only the limits tied to the name can apply to this
  // check.
  const auto r = Login(user, password, {});
  if (!r.ok()) return std::nullopt;
  return r.role;
}

}  // namespace orv::portal
