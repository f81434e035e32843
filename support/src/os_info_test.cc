/*
 * Tests CosInfo and the free helpers it uses. A table of version records checks edition names,
 * type numbers and the NT and 9x flags. Small tests cover suite bits, build numbers, service-pack
 * text, the language table, locale parsing, folder rules and drive classification. The rest run on
 * the live host with environment overrides, temporary folders and a spawned child process.
 */
#include "orv/support/os_info.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "orv/testsupport/temp_store.h"
#include "test_env.h"

namespace orv::support {
namespace {

// Sets only the version fields. The product type defaults to 0, which the Nt4NoExtendedData row
// expects to be named "Unknown".
OsVersionRecord Record(std::uint32_t platform, std::uint32_t major, std::uint32_t minor,
                       std::uint32_t build = 0, std::uint16_t suite = 0, std::uint8_t product = 0) {
  OsVersionRecord r;
  r.platform_id = platform;
  r.major = major;
  r.minor = minor;
  r.build = build;
  r.suite_mask = suite;
  r.product_type = product;
  return r;
}

// One row per record, giving the expected Platform text, the OSType number and the IsNT and
// IsWin9x flags. An empty platform marks a record that is not named.
struct EditionCase {
  const char* label;
  OsVersionRecord record;
  const char* platform;
  int os_type;
  bool nt;
  bool win9x;
};

class EditionTest : public ::testing::TestWithParam<EditionCase> {};

TEST_P(EditionTest, PlatformAndType) {
  const auto& c = GetParam();
  const CosInfo os(c.record);
  EXPECT_EQ(os.Platform(), c.platform);
  EXPECT_EQ(os.OSType(), c.os_type);
  EXPECT_EQ(os.IsNT(), c.nt);
  EXPECT_EQ(os.IsWin9x(), c.win9x);
}

// The rows pin the edges of the build ranges: 1997 and 1998 for 4.10, 949 and 950 for 4.0, and the
// steps at 1111, 1213 and 1214. The Win98SeBuildInLowWord row relies on only the build's low word,
// 0x08AE = 2222, being compared. The last lambda names each instance after its label.
INSTANTIATE_TEST_SUITE_P(
    Records, EditionTest,
    ::testing::Values(
        EditionCase{"XpHome", Record(2, 5, 1, 2600, 0x200, 1), "Windows XP Home Edition", 9, true,
                    false},
        EditionCase{"XpPro", Record(2, 5, 1, 2600, 0x100, 1), "Windows XP Professional", 9, true,
                    false},
        EditionCase{"XpNoSuite", Record(2, 5, 1), "", 9, true, false},
        EditionCase{"Win2kPro", Record(2, 5, 0, 2195, 0, 1), "Windows 2000 Professional", 8, true,
                    false},
        EditionCase{"Win2kServer", Record(2, 5, 0, 2195, 0, 3), "Windows 2000 Server", 8, true,
                    false},
        EditionCase{"Nt4NoExtendedData", Record(2, 4, 0, 1381), "Windows NT 4.0 Unknown", 7, true,
                    false},
        EditionCase{"Nt4Workstation", Record(2, 4, 0, 1381, 0, 1), "Windows NT 4.0 Workstation", 7,
                    true, false},
        EditionCase{"Nt351DomainController", Record(2, 3, 51, 1057, 0, 2),
                    "Windows NT 3.51 Domain Controller", 0, true, false},
        EditionCase{"Version52", Record(2, 5, 2, 3790, 0, 3), "", 0, false, false},
        EditionCase{"Win98SeBuildInLowWord", Record(1, 4, 10, 0x040A08AE),
                    "Windows 98 Second Edition", 5, false, true},
        EditionCase{"Win98", Record(1, 4, 10, 1998), "Windows 98", 4, false, true},
        EditionCase{"Win98BelowRange", Record(1, 4, 10, 1997), "", 0, false, false},
        EditionCase{"Win95", Record(1, 4, 0, 950), "Windows 95", 2, false, true},
        EditionCase{"Win95Osr2", Record(1, 4, 0, 1111), "Windows 95 OSR 2", 3, false, true},
        EditionCase{"Win95Osr21", Record(1, 4, 0, 1213), "Windows 95 OSR 2.1", 3, false, true},
        EditionCase{"Win95Osr25", Record(1, 4, 0, 1214), "Windows 95 OSR 2.5", 3, false, true},
        EditionCase{"Win95BelowRange", Record(1, 4, 0, 949), "", 0, false, false},
        EditionCase{"Millennium", Record(1, 4, 90, 3000), "Windows Millennium", 6, false, true},
        EditionCase{"Win32s", Record(0, 3, 10), "Unknown OS", 0, false, false}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(OsInfoTest, SingleFlagsAndSuiteBits) {
  // Several suite bits at once each set their own flag, while the product type still gives XPHome
  // and not XPpro.
  const CosInfo xp(Record(2, 5, 1, 2600, 0x200 | 0x10 | 0x2, 1));
  EXPECT_TRUE(xp.IsWinXP());
  EXPECT_FALSE(xp.IsWin2k());
  EXPECT_TRUE(xp.XPHome());
  EXPECT_FALSE(xp.XPpro());
  EXPECT_TRUE(xp.TSE());
  EXPECT_TRUE(xp.ADVSVR());
  EXPECT_FALSE(xp.DataCenter());
  EXPECT_EQ(xp.PlatformId(), "2");
  EXPECT_TRUE(CosInfo(Record(0, 0, 0)).IsUNK());
  EXPECT_TRUE(CosInfo(Record(1, 4, 0, 1212)).IsWin95x());
}

TEST(OsInfoTest, ProductTypeNames) {
  EXPECT_EQ(ProductTypeName(Record(2, 6, 0, 0, 0, 1)), "");
  EXPECT_EQ(ProductTypeName(Record(2, 4, 0, 0, 0, 9)), "");
}

TEST(OsInfoTest, BuildIsTheSignedLowWord) {
  // Build keeps the low 16 bits as a signed number: 0x040A08AE gives 0x08AE = 2222, and 0x0001FFFF
  // gives 0xFFFF, which is -1.
  EXPECT_EQ(CosInfo(Record(1, 4, 10, 0x040A08AE)).Build(), 2222);
  EXPECT_EQ(CosInfo(Record(2, 5, 1, 0x0001FFFF)).Build(), -1);
}

TEST(OsInfoTest, ServicePackTextStopsAtNul) {
  OsVersionRecord r = Record(2, 5, 1);
  // The explicit length keeps the embedded NUL. Text after it is dropped, and a leading NUL leaves
  // nothing.
  r.csd = std::string("  Service Pack 2 \0junk", 22);
  EXPECT_EQ(CosInfo(r).CSDV(), "Service Pack 2");
  r.csd = std::string("\0Service Pack 2", 15);
  EXPECT_EQ(CosInfo(r).CSDV(), "");
}

TEST(OsInfoTest, LanguageTable) {
  // The checked indices below 128 each return a text, "Unknown Language" where no name is given,
  // while 128 gives nullopt.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {26, "Serbian"}, {23, "Unknown Language"}, {0, "Unknown Language"},   {9, "English"},
      {7, "German"},   {101, "Divehi"},          {127, "Unknown Language"},
  };
  for (const auto& [index, name] : cases) EXPECT_EQ(LanguageName(index), name) << index;
  EXPECT_EQ(LanguageName(128), std::nullopt);
  // The low byte of a full identifier (Croatian, 0x041A) is the index.
  EXPECT_EQ(LanguageName(0x041A & 0xFF), "Serbian");
}

TEST(OsInfoTest, LocaleLanguage) {
  // Encoding and modifier suffixes are ignored; C, POSIX and an empty locale count as 9, and an
  // unknown language gives nullopt.
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"de_DE.UTF-8", 7},  {"C", 9},   {"C.UTF-8", 9},
      {"POSIX", 9},        {"", 9},    {"hr_HR", 26},
      {"sr_RS@latin", 26}, {"fr", 12}, {"xx_YY", std::nullopt},
  };
  for (const auto& [locale, id] : cases) EXPECT_EQ(LanguageIdOfLocale(locale), id) << locale;
}

TEST(OsInfoTest, IcaFileLocation) {
  // The fields in order are the system folder, user name, profile folder, application-data folder
  // and language. The record picks the rule. With the terminal suite, the language picks the
  // folder name, and an unsupported language returns a message instead of a path.
  IcaInputs in{"/win", "ann", "/home/ann", "/home/ann/.config", "English"};
  EXPECT_EQ(IcaFileLocation(Record(1, 4, 10), in), "/win/Profiles/ann/Application Data/ICAClient");
  EXPECT_EQ(IcaFileLocation(Record(2, 5, 0), in), "/home/ann/.config/ICAClient");
  const OsVersionRecord terminal = Record(2, 5, 0, 0, kSuiteTerminal, 3);
  EXPECT_EQ(IcaFileLocation(terminal, in), "/home/ann/Application Data/ICAClient");
  in.language = "German";
  EXPECT_EQ(IcaFileLocation(terminal, in), "/home/ann/Anwendungsdaten/ICAClient");
  in.language = "Dutch";
  EXPECT_EQ(IcaFileLocation(terminal, in),
            "Dutch is not supported at this time.  Please contact your system administrator.");
  EXPECT_EQ(IcaFileLocation(Record(0, 0, 0), in), "");
}

TEST(OsInfoTest, DriveTypeOfMount) {
  struct Case {
    const char* type;
    const char* source;
    bool removable;
    std::uint32_t want;
  };
  // vfat with the flag set counts as removable while ext4 without it counts as fixed. Network
  // types count as remote, and proc and sysfs give kDriveUnknown.
  const Case cases[] = {
      {"ext4", "/dev/sda1", false, kDriveFixed},  {"vfat", "/dev/sdb1", true, kDriveRemovable},
      {"nfs4", "srv:/x", false, kDriveRemote},    {"cifs", "//srv/share", false, kDriveRemote},
      {"iso9660", "/dev/sr0", true, kDriveCdrom}, {"tmpfs", "tmpfs", false, kDriveRamdisk},
      {"overlay", "overlay", false, kDriveFixed}, {"proc", "proc", false, kDriveUnknown},
      {"sysfs", "sysfs", false, kDriveUnknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DriveTypeOf(c.type, c.source, c.removable), c.want) << c.type;
}

TEST(OsInfoTest, LinuxRecordHasNoEdition) {
  // The default constructor reads the running kernel, whose record carries no edition: OSType 0,
  // neither flag set, and platform id "2".
  const CosInfo os;
  EXPECT_FALSE(os.record().windows);
  EXPECT_EQ(os.OSType(), 0);
  EXPECT_FALSE(os.IsNT());
  EXPECT_FALSE(os.IsWin9x());
  EXPECT_FALSE(os.Platform().empty());
  EXPECT_EQ(os.PlatformId(), "2");
}

TEST(OsInfoTest, FoldersFromTheEnvironment) {
  // With a non-Windows record, FindIcaFileLocation ignores XDG_CONFIG_HOME and builds on HOME.
  testing::ScopedEnv env(testing::ScopedEnv::Vars{{"ORV_SYSTEM_DIR", "/opt/rsh/bin"},
                                                  {"XDG_CONFIG_HOME", "/tmp/cfg"},
                                                  {"HOME", "/home/ann"},
                                                  {"LC_ALL", "de_DE.UTF-8"}});
  const CosInfo os;
  EXPECT_EQ(os.FindSystemDir(), "/opt/rsh/bin");
  EXPECT_EQ(os.FindAppDataDir(), "/tmp/cfg");
  EXPECT_EQ(os.FindProfileDir(), "/home/ann");
  EXPECT_EQ(os.FindOSLang(), "German");
  EXPECT_EQ(os.FindIcaFileLocation(), "/home/ann/.ICAClient");
  // The user name comes from the password database, not the environment, so it is compared with
  // getpwuid.
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr) {
    EXPECT_EQ(os.FindUserName(), pw->pw_name);
  }
}

TEST(OsInfoTest, FolderDefaults) {
  // A relative XDG_CONFIG_HOME falls back to HOME plus "/.config", and an unknown LANG gives
  // "Unknown Language".
  testing::ScopedEnv env(testing::ScopedEnv::Vars{{"ORV_SYSTEM_DIR", nullptr},
                                                  {"XDG_CONFIG_HOME", "relative/ignored"},
                                                  {"HOME", "/home/ann"},
                                                  {"LC_ALL", nullptr},
                                                  {"LC_MESSAGES", nullptr},
                                                  {"LANG", "xx_YY.UTF-8"}});
  const CosInfo os;
  EXPECT_EQ(os.FindSystemDir(), "/usr/bin");
  EXPECT_EQ(os.FindAppDataDir(), "/home/ann/.config");
  EXPECT_EQ(os.FindOSLang(), "Unknown Language");
}

TEST(OsInfoTest, VerifyAppsrv) {
  testsupport::TempDir home;
  // HOME points at a fresh folder, so the check turns true only once .ICAClient/appsrv.ini exists
  // there.
  testing::ScopedEnv env(testing::ScopedEnv::Vars{{"HOME", home.path().c_str()}});
  const CosInfo os;
  EXPECT_FALSE(os.VerifyAppsrv());
  std::filesystem::create_directories(home.path() / ".ICAClient");
  { std::ofstream(home.path() / ".ICAClient" / "appsrv.ini") << "[WFClient]\n"; }
  EXPECT_TRUE(os.VerifyAppsrv());
}

TEST(OsInfoTest, Drives) {
  const CosInfo os;
  // An empty root gives 0 at once; a path that is not a mount point gives kDriveNoRootDir.
  EXPECT_EQ(os.GetDriveTypes(""), 0U);
  EXPECT_EQ(os.GetDriveTypes("/proc"), kDriveUnknown);
  testsupport::TempDir dir;
  EXPECT_EQ(os.GetDriveTypes((dir.path() / "not-a-mount").string()), kDriveNoRootDir);
  // Each listed drive must classify at or above kDriveRemovable, the same bound GetDrives filters
  // on.
  for (const auto& drive : os.GetDrives()) {
    EXPECT_GE(os.GetDriveTypes(drive), static_cast<std::uint32_t>(kDriveRemovable)) << drive;
  }
}

pid_t SpawnSleeper() {
  pid_t pid = 0;
  char arg0[] = "sleep";
  char arg1[] = "600";
  char* argv[] = {arg0, arg1, nullptr};
  // posix_spawnp searches PATH; -1 tells the test that no child was started.
  if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

TEST(OsInfoTest, WaitForProcessClose) {
  const CosInfo os;
  const pid_t pid = SpawnSleeper();
  ASSERT_GT(pid, 0);
  // The child sleeps for 600 seconds, so a 50 ms wait times out and returns false.
  EXPECT_FALSE(os.WaitForProcessClose(pid, 50));
  kill(pid, SIGKILL);
  // After SIGKILL, the wait is expected to return true before waitpid reaps the child.
  EXPECT_TRUE(os.WaitForProcessClose(pid, 60000));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The process is gone now: nothing to open, true at once.
  const auto start = std::chrono::steady_clock::now();
  // Once the child is reaped, the pid no longer refers to a process and the call returns true
  // without waiting, even with the infinite timeout.
  EXPECT_TRUE(os.WaitForProcessClose(pid, 0xFFFFFFFFU));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // A pid of 0 returns true at once.
  EXPECT_TRUE(os.WaitForProcessClose(0, 1000));
}

}  // namespace
}  // namespace orv::support
