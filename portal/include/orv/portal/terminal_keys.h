#pragma once

// Node keys: each enrolled terminal holds its own random key (256 bits,
// 64 hex digits), bound to its terminal key and kept hashed in the managed
// store below HKEY_LOCAL_MACHINE\Software\Orv\Portal\Terminals\<terminal
// key>, outside the management key so the SOAP service never reaches it,
// and seen by every portal of the site.
//
// A terminal enrolls once, with the site's enrollment secret; enrolling a
// terminal key again needs an administrator's approval, which allows
// exactly one more enrollment. Revoking deletes the node key (the terminal
// may then enroll afresh).

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::portal {

inline constexpr std::string_view kTerminalKeysPath = "Software\\Orv\\Portal\\Terminals";

enum class EnrollStatus {
  kEnrolled,       // node_key holds the new key (shown once, stored only hashed)
  kNeedsApproval,  // already enrolled, and no approval is pending
  kFailed,         // the store failed; error says why
};

struct EnrollResult {
  EnrollStatus status = EnrollStatus::kFailed;
  std::string node_key;
  std::string error;
};

// Enrolls `terminal_key` (12 hex digits). Safe against concurrent calls
// from any number of processes: of two first enrollments exactly one wins,
// and one approval admits exactly one.
EnrollResult EnrollTerminal(std::string_view terminal_key);

// True when `node_key` is the enrolled key of `terminal_key`. Costs the
// same hash and comparison whether or not the terminal is enrolled.
bool VerifyNodeKey(std::string_view terminal_key, std::string_view node_key);

// Allows one more enrollment of the terminal key.
bool ApproveEnrollment(std::string_view terminal_key, std::string* error);
// Deletes the terminal's node key and any pending approval; *existed says
// whether there was anything to delete.
bool RevokeTerminal(std::string_view terminal_key, bool* existed, std::string* error);

struct EnrolledTerminal {
  std::string terminal_key;
  bool enrolled = false;
  std::string enrolled_at;  // UTC "YYYY-MM-DD HH:MM:SS"
  bool approval_pending = false;
};
std::vector<EnrolledTerminal> ListTerminals();

// The site-wide enrollment secret, held only as a hash in memory.
class EnrollmentSecret {
 public:
  // The first line of `path`, which must be a regular file that neither
  // group nor others may read or write, holding at least 16 bytes.
  static std::optional<EnrollmentSecret> Load(const std::filesystem::path& path,
                                              std::string* error);
  // Constant-time comparison.
  [[nodiscard]] bool Matches(std::string_view presented) const;

 private:
  EnrollmentSecret() = default;
  std::array<unsigned char, 32> digest_{};
  bool usable_ = false;
};

}  // namespace orv::portal
