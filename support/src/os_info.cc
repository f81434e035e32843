/*
 * Gathers operating-system facts for CosInfo on a Linux host. The version record comes from uname,
 * or from the caller in the edition tests, and ClassifyEdition runs on it once at construction.
 * The folder, user and language queries read the environment and the password database on every
 * call. The drive queries parse /proc/self/mounts and /sys/class/block afresh on every call.
 * Queries that have nothing to ask on this host return fixed answers.
 */
#include "orv/support/os_info.h"

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "text_util.h"

namespace orv::support {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

struct Account {
  std::string name;
  std::string home;
};

Account CurrentAccount() {
  // sysconf returns -1 when there is no fixed limit; a 16384-byte buffer is used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384U, '\0');
  passwd pw{};
  passwd* result = nullptr;
  // A failed lookup, or a uid with no entry, gives an empty name and home. The strings are copied
  // out before buf, which pw's fields point into, goes away.
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) != 0 || result == nullptr) {
    return {};
  }
  return {pw.pw_name != nullptr ? pw.pw_name : "", pw.pw_dir != nullptr ? pw.pw_dir : ""};
}

// Reads a run of decimal digits, advancing s, then drops one following '.'. "6.1.0-18-amd64" gives
// 6, then 1, then 0, leaving "-18-amd64".
std::uint32_t LeadingNumber(std::string_view* s) {
  std::uint32_t n = 0;
  while (!s->empty() && s->front() >= '0' && s->front() <= '9') {
    n = n * 10 + static_cast<std::uint32_t>(s->front() - '0');
    s->remove_prefix(1);
  }
  if (!s->empty() && s->front() == '.') s->remove_prefix(1);
  return n;
}

OsVersionRecord PlatformRecord() {
  OsVersionRecord r;
  // A record built here is never marked as Windows and always carries kPlatformNT. A failed uname
  // leaves the version numbers at their defaults.
  r.windows = false;
  r.platform_id = kPlatformNT;
  utsname u{};
  if (uname(&u) == 0) {
    std::string_view release(u.release);  // "6.1.0-18-amd64"
    r.major = LeadingNumber(&release);
    r.minor = LeadingNumber(&release);
    r.build = LeadingNumber(&release);
  }
  return r;
}

std::string OsPrettyName() {
  // The first PRETTY_NAME line wins, with /etc checked before /usr/lib. One pair of matching
  // quotes is stripped, and "Linux" is returned when neither file has the line.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("PRETTY_NAME=")) continue;
      std::string value = line.substr(12);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      return value;
    }
  }
  return "Linux";
}

// /proc/self/mounts writes blanks and backslashes as octal escapes.
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Turns a backslash and three octal digits into one character: "\040" gives 4*8 = 32, a blank.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Mount {
  std::string source;
  std::string point;
  std::string type;
};

std::vector<Mount> ReadMounts() {
  std::vector<Mount> mounts;
  std::ifstream in("/proc/self/mounts");
  std::string source, point, type, rest;
  // Keeps the first three fields of each line and skips the rest of the line. Reading stops at the
  // first line that does not parse.
  while (in >> source >> point >> type && std::getline(in, rest)) {
    mounts.push_back({Unescape(source), Unescape(point), type});
  }
  return mounts;
}

bool IsRemovable(const std::string& source) {
  std::error_code ec;
  // Resolving links gives the real device node, whose file name is the entry under
  // /sys/class/block. A source that cannot be resolved counts as not removable.
  const std::filesystem::path device = std::filesystem::canonical(source, ec);
  if (ec) return false;
  const std::filesystem::path sys = std::filesystem::path("/sys/class/block") / device.filename();
  // A partition's flag is on its disk, one level up.
  for (const auto& candidate :
       {sys / "removable", std::filesystem::canonical(sys, ec) / ".." / "removable"}) {
    // The first candidate whose flag can be read decides, and only a flag of exactly 1 counts as
    // removable.
    std::ifstream in(candidate);
    int flag = 0;
    if (in >> flag) return flag == 1;
  }
  return false;
}

std::uint32_t TypeOf(const Mount& m) {
  // Only sources under /dev/ are checked for the removable flag; network and virtual sources pass
  // false.
  const bool device = m.source.starts_with("/dev/");
  return DriveTypeOf(m.type, m.source, device && IsRemovable(m.source));
}

}  // namespace

CosInfo::CosInfo() : CosInfo(PlatformRecord()) {}

CosInfo::CosInfo(OsVersionRecord record) : r_(std::move(record)), edition_(ClassifyEdition(r_)) {}

std::string CosInfo::PlatformId() const { return std::to_string(r_.platform_id); }

std::string CosInfo::CSDV() const {
  // Cuts at the first NUL, then trims: "  Service Pack 2 \0junk" gives "Service Pack 2". With no
  // NUL, find gives npos and the whole text is kept.
  return Trim(std::string_view(r_.csd).substr(0, r_.csd.find('\0')));
}

std::string CosInfo::Platform() const { return r_.windows ? PlatformName(r_) : OsPrettyName(); }

int CosInfo::OSType() const { return orv::support::OSType(r_); }

bool CosInfo::IsWin9x() const { return IsWin95x() || IsWin98() || IsWin98se() || IsWinME(); }

