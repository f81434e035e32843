// Edition, language and drive tables: pure functions, no platform calls.

#include <utility>

#include "orv/support/os_info.h"
#include "text_util.h"

namespace orv::support {
namespace {

// Upper bound on the identifiers LanguageName accepts: 0 to 127 get an answer, and 128 or above
// gets no result at all.
constexpr std::size_t kLanguageCount = 128;

// Every identifier not listed here is "Unknown Language".
constexpr std::pair<std::uint32_t, const char*> kLanguages[] = {
    {1, "Arabic"},     {2, "Bulgarian"},   {3, "Catalan"},    {4, "Chinese"},
    {5, "Czech"},      {6, "Danish"},      {7, "German"},     {8, "Greek"},
    {9, "English"},    {10, "Spanish"},    {11, "Finnish"},   {12, "French"},
    {13, "Hebrew"},    {14, "Hungarian"},  {15, "Icelandic"}, {16, "Italian"},
    {17, "Japanese"},  {18, "Korean"},     {19, "Dutch"},     {20, "Norwegian"},
    {21, "Polish"},    {22, "Portuguese"}, {24, "Romanian"},  {25, "Russian"},
    {26, "Serbian"},   {27, "Slovak"},     {28, "Albanian"},  {29, "Swedish"},
    {30, "Thai"},      {31, "Turkish"},    {32, "Urdu"},      {33, "Indonesian"},
    {34, "Ukrainian"}, {35, "Belarusian"}, {36, "Slovenian"}, {37, "Estonian"},
    {38, "Latvian"},   {39, "Lithuanian"}, {41, "Farsi"},     {42, "Vietnamese"},
    {43, "Armenian"},  {44, "Azeri"},      {45, "Basque"},    {47, "Macedonian"},
    {54, "Afrikaans"}, {55, "Georgian"},   {56, "Faeroese"},  {57, "Hindi"},
    {62, "Malay"},     {63, "Kazak"},      {64, "Kyrgyz"},    {65, "Swahili"},
    {67, "Uzbek"},     {68, "Tatar"},      {70, "Punjabi"},   {71, "Gujarati"},
    {73, "Tamil"},     {74, "Telugu"},     {75, "Kannada"},   {78, "Marathi"},
    {79, "Sanskrit"},  {80, "Mongolian"},  {86, "Galician"},  {87, "Konkani"},
    {90, "Syriac"},    {101, "Divehi"},
};

// ISO 639 codes of a locale name to primary language identifiers. Croatian
// and Bosnian share Serbian's identifier.
constexpr std::pair<std::string_view, std::uint32_t> kLocaleLanguages[] = {
    {"ar", 1},   {"bg", 2},  {"ca", 3},  {"zh", 4},  {"cs", 5},  {"da", 6},   {"de", 7},
    {"el", 8},   {"en", 9},  {"es", 10}, {"fi", 11}, {"fr", 12}, {"he", 13},  {"iw", 13},
    {"hu", 14},  {"is", 15}, {"it", 16}, {"ja", 17}, {"ko", 18}, {"nl", 19},  {"no", 20},
    {"nb", 20},  {"nn", 20}, {"pl", 21}, {"pt", 22}, {"ro", 24}, {"ru", 25},  {"sr", 26},
    {"hr", 26},  {"bs", 26}, {"sk", 27}, {"sq", 28}, {"sv", 29}, {"th", 30},  {"tr", 31},
    {"ur", 32},  {"id", 33}, {"uk", 34}, {"be", 35}, {"sl", 36}, {"et", 37},  {"lv", 38},
    {"lt", 39},  {"fa", 41}, {"vi", 42}, {"hy", 43}, {"az", 44}, {"eu", 45},  {"mk", 47},
    {"af", 54},  {"ka", 55}, {"fo", 56}, {"hi", 57}, {"ms", 62}, {"kk", 63},  {"ky", 64},
    {"sw", 65},  {"uz", 67}, {"tt", 68}, {"pa", 70}, {"gu", 71}, {"ta", 73},  {"te", 74},
    {"kn", 75},  {"mr", 78}, {"sa", 79}, {"mn", 80}, {"gl", 86}, {"kok", 87}, {"syr", 90},
    {"dv", 101},
};

// File-system type names that DriveTypeOf reports as remote. Matching is exact, so "fuse.sshfs"
// and plain "sshfs" need separate entries.
constexpr std::string_view kRemoteFileSystems[] = {
    "nfs",  "nfs4",      "cifs", "smb3",  "smbfs",      "ncpfs",       "afs",
    "ceph", "glusterfs", "9p",   "davfs", "fuse.sshfs", "fuse.rclone", "sshfs"};

// Linear search over a short constant table; each entry must compare equal to a string_view with
// ==.
template <typename Table>
bool Contains(const Table& table, std::string_view s) {
  for (const auto& entry : table) {
    if (entry == s) return true;
  }
  return false;
}

}  // namespace

// Keeps the low 16 bits and reinterprets them as signed, so a build field of 0x04000457 gives
// 0x0457, which is 1111.
std::int16_t LoWord(std::uint32_t n) { return static_cast<std::int16_t>(n & 0xFFFFU); }

// Maps a version record to an edition by platform id first, then by version numbers. Non-Windows
// records and any combination not matched below give kNone, while the Win32s platform gives
// kUnknown.
Edition ClassifyEdition(const OsVersionRecord& r) {
  if (!r.windows) return Edition::kNone;
  switch (r.platform_id) {
    case kPlatformWin32s:
      return Edition::kUnknown;
    case kPlatformWin9x: {
      // With minor 0 the ranges are checked in order. For example, a build low word of 1111 falls
      // in 1111..1211 and yields kWin95Osr2, while anything below 950 yields kNone.
      const int b = LoWord(r.build);
      if (r.minor == 0) {
        if (b >= 950 && b <= 1110) return Edition::kWin95;
        if (b >= 1111 && b <= 1211) return Edition::kWin95Osr2;
        if (b >= 1212 && b <= 1213) return Edition::kWin95Osr21;
        if (b > 1213) return Edition::kWin95Osr25;
        return Edition::kNone;
      }
      if (r.minor == 10) {
        if (b >= 1998 && b <= 2221) return Edition::kWin98;
        if (b > 2221) return Edition::kWin98Se;
        return Edition::kNone;
      }
      // Any minor version other than 0 or 10 counts as Millennium only when it is above 89: 90
      // matches, 50 gives kNone.
      return r.minor > 89 ? Edition::kWinMe : Edition::kNone;
    }
    case kPlatformNT:
      // Majors 3 and 4 match whatever the minor is; major 5 needs minor 0 or 1, and higher majors
      // give kNone.
      if (r.major == 3) return Edition::kWinNT3;
      if (r.major == 4) return Edition::kWinNT4;
      if (r.major == 5 && r.minor == 0) return Edition::kWin2k;
      if (r.major == 5 && r.minor == 1) return Edition::kWinXP;
      return Edition::kNone;
    default:
      return Edition::kNone;
  }
}

// Label appended to the NT-family names in PlatformName. Product type 1 is "Workstation" up to
// major 4, "Professional" at 5 and empty above; unlisted types give an empty string.
std::string ProductTypeName(const OsVersionRecord& r) {
  switch (r.product_type) {
    case 0:
      return "Unknown";
    case 1:
      if (r.major <= 4) return "Workstation";
      return r.major == 5 ? "Professional" : "";
    case 2:
      return "Domain Controller";
    case 3:
      return "Server";
    default:
      return "";
  }
}

// Display name for the edition ClassifyEdition picks. kNone, and an XP record with neither suite
// bit set, give an empty string.
std::string PlatformName(const OsVersionRecord& r) {
  switch (ClassifyEdition(r)) {
    case Edition::kWin95:
      return "Windows 95";
    case Edition::kWin95Osr2:
      return "Windows 95 OSR 2";
    case Edition::kWin95Osr21:
      return "Windows 95 OSR 2.1";
    case Edition::kWin95Osr25:
      return "Windows 95 OSR 2.5";
    case Edition::kWin98:
      return "Windows 98";
    case Edition::kWin98Se:
      return "Windows 98 Second Edition";
    case Edition::kWinMe:
      return "Windows Millennium";
    case Edition::kWinXP:
      // The personal bit is tested first, so a mask with both bits set reads as Home Edition.
      if ((r.suite_mask & kSuitePersonal) != 0) return "Windows XP Home Edition";
      if ((r.suite_mask & kSuiteProfessional) != 0) return "Windows XP Professional";
      return "";
    case Edition::kWin2k:
      // The product label follows a space, so an empty label leaves a trailing space, e.g.
      // "Windows 2000 ".
      return "Windows 2000 " + ProductTypeName(r);
    case Edition::kWinNT4:
      return "Windows NT 4.0 " + ProductTypeName(r);
    case Edition::kWinNT3:
      return "Windows NT 3.51 " + ProductTypeName(r);
    case Edition::kUnknown:
      return "Unknown OS";
    case Edition::kNone:
      break;
  }
  return "";
}

// Numeric code per edition. The three OSR editions share one code, and kWinNT3, kUnknown and kNone
// all fall through to 0.
int OSType(const OsVersionRecord& r) {
  switch (ClassifyEdition(r)) {
    case Edition::kWin95:
      return 2;
    case Edition::kWin95Osr2:
    case Edition::kWin95Osr21:
    case Edition::kWin95Osr25:
      return 3;
    case Edition::kWin98:
      return 4;
    case Edition::kWin98Se:
      return 5;
    case Edition::kWinMe:
      return 6;
    case Edition::kWinXP:
      return 9;
    case Edition::kWin2k:
      return 8;
    case Edition::kWinNT4:
      return 7;
    default:
      return 0;
  }
}

// Name for a primary language identifier: nullopt at or above kLanguageCount, the table's name
// when listed, otherwise "Unknown Language". For example, 23 and 0 both give "Unknown Language",
// and 128 gives nullopt.
std::optional<std::string> LanguageName(std::uint32_t index) {
  if (index >= kLanguageCount) return std::nullopt;
  for (const auto& [id, name] : kLanguages) {
    if (id == index) return name;
  }
  return "Unknown Language";
}

// Builds the per-user client folder path from the directories the caller passes in. On NT with the
// terminal suite bit set, the result also depends on the language name in the inputs.
std::string IcaFileLocation(const OsVersionRecord& r, const IcaInputs& in) {
  switch (r.platform_id) {
    case kPlatformWin9x:
      return in.win_root_dir + "/Profiles/" + in.user_name + "/Application Data/ICAClient";
    case kPlatformNT:
      // Without the terminal suite bit the application-data directory is used and the language is
      // never consulted.
      if ((r.suite_mask & kSuiteTerminal) == 0) return in.app_data_dir + "/ICAClient";
      if (in.language == "English" || in.language == "French" || in.language == "Spanish") {
        return in.profile_dir + "/Application Data/ICAClient";
      }
      if (in.language == "German") return in.profile_dir + "/Anwendungsdaten/ICAClient";
      // For any other language the returned string is a message naming that language rather than a
      // path, delivered through the same return value.
      return in.language + " is not supported at this time.  " +
             "Please contact your system administrator.";
    default:
      return "";
  }
}

// The order of tests matters: a remote type stays remote even when its source looks like a device
// node, and tmpfs is a ramdisk whatever its source. For example, "ext4" from "/dev/sda1" with
// removable false is kDriveFixed, and "proc" from "proc" is kDriveUnknown.
std::uint32_t DriveTypeOf(std::string_view fs_type, std::string_view source, bool removable) {
  if (Contains(kRemoteFileSystems, fs_type)) return kDriveRemote;
  if (fs_type == "iso9660" || fs_type == "udf") return kDriveCdrom;
  if (fs_type == "tmpfs" || fs_type == "ramfs") return kDriveRamdisk;
  // Reached only for types not matched above; this is the only place the removable flag matters.
  if (source.starts_with("/dev/")) return removable ? kDriveRemovable : kDriveFixed;
  // Local file systems whose source is not a device node.
  if (fs_type == "overlay" || fs_type == "zfs" || fs_type == "btrfs") return kDriveFixed;
  return kDriveUnknown;
}

// Takes the language part of a POSIX-style locale name, lowercases it and looks it up. For
// example, "pt_BR.UTF-8" gives "pt" and 22, "C.UTF-8" gives 9, and "xx_YY" gives nullopt.
std::optional<std::uint32_t> LanguageIdOfLocale(std::string_view locale) {
  // With none of the separators present, find_first_of returns npos and substr keeps the whole
  // name.
  const auto end = locale.find_first_of("_.@");
  std::string code;
  for (char c : locale.substr(0, end)) code += AsciiLower(c);
  // An empty name and the C and POSIX locales all count as English, identifier 9.
  if (code.empty() || code == "c" || code == "posix") return 9;
  for (const auto& [iso, id] : kLocaleLanguages) {
    if (iso == code) return id;
  }
  return std::nullopt;
}

}  // namespace orv::support
