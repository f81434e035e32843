/*
 * Enrolls terminals by giving each one a random 32-byte node key and storing only a hex BLAKE2b
 * digest of it, as a "Node Key <claim>" value under the terminal's own store key. VerifyNodeKey
 * checks a presented key against the first claim listed. A second enrollment of the same terminal
 * goes ahead only after ApproveEnrollment has written an Approved value, which EnrollTerminal
 * deletes to use it up. RevokeTerminal deletes the terminal's whole key, and ListTerminals reports
 * the state of each one. EnrollmentSecret reads a shared secret from a private file and keeps only
 * its digest for constant-time comparison.
 */
#include "orv/portal/terminal_keys.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "orv/portal/names.h"
#include "orv/store/store.h"

namespace orv::portal {

namespace {

constexpr std::size_t kNodeKeyBytes = 32;
constexpr std::size_t kDigestBytes = 32;
// Shortest first line Load accepts as a secret.
constexpr std::size_t kMinSecretBytes = 16;
// Load reads at most this many bytes of the file; anything after is ignored.
constexpr std::size_t kMaxSecretFileBytes = 4096;

// Each enrollment writes its own "Node Key <claim>" value; values enumerate
// in the order first written, so the first one is the terminal's key and
// every process agrees on which enrollment came first.
constexpr std::string_view kClaimPrefix = "Node Key ";
// Holds the UTC time of the last successful enrollment.
constexpr std::string_view kEnrolled = "Enrolled";
// Present while an approval waits to be used; its text is the approval time.
constexpr std::string_view kApproved = "Approved";

// sodium_init runs once per process through the static; it returns 1 when already initialized, so
// only a negative result counts as failure.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// sodium_bin2hex writes lowercase digits plus a terminating NUL, hence the extra byte that is then
// dropped.
std::string Hex(const unsigned char* data, std::size_t n) {
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data, n);
  out.pop_back();
  return out;
}

// Unkeyed BLAKE2b with a 32-byte output.
std::array<unsigned char, kDigestBytes> Digest(std::string_view text) {
  std::array<unsigned char, kDigestBytes> out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size(), nullptr, 0);
  return out;
}

// The digest a node key is stored as: of its 32 bytes when it is 64 hex
// digits, else of the text (which then matches nothing stored).
std::array<unsigned char, kDigestBytes> NodeKeyDigest(std::string_view node_key) {
  unsigned char raw[kNodeKeyBytes];
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are ignored and parsing must stop exactly at the end, so a key with spaces or a
  // stray character takes the fallback; upper- and lowercase digits decode alike.
  if (node_key.size() == kNodeKeyBytes * 2 &&
      sodium_hex2bin(raw, sizeof raw, node_key.data(), node_key.size(), nullptr, &len, &end) == 0 &&
      len == kNodeKeyBytes && end == node_key.data() + node_key.size()) {
    auto d = Digest(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
    sodium_memzero(raw, sizeof raw);
    return d;
  }
  auto d = Digest(node_key);
  d[0] ^= 0xFF;  // never the digest of a well-formed key with the same bytes
  return d;
}

// Made once per process from the random source; VerifyNodeKey compares against it when no stored
// digest exists, so the comparison runs either way.
const std::array<unsigned char, kDigestBytes>& DummyDigest() {
  static const std::array<unsigned char, kDigestBytes> dummy = [] {
    std::array<unsigned char, kDigestBytes> d{};
    randombytes_buf(d.data(), d.size());
    return d;
  }();
  return dummy;
}

std::string KeyPath(std::string_view terminal_key) {
  return std::string(kTerminalKeysPath) + "\\" + std::string(terminal_key);
}

// Formats as "YYYY-MM-DD HH:MM:SS" in UTC; the 19 characters fit the buffer.
std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Stored strings carry a trailing NUL; the readers here cut at the first NUL.
std::string TextData(std::string_view text) {
  std::string data(text);
  data.push_back('\0');
  return data;
}

struct Claim {
  std::string name;
  std::string digest_hex;
};

// The claims of a terminal key, first written first. A fresh handle each
// time, so the listing is the store's current one.
std::vector<Claim> Claims(std::string_view terminal_key) {
  std::vector<Claim> claims;
  store::Key key;
  if (store::Open(store::Root::kLocalMachine, KeyPath(terminal_key), store::Access::kRead, &key) !=
      store::Status::kOk) {
    // A missing or unreadable key yields no claims, which the callers treat as not enrolled.
    return claims;
  }
  std::string name, data;
  std::uint32_t type = 0;
  for (store::ValueWalk walk(key, 256, 256); walk.Next(&name, &type, &data);) {
    // Enrolled, Approved and any other non-claim values are skipped.
    if (name.rfind(kClaimPrefix, 0) != 0) continue;
    claims.push_back({name, data.substr(0, data.find('\0'))});
  }
  return claims;
}

// error may be null; the key comes back normalized, or nullopt.
std::optional<std::string> Normalized(std::string_view terminal_key, std::string* error) {
  auto key = NormalizeTerminalKey(terminal_key);
  if (!key && error != nullptr) *error = "a terminal key is 12 hexadecimal digits";
  return key;
}

}  // namespace