bool CosInfo::IsNT() const { return IsWinNT3() || IsWinNT4() || IsWin2k() || IsWinXP(); }

bool CosInfo::IsWin95x() const {
  return IsWin95() || IsWin95osr2() || IsWin95osr21() || IsWin95osr25();
}

std::string CosInfo::ProductTypeName() const { return orv::support::ProductTypeName(r_); }

std::string CosInfo::FindUserName() const { return Trim(CurrentAccount().name); }

std::string CosInfo::FindWinRootDir() const { return Env("WINDIR"); }

std::string CosInfo::FindProfileDir() const {
  std::string home = Env("HOME");
  // HOME wins; the password database is asked only when HOME is unset or empty.
  return home.empty() ? CurrentAccount().home : home;
}

std::optional<std::string> CosInfo::FindOSLang() const {
  std::string locale;
  // Uses the first non-empty value of LC_ALL, LC_MESSAGES and LANG; when all are empty, the locale
  // stays empty.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = Env(name);
    if (!locale.empty()) break;
  }
  const auto id = LanguageIdOfLocale(locale);
  return id ? LanguageName(*id) : std::optional<std::string>("Unknown Language");
}

std::string CosInfo::FindProgramFilesDir() const { return "/opt"; }

std::string CosInfo::FindAppDataDir() const {
  std::string config = Env("XDG_CONFIG_HOME");
  // The XDG rules ignore a relative path.
  if (!config.empty() && config.front() == '/') return config;
  return FindProfileDir() + "/.config";
}

std::string CosInfo::FindSystemDir() const {
  std::string dir = Env("ORV_SYSTEM_DIR");
  return dir.empty() ? std::string("/usr/bin") : dir;
}

std::string CosInfo::FindIcaFileLocation() const {
  if (!r_.windows) return FindProfileDir() + "/.ICAClient";
  IcaInputs in;
  in.win_root_dir = FindWinRootDir();
  in.user_name = FindUserName();
  in.profile_dir = FindProfileDir();
  in.app_data_dir = FindAppDataDir();
  // A language is passed to IcaFileLocation only for an NT record with the TSE flag.
  if (r_.platform_id == kPlatformNT && TSE()) in.language = FindOSLang().value_or("");
  return IcaFileLocation(r_, in);
}

bool CosInfo::VerifyAppsrv() const {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(FindIcaFileLocation()) / "appsrv.ini", ec);
}

std::vector<std::uint8_t> CosInfo::GetControlPanel() const { return {}; }

std::vector<std::string> CosInfo::GetDrives() const {
  std::vector<std::string> drives;
  for (const auto& m : ReadMounts()) {
    // Keeps mounts whose type is numerically kDriveRemovable or above, and lists each mount point
    // once, in first-seen order.
    if (TypeOf(m) < kDriveRemovable) continue;
    bool seen = false;
    for (const auto& d : drives) seen = seen || d == m.point;
    if (!seen) drives.push_back(m.point);
  }
  return drives;
}

std::uint32_t CosInfo::GetDriveTypes(std::string_view root) const {
  if (root.empty()) return kDriveUnknown;
  std::string point(root);
  while (point.size() > 1 && point.back() == '/') point.pop_back();
  std::uint32_t type = kDriveNoRootDir;
  // The last mount on a point is the one in effect.
  for (const auto& m : ReadMounts()) {
    if (m.point == point) type = TypeOf(m);
  }
  return type;
}

std::string CosInfo::GetIEVersion() const { return "0.0.0.0"; }

std::uint32_t CosInfo::GetProcIDFromWnd(std::uint64_t /*window*/) const { return 0; }

bool CosInfo::WaitForProcessClose(std::int32_t pid, std::uint32_t timeout_ms) const {
  // A pid of 0 or below counts as already closed.
  if (pid <= 0) return true;
  constexpr std::uint32_t kInfinite = 0xFFFFFFFFU;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) {
    // Any failure other than ENOSYS, such as a process that is already gone, is reported as
    // closed.
    if (errno != ENOSYS) return true;
    // Kernels before 5.3: look for the process until it is gone.
    while (kill(pid, 0) == 0 || errno == EPERM) {
      if (timeout_ms != kInfinite && std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  pollfd p{static_cast<int>(fd), POLLIN, 0};
  bool ended = false;
  while (true) {
    int wait_ms = -1;
    if (timeout_ms != kInfinite) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The time left is clamped to 0 through 2^30 ms so it fits poll's int; an infinite timeout
      // passes -1, which blocks.
      wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
    }
    const int n = poll(&p, 1, wait_ms);
    if (n > 0) {
      ended = true;
      break;
    }
    // Truncating to whole milliseconds can make poll return 0 just before the deadline, and the
    // loop then polls again. An interrupted poll (EINTR) is retried too.
    if (n == 0 && (timeout_ms != kInfinite && std::chrono::steady_clock::now() >= deadline)) break;
    if (n < 0 && errno != EINTR) {
      ended = true;  // cannot wait on it: treat like a process that cannot be opened
      break;
    }
  }
  close(static_cast<int>(fd));
  return ended;
}

}  // namespace orv::support
