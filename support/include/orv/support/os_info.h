#pragma once

// CosInfo: the workstation's operating system — version and edition, its
// standard folders, language, drives and a process wait. The edition tables
// work over a Windows-style version record; on Linux the members answer
// from the platform (see support/README.md).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::support {

// Platform identifiers of a version record.
inline constexpr std::uint32_t kPlatformWin32s = 0;
inline constexpr std::uint32_t kPlatformWin9x = 1;
inline constexpr std::uint32_t kPlatformNT = 2;

// Suite mask bits.
inline constexpr std::uint16_t kSuiteEnterprise = 0x2;
inline constexpr std::uint16_t kSuiteTerminal = 0x10;
inline constexpr std::uint16_t kSuiteDataCenter = 0x80;
inline constexpr std::uint16_t kSuitePersonal = 0x200;  // XP Home
inline constexpr std::uint16_t kSuiteProfessional = 0x100;

struct OsVersionRecord {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::uint32_t platform_id = 0;
  std::string csd;  // service-pack text, may hold NULs
  std::uint16_t sp_major = 0;
  std::uint16_t sp_minor = 0;
  std::uint16_t suite_mask = 0;
  std::uint8_t product_type = 0;  // 1 workstation, 2 domain controller, 3 server
  // False for a record that does not describe Windows (Linux): no edition
  // applies then.
  bool windows = true;
};

// At most one edition applies to a record.
enum class Edition {
  kNone,
  kWin95,
  kWin95Osr2,
  kWin95Osr21,
  kWin95Osr25,
  kWin98,
  kWin98Se,
  kWinMe,
  kWinNT3,
  kWinNT4,
  kWin2k,
  kWinXP,
  kUnknown,  // Win32s
};

// Pure tables over a version record.
Edition ClassifyEdition(const OsVersionRecord& r);
std::int16_t LoWord(std::uint32_t n);
std::string ProductTypeName(const OsVersionRecord& r);
std::string PlatformName(const OsVersionRecord& r);
int OSType(const OsVersionRecord& r);
// The name of a primary language identifier 0..127 ("Unknown Language" for
// the unlisted ones); nullopt past 127.
std::optional<std::string> LanguageName(std::uint32_t index);

// What FindIcaFileLocation builds on, gathered from the platform.
struct IcaInputs {
  std::string win_root_dir;
  std::string user_name;
  std::string profile_dir;
  std::string app_data_dir;
  std::string language;
};
std::string IcaFileLocation(const OsVersionRecord& r, const IcaInputs& in);

// Windows drive-type numbers.
enum DriveType : std::uint32_t {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdrom = 5,
  kDriveRamdisk = 6,
};
// The drive type of a mounted file system from its type and source device;
// `removable` from the block device's removable flag.
std::uint32_t DriveTypeOf(std::string_view fs_type, std::string_view source, bool removable);
// The primary language identifier of a locale name ("de_DE.UTF-8" gives
// 7, "C" and "POSIX" give English), nullopt for an unknown language.
std::optional<std::uint32_t> LanguageIdOfLocale(std::string_view locale);

class CosInfo {
 public:
  // Reads the platform's version once.
  CosInfo();
  // Uses the given version record instead.
  explicit CosInfo(OsVersionRecord record);