// Draws a node key and a claim id from the random source, stores the key's digest under the claim,
// then lists the claims again to learn whether this call won. A first enrollment wins only if its
// claim is listed first; two concurrent first enrollments both write, and the one listed later
// removes its claim and reports kNeedsApproval. A re-enrollment uses up Approved before writing,
// then deletes every other claim. The plain node key is returned only with kEnrolled.
EnrollResult EnrollTerminal(std::string_view terminal_key) {
  EnrollResult result;
  const auto key = Normalized(terminal_key, &result.error);
  if (!key) return result;
  if (!SodiumReady()) {
    result.error = "no random source";
    return result;
  }
  unsigned char node[kNodeKeyBytes];
  unsigned char claim_id[8];
  randombytes_buf(node, sizeof node);
  randombytes_buf(claim_id, sizeof claim_id);
  const std::string node_hex = Hex(node, sizeof node);
  // Only the hex form of the key is kept; the raw bytes are wiped.
  sodium_memzero(node, sizeof node);
  const auto digest = NodeKeyDigest(node_hex);
  const std::string claim = std::string(kClaimPrefix) + Hex(claim_id, sizeof claim_id);

  store::Key t;
  auto st = store::Create(store::Root::kLocalMachine, KeyPath(*key), store::Access::kFull, &t);
  if (st != store::Status::kOk) {
    result.error = "cannot open the terminal's key: " + std::string(store::StatusName(st));
    return result;
  }
  // Enrolled already: only an approval (taken by exactly one caller, since
  // deleting a value succeeds once) lets a new key replace the old one.
  const bool again = !Claims(*key).empty();
  // With no Approved value to delete, a repeat enrollment stops here having written nothing.
  if (again && t.DeleteValue(kApproved) != store::Status::kOk) {
    result.status = EnrollStatus::kNeedsApproval;
    return result;
  }
  st = t.WriteValue(claim, store::kString, TextData(Hex(digest.data(), digest.size())));
  if (st != store::Status::kOk) {
    if (again) t.WriteValue(kApproved, store::kString, TextData(UtcNow()));  // not used up
    result.error = "cannot store the node key: " + std::string(store::StatusName(st));
    return result;
  }
  const auto claims = Claims(*key);
  if (again) {
    for (const auto& c : claims) {
      // Removing the older claims leaves the new claim first, so the old node key stops verifying.
      if (c.name != claim) t.DeleteValue(c.name);
    }
  } else if (claims.empty() || claims.front().name != claim) {
    // Another first enrollment was stored before this one.
    t.DeleteValue(claim);
    result.status = EnrollStatus::kNeedsApproval;
    return result;
  } else {
    t.DeleteValue(kApproved);  // an approval given before the first enrollment is used up
  }
  // Overwritten on each success with the current time.
  t.WriteValue(kEnrolled, store::kString, TextData(UtcNow()));
  result.status = EnrollStatus::kEnrolled;
  result.node_key = node_hex;
  return result;
}

// Hashes the presented key first, then compares it against either the first claim's digest or the
// dummy. Malformed terminal keys, unknown terminals and bad stored data therefore all go through
// the same constant-time comparison, and known is what makes those cases return false.
bool VerifyNodeKey(std::string_view terminal_key, std::string_view node_key) {
  if (!SodiumReady()) return false;
  const auto presented = NodeKeyDigest(node_key);
  std::array<unsigned char, kDigestBytes> expected = DummyDigest();
  bool known = false;
  if (const auto key = NormalizeTerminalKey(terminal_key)) {
    const auto claims = Claims(*key);
    std::size_t len = 0;
    // Only the first claim counts; a stored digest that is not 64 hex digits decoding to 32 bytes
    // is treated as absent.
    if (!claims.empty() && claims.front().digest_hex.size() == kDigestBytes * 2 &&
        sodium_hex2bin(expected.data(), expected.size(), claims.front().digest_hex.data(),
                       claims.front().digest_hex.size(), nullptr, &len, nullptr) == 0 &&
        len == kDigestBytes) {
      known = true;
    } else {
      // A failed decode may already have written into expected, so it is reset.
      expected = DummyDigest();
    }
  }
  const bool same = sodium_memcmp(presented.data(), expected.data(), kDigestBytes) == 0;
  return same && known;
}

// Creates the terminal's store key if needed and writes the approval time there; the next
// enrollment of this key deletes it. error must point to a string in case the store fails.
bool ApproveEnrollment(std::string_view terminal_key, std::string* error) {
  const auto key = Normalized(terminal_key, error);
  if (!key) return false;
  store::Key t;
  auto st = store::Create(store::Root::kLocalMachine, KeyPath(*key), store::Access::kFull, &t);
  if (st == store::Status::kOk) st = t.WriteValue(kApproved, store::kString, TextData(UtcNow()));
  if (st != store::Status::kOk) {
    *error = "cannot store the approval: " + std::string(store::StatusName(st));
    return false;
  }
  return true;
}

// Deletes the terminal's key with all its claims and approvals; a key that was not there still
// returns true, with *existed false. existed must be non-null, and error too in case deletion
// fails.
bool RevokeTerminal(std::string_view terminal_key, bool* existed, std::string* error) {
  const auto key = Normalized(terminal_key, error);
  if (!key) return false;
  auto root = store::Key::OfRoot(store::Root::kLocalMachine);
  const auto st = root.DeleteTree(KeyPath(*key));
  *existed = st == store::Status::kOk;
  if (st != store::Status::kOk && st != store::Status::kNotFound) {
    *error = "cannot delete the node key: " + std::string(store::StatusName(st));
    return false;
  }
  return true;
}

// Reports every subkey of the terminal keys path, including ones made only by ApproveEnrollment,
// which show enrolled false and approval_pending true.
std::vector<EnrolledTerminal> ListTerminals() {
  std::vector<EnrolledTerminal> out;
  store::Key base;
  if (store::Open(store::Root::kLocalMachine, kTerminalKeysPath, store::Access::kRead, &base) !=
      store::Status::kOk) {
    return out;
  }
  base.ForEachSubkey(store::Access::kRead, [&](const std::string& name, store::Key& t) {
    EnrolledTerminal e;
    e.terminal_key = name;
    // Claims reopens the terminal's key by name, so enrolled reflects the claims present at that
    // moment.
    e.enrolled = !Claims(name).empty();
    std::uint32_t type = 0;
    std::string data;
    // enrolled_at stays empty when no claim exists, even if an Enrolled value remains.
    if (t.ReadValue(kEnrolled, 64, &type, &data) == store::Status::kOk && e.enrolled) {
      e.enrolled_at = data.substr(0, data.find('\0'));
    }
    e.approval_pending = t.ReadValue(kApproved, 64, &type, &data) == store::Status::kOk;
    out.push_back(std::move(e));
  });
  return out;
}

// Requires a regular file with no group or other permission bits, reads at most 4096 bytes and
// keeps the digest of the first line with any trailing CR removed. O_NOCTTY keeps a terminal
// device from becoming the controlling terminal. The buffer holding the plain text is wiped before
// returning, on success and on the short-line error alike.
std::optional<EnrollmentSecret> EnrollmentSecret::Load(const std::filesystem::path& path,
                                                       std::string* error) {
  if (!SodiumReady()) {
    *error = "libsodium failed to start";
    return std::nullopt;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = "cannot read " + path.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = path.string() + " is not a regular file";
    return std::nullopt;
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    *error = path.string() + " may be read or written by group or others (use mode 0600)";
    return std::nullopt;
  }
  std::string text(kMaxSecretFileBytes, '\0');
  std::size_t got = 0;
  // Reads until the buffer is full or read returns 0 or fails, retrying only after EINTR.
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  std::string_view line(text.data(), got);
  // Without a newline, everything read is the line.
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::optional<EnrollmentSecret> out;
  if (line.size() < kMinSecretBytes) {
    *error = path.string() + ": the enrollment secret needs at least 16 bytes on its first line";
  } else {
    out = EnrollmentSecret();
    out->digest_ = Digest(line);
    out->usable_ = true;
  }
  sodium_memzero(text.data(), text.size());
  return out;
}

// Compares digests in constant time; usable_ is set true only on Load's success path here, and
// both are required for a match.
bool EnrollmentSecret::Matches(std::string_view presented) const {
  if (!SodiumReady()) return false;
  const auto d = Digest(presented);
  const bool same = sodium_memcmp(d.data(), digest_.data(), d.size()) == 0;
  return same && usable_;
}

}  // namespace orv::portal