  [[nodiscard]] std::string PlatformId() const;
  [[nodiscard]] std::uint32_t MajorVer() const { return r_.major; }
  [[nodiscard]] std::uint32_t MinorVer() const { return r_.minor; }
  [[nodiscard]] std::int16_t Build() const { return LoWord(r_.build); }
  [[nodiscard]] std::uint16_t SPMaj() const { return r_.sp_major; }
  [[nodiscard]] std::uint16_t SPMin() const { return r_.sp_minor; }
  [[nodiscard]] std::string CSDV() const;
  [[nodiscard]] std::uint16_t SuiteMask() const { return r_.suite_mask; }
  [[nodiscard]] std::string Platform() const;
  [[nodiscard]] int OSType() const;
  [[nodiscard]] bool IsWin9x() const;
  [[nodiscard]] bool IsNT() const;
  [[nodiscard]] bool IsWin95x() const;
  [[nodiscard]] bool IsWin95() const { return edition_ == Edition::kWin95; }
  [[nodiscard]] bool IsWin95osr2() const { return edition_ == Edition::kWin95Osr2; }
  [[nodiscard]] bool IsWin95osr21() const { return edition_ == Edition::kWin95Osr21; }
  [[nodiscard]] bool IsWin95osr25() const { return edition_ == Edition::kWin95Osr25; }
  [[nodiscard]] bool IsWin98() const { return edition_ == Edition::kWin98; }
  [[nodiscard]] bool IsWin98se() const { return edition_ == Edition::kWin98Se; }
  [[nodiscard]] bool IsWinME() const { return edition_ == Edition::kWinMe; }
  [[nodiscard]] bool IsWinNT3() const { return edition_ == Edition::kWinNT3; }
  [[nodiscard]] bool IsWinNT4() const { return edition_ == Edition::kWinNT4; }
  [[nodiscard]] bool IsWin2k() const { return edition_ == Edition::kWin2k; }
  [[nodiscard]] bool IsWinXP() const { return edition_ == Edition::kWinXP; }
  [[nodiscard]] bool IsUNK() const { return edition_ == Edition::kUnknown; }
  [[nodiscard]] std::uint8_t ProductType() const { return r_.product_type; }
  [[nodiscard]] std::string ProductTypeName() const;
  [[nodiscard]] bool TSE() const { return (r_.suite_mask & kSuiteTerminal) != 0; }
  [[nodiscard]] bool ADVSVR() const { return (r_.suite_mask & kSuiteEnterprise) != 0; }
  [[nodiscard]] bool DataCenter() const { return (r_.suite_mask & kSuiteDataCenter) != 0; }
  [[nodiscard]] bool XPHome() const { return (r_.suite_mask & kSuitePersonal) != 0; }
  [[nodiscard]] bool XPpro() const { return (r_.suite_mask & kSuiteProfessional) != 0; }

  // The account's login name; empty on failure.
  [[nodiscard]] std::string FindUserName() const;
  // $WINDIR when set (never on an ordinary Linux system), else empty.
  [[nodiscard]] std::string FindWinRootDir() const;
  // The account's home folder ($HOME, else the password database).
  [[nodiscard]] std::string FindProfileDir() const;
  // The language of the locale (LC_ALL, LC_MESSAGES, LANG). nullopt only
  // for an identifier past the table (never from a locale).
  [[nodiscard]] std::optional<std::string> FindOSLang() const;
  // "/opt".
  [[nodiscard]] std::string FindProgramFilesDir() const;
  // ${XDG_CONFIG_HOME:-$HOME/.config}.
  [[nodiscard]] std::string FindAppDataDir() const;
  // Where the remote-shell client is looked for: $ORV_SYSTEM_DIR, else
  // "/usr/bin".
  [[nodiscard]] std::string FindSystemDir() const;
  [[nodiscard]] std::string FindIcaFileLocation() const;
  [[nodiscard]] bool VerifyAppsrv() const;
  // No such thing on Linux: always empty.
  [[nodiscard]] std::vector<std::uint8_t> GetControlPanel() const;
  // Mount points of the file systems that hold files, in mount order.
  [[nodiscard]] std::vector<std::string> GetDrives() const;
  // The DriveType of a mount point; 0 for an empty text.
  [[nodiscard]] std::uint32_t GetDriveTypes(std::string_view root) const;
  // "major.minor.build.platform" of the shell library; "0.0.0.0" on Linux.
  [[nodiscard]] std::string GetIEVersion() const;
  // No window system handles on Linux: always 0.
  [[nodiscard]] std::uint32_t GetProcIDFromWnd(std::uint64_t window) const;
  // True when the process ended within the timeout (0xFFFFFFFF waits
  // forever) or cannot be opened; false when the timeout elapsed.
  [[nodiscard]] bool WaitForProcessClose(std::int32_t pid, std::uint32_t timeout_ms) const;

  [[nodiscard]] const OsVersionRecord& record() const { return r_; }

 private:
  OsVersionRecord r_;
  Edition edition_ = Edition::kNone;
};

}  // namespace orv::support
