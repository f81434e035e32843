// fleetsim as a real process: check-ins through a real dockportal into a
// real tidewater on a private bus, and the agents answering the real fathom
// and the system's remote-shell client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sdbus-c++/sdbus-c++.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "orv/sim/agents.h"
#include "orv/sim/fleet.h"
#include "orv/store/store.h"
#include "orv/testsupport/dbus_daemon.h"
#include "orv/testsupport/store_seed.h"
#include "orv/testsupport/temp_store.h"
#include "portal_fixture.h"

namespace orv::sim {
namespace {

namespace fs = std::filesystem;
using portal::testing::Child;
using portal::testing::ReadFile;
using portal::testing::WaitFor;
using namespace std::chrono_literals;

// Prefix of every store key the check-in tests seed or read. Each terminal's values sit under kK +
// "\Managed Terminals\" + its key.
const std::string kK = "Software\\Orv\\Kestrel Management";

// The fleet as fleetsim lists it.
std::vector<std::vector<std::string>> ListFleet(const fs::path& dir,
                                                const std::vector<std::string>& plan) {
  // Runs fleetsim --list with the same plan options the real run gets, so the listed keys and
  // addresses match the fleet that later checks in.
  std::vector<std::string> argv = {FLEETSIM_BIN, "--list"};
  argv.insert(argv.end(), plan.begin(), plan.end());
  // Output goes to list.txt. Wait blocks until fleetsim ends, so the file is complete before it is
  // read.
  Child c(argv, dir / "list.txt");
  c.Wait();
  std::istringstream in(ReadFile(dir / "list.txt"));
  std::vector<std::vector<std::string>> out;
  // Each line becomes one row of whitespace-separated words. Following main's --list print order,
  // the columns are key, ip, model, model_key, name, os and sw_version, which is why row[0], [1],
  // [3], [4] and [6] are used below.
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(w);
    out.push_back(row);
  }
  return out;
}

// ------------------------------------------------------------ check-ins ----

class FleetCheckinTest : public ::testing::Test {
 protected:
  // The order matters. The group file must exist and the install directory must be set first; the
  // environment is set before any child is spawned so tidewater inherits it; registration must
  // succeed before the server starts; and the test waits until tidewater answers on the bus.
  void SetUp() override {
    install_ = dir_.path() / "kestrel";
    // This is the file the grouped terminal is expected to fetch; the first test looks for its
    // path in the portal log.
    fs::create_directories(install_ / "Groups" / "KX-41" / "Sales");
    std::ofstream(install_ / "Groups" / "KX-41" / "Sales" / "Config.dat") << "cfg";
    ASSERT_TRUE(portal::testing::SetInstallationDirectory(install_));
    const auto bin = portal::testing::TidewaterBinary();
    ASSERT_TRUE(bin);
    setenv("TIDEWATER_SYSTEM_ROOT", (dir_.path() / "root").c_str(), 1);
    setenv("TIDEWATER_CHECK_INTERVAL_MS", "200", 1);
    fs::create_directories(dir_.path() / "root");
    Child reg({*bin, "-RegServer"}, dir_.path() / "tidewater.log");
    // -RegServer must exit with status 0. Otherwise the log is shown and the test stops.
    ASSERT_EQ(WEXITSTATUS(reg.Wait()), 0) << ReadFile(dir_.path() / "tidewater.log");
    tidewater_ = Child({*bin}, dir_.path() / "tidewater.log");
    conn_ = sdbus::createSessionBusConnection();
    // Count() is -1 while the call throws, so >= 0 means tidewater is on the bus and answering.
    ASSERT_TRUE(WaitFor([&] { return Count() >= 0; })) << ReadFile(dir_.path() / "tidewater.log");
  }
  void TearDown() override {
    // Tidewater is stopped before the variables are unset, so the next test in this process starts
    // from a clean environment.
    tidewater_.Stop();
    unsetenv("TIDEWATER_SYSTEM_ROOT");
    unsetenv("TIDEWATER_CHECK_INTERVAL_MS");
  }
  // Terminals tidewater knows, or -1 while it is not on the bus.
  std::int32_t Count() {
    try {
      // A fresh proxy is made on each call, so it works whether or not tidewater was up at earlier
      // calls. Any sdbus::Error, such as the name not yet being owned, maps to -1.
      auto proxy = sdbus::createProxy(*conn_, "org.orv.Tidewater", "/org/orv/Tidewater/OrvXmlReg");
      std::int32_t n = -1;
      proxy->callMethod("ORVGetTermCount")
          .onInterface("org.orv.Tidewater.IOrvXmlReg")
          .withArguments(-1)
          .storeResultsTo(n);
      return n;
    } catch (const sdbus::Error&) {
      return -1;
    }
  }

  testsupport::TempStore store_;
  testsupport::TempDir dir_;
  testsupport::DBusDaemon bus_;
  fs::path install_;
  Child tidewater_;
  std::unique_ptr<sdbus::IConnection> conn_;
  // Members are built in declaration order, so dir_ exists before portal_ uses its path and bus_
  // is up before SetUp connects. Destruction runs in reverse, so the portal goes before the bus
  // and the directory.
  portal::testing::Portal portal_{dir_.path() / "portal"};
};

TEST_F(FleetCheckinTest, EnrolledFleetChecksInAndFetchesItsGroupFile) {
  // Twenty terminals on 127.17.0.x with a fixed seed keep this test apart from the storm test
  // (127.17.1.x) and the agent tests (127.18.x.x).
  const std::vector<std::string> plan = {"--size",          "20",        "--seed", "7",
                                         "--first-address", "127.17.0.1"};
  const auto fleet = ListFleet(dir_.path(), plan);
  ASSERT_EQ(fleet.size(), 20U);
  // The console put the first KX-41 terminal into group Sales.
  std::string grouped;
  // Picks the first terminal whose model key (column 3) is KX-41.
  for (const auto& row : fleet) {
    if (row.at(3) == "KX-41") {
      grouped = row[0];
      break;
    }
  }
  ASSERT_FALSE(grouped.empty());
  // Seeds what a console would hold: model KX-41 with Model 10, the Sales group key, and the
  // chosen terminal's Portal Group and Model. Model 10 is the type code that yields KX-41, as in
  // the mix tests.
  testsupport::SeedNumber(kK + "\\Managed Models\\KX-41", "Model", 10);
  testsupport::SeedKey(kK + "\\ManagedGroups\\KX-41\\Sales");
  testsupport::SeedText(kK + "\\Managed Terminals\\" + grouped, "Portal Group", "Sales");
  testsupport::SeedNumber(kK + "\\Managed Terminals\\" + grouped, "Model", 10);

  const auto secret = dir_.path() / "enroll.secret";
  std::ofstream(secret) << "site-enrollment-secret-0123\n";
  // The secret file is owner-read only. The end of the test checks that the secret text never
  // shows up in fleetsim's log.
  fs::permissions(secret, fs::perms::owner_read);
  ASSERT_TRUE(portal_.Start({}, "enrollment_secret_file = " + secret.string() + "\n"))
      << portal_.Log();

  // --checkins-only with a 1 s interval makes each terminal check in repeatedly within the 60 s
  // wait.
  std::vector<std::string> argv = {
      FLEETSIM_BIN,   "--checkins-only", "--interval",           "1",
      "--portal-url", portal_.BaseUrl(), "--enroll-secret-file", secret.string()};
  argv.insert(argv.end(), plan.begin(), plan.end());
  Child sim(argv, dir_.path() / "fleetsim.log");
  // Stays false until all 20 terminals have their stored name, address and software version equal
  // to the listed columns 4, 1 and 6.
  const auto all_stored = [&] {
    for (const auto& row : fleet) {
      const std::string key = kK + "\\Managed Terminals\\" + row[0];
      if (portal::testing::StoredText(key, "Terminal Name") != row[4] ||
          portal::testing::StoredText(key, "IP addr") != row[1] ||
          portal::testing::StoredText(key, "SWVersionCD") != row[6]) {
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(WaitFor(all_stored, 60s)) << ReadFile(dir_.path() / "fleetsim.log") << portal_.Log();
  // tidewater sees every one of them.
  ASSERT_TRUE(WaitFor([&] { return Count() == 20; })) << Count();
  // The group file path appearing in the portal log shows that the grouped terminal fetched its
  // Config.dat.
  ASSERT_TRUE(WaitFor([&] {
    return portal_.Log().find("/Groups/KX-41/Sales/Config.dat") != std::string::npos;
  })) << portal_.Log();
  ASSERT_TRUE(WaitFor([&] {
    // The last listed terminal's name must reach dock.log in the install directory.
    return ReadFile(install_ / "dock.log").find(fleet.back()[4]) != std::string::npos;
  })) << portal_.Log();
  // The log is read only after fleetsim is stopped, so its final lines are in the file.
  sim.Stop();
  const std::string log = ReadFile(dir_.path() / "fleetsim.log");
  EXPECT_NE(log.find("20 enrolled"), std::string::npos) << log;
  EXPECT_EQ(log.find("site-enrollment-secret"), std::string::npos);
}

// The storm's table: check-ins land and pages are read while they do.
TEST_F(FleetCheckinTest, StormPrintsItsFigures) {
  ASSERT_TRUE(portal_.Start()) << portal_.Log();
  // A user line, then a password line, owner-read only, as --login-file expects.
  const auto login = dir_.path() / "login";
  std::ofstream(login) << portal::testing::kAdminUser << "\n"
                       << portal::testing::kAdminPassword << "\n";
  fs::permissions(login, fs::perms::owner_read);
  // Thirty terminals, a 2 s run and 2 workers. Both pids are passed so the table can show the
  // memory of both processes.
  Child storm({FLEETSIM_BIN, "--storm", "30", "--duration", "2", "--workers", "2",
               "--first-address", "127.17.1.1", "--portal-url", portal_.BaseUrl(), "--login-file",
               login.string(), "--tidewater-pid", std::to_string(tidewater_.pid()), "--portal-pid",
               std::to_string(portal_.child().pid())},
              dir_.path() / "storm.txt");
  // The storm ends on its own after its duration; the 60 s limit only bounds a hang.
  ASSERT_TRUE(WaitFor([&] { return !storm.Running(); }, 60s));
  const std::string table = ReadFile(dir_.path() / "storm.txt");
  EXPECT_EQ(WEXITSTATUS(storm.Wait()), 0) << table;
  for (const char* row :
       {"| check-ins per second |", "| check-in latency p50 / p99 |", "| page latency p50 / p99 |",
        "| tidewater VmRSS / VmHWM | ", "| dockportal VmRSS / VmHWM | "}) {
    EXPECT_NE(table.find(row), std::string::npos) << row << "\n" << table;
  }
  // The row just before "check-ins per second" must end with "(0)", meaning zero errors in that
  // cell.
  EXPECT_NE(table.find(" (0) |\n| check-ins per second"), std::string::npos) << table;
  // This text would appear only if zero pages were read, so its absence means at least one page
  // was read.
  EXPECT_EQ(table.find("| pages read (errors) | 0 ("), std::string::npos) << table;
  // A "-" in place of the second figure would mean a memory reading was missing.
  EXPECT_EQ(table.find("MiB / - |"), std::string::npos) << table;  // both memories read
  EXPECT_EQ(table.find(portal::testing::kAdminPassword), std::string::npos);
  EXPECT_TRUE(WaitFor([&] { return Count() == 30; })) << Count() << "\n" << table;
}

// --------------------------------------------------------------- agents ----

// A loopback connection to a terminal's port; -1 when refused.
int Connect(const std::string& ip, std::uint16_t port) {
  // The caller owns the returned descriptor and must close it. On a refused connect the socket is
  // closed here before returning -1.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What arrives within `wait` (ended early by a pause of 200 ms after some
// data, unless `to_close`) or until the peer closes; `closed` tells which.
std::string Receive(int fd, std::chrono::milliseconds wait, bool* closed = nullptr,
                    bool to_close = false) {
  // Loops until the peer closes or the deadline passes. Before any data arrives, or when to_close
  // is set, poll may use all the remaining time. Once data has arrived, each poll is capped at 200
  // ms. For example, with wait = 2 s and a single reply at 50 ms, the call returns at about 250
  // ms.
  std::string out;
  const auto end = std::chrono::steady_clock::now() + wait;
  bool eof = false;
  while (!eof && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    const std::int64_t limit =
        out.empty() || to_close ? left.count() : std::min<std::int64_t>(left.count(), 200);
    // A poll timeout or error ends the loop without marking EOF, so *closed stays false. max(…, 0)
    // keeps a just-passed deadline from becoming a negative (infinite) timeout.
    if (poll(&p, 1, static_cast<int>(std::max<std::int64_t>(limit, 0))) <= 0) break;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    // A read of 0 or less counts as the peer closing.
    if (n <= 0) {
      eof = true;
    } else {
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (closed != nullptr) *closed = eof;
  return out;
}

void Send(int fd, std::string_view bytes) {
  // Fails the current test unless every byte goes out in one write.
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class FleetAgentTest : public ::testing::Test {
 protected:
  // Written to rsh.pw for fleetsim, and passed to fathom as FATHOM_PASSWORD in the remote-shell
  // cases.
  static constexpr const char* kRshPassword = "shell-pass-5";

  // Each case its own addresses, so ctest may run them side by side.
  static int Subnet() {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const char* const names[] = {"FathomReadsTheKxPorts",       "FathomTalksToThePcAgent",
                                 "FathomThroughTheRemoteShell", "PcRebootGoesQuietThenComesBack",
                                 "BadInputIsRefused",           "FathomPingsAndRebootsAPc"};
    for (int i = 0; i < 6; ++i) {
      if (name == names[i]) return i + 1;
    }
    return 100;
  }

  void SetUp() override {
    const std::string base = "127.18." + std::to_string(Subnet()) + ".";
    kx_ = base + "1";
    pc_ = base + "2";
    std::ofstream(dir_.path() / "rsh.pw") << kRshPassword << "\n";
    // Two terminals with models 10 and 32. The tests treat the first address as the KX terminal
    // and the second as the PC. A 1 s reboot and a 1 s idle limit keep the waits short.
    std::vector<std::string> argv = {FLEETSIM_BIN,
                                     "--agents-only",
                                     "--size",
                                     "2",
                                     "--models",
                                     "10,32",
                                     "--first-address",
                                     kx_,
                                     "--reboot-seconds",
                                     "1",
                                     "--idle-seconds",
                                     "1",
                                     "--rsh-password-file",
                                     (dir_.path() / "rsh.pw").string(),
                                     "--ready-file",
                                     (dir_.path() / "ready").string()};
    // extra_ is filled by a subclass constructor, which runs before SetUp, so fault options reach
    // this command line.
    argv.insert(argv.end(), extra_.begin(), extra_.end());
    sim_ = Child(argv, dir_.path() / "fleetsim.log");
    // Ends as soon as the ready file appears or fleetsim has already exited. The next check tells
    // the two cases apart.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_.path() / "ready") || !sim_.Running(); }));
    ASSERT_TRUE(sim_.Running()) << Log();
  }
  std::string Log() const { return ReadFile(dir_.path() / "fleetsim.log"); }

  // fathom in console mode, killed when it has not ended within 20 s.
  struct Run {
    std::string out;
    int status = -1;
    bool timed_out = false;
  };
  // /CONSOLE is always appended after the caller's arguments.
  Run Fathom(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {FATHOM_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.emplace_back("/CONSOLE");
    // Each run gets its own numbered output file, so several runs in one test never overwrite each
    // other.
    const auto out = dir_.path() / ("fathom" + std::to_string(++runs_) + ".txt");
    std::vector<char*> cargs;
    cargs.reserve(argv.size() + 1);
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is opened as stdout first and then copied onto stderr, so both streams land in the
    // same file. Reversing the two actions would leave stderr unredirected.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // Passing environ lets FATHOM_PASSWORD, set by a test just before the call, reach fathom.
    const int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Run r;
    // If the spawn fails, the run comes back with status -1, no timeout and empty output.
    if (rc != 0) return r;
    // waitpid with WNOHANG returns nonzero once the child has been reaped.
    r.timed_out = !WaitFor([&] { return waitpid(pid, &r.status, WNOHANG) != 0; }, 20s);
    if (r.timed_out) {
      // The killed child is still reaped, so no zombie is left behind.
      kill(pid, SIGKILL);
      waitpid(pid, &r.status, 0);
    }
    r.out = ReadFile(out);
    return r;
  }

  // A fresh store gives fathom its default settings, except where a test writes its own.
  testsupport::TempStore store_;  // fathom's settings: the defaults
  testsupport::TempDir dir_;
  std::string kx_, pc_;
  std::vector<std::string> extra_;  // more fleetsim options
  Child sim_;
  int runs_ = 0;
};

// Each fathom run is killed after 20 s, so a route that never ends fails here.
TEST_F(FleetAgentTest, FathomReadsTheKxPorts) {
  const std::string kx = kx_;
  // An empty FATHOM_BIN means fathom was not built, so the test is skipped.
  if (std::string(FATHOM_BIN).empty()) GTEST_SKIP() << "fathom is not built (no GUI build)";
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* expect;
  } cases[] = {
      {"KX report", {"/KXDIAG", "/IP", kx}, "Diagnostic report of Till-1"},
      {"KX process list", {"/KXPS", "/IP", kx}, "orvagent"},
      {"KX registry dump", {"/KXREGDUMP", "/IP", kx}, "WBT\\Version]"},
  };
  for (const auto& c : cases) {
    const Run r = Fathom(c.args);
    EXPECT_FALSE(r.timed_out) << c.name << ": fathom did not end\n" << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.name << "\n" << r.out;
    // The exit status is checked only for runs that ended on their own.
    if (r.timed_out) continue;
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << c.name << "\n" << r.out;
  }
}

TEST_F(FleetAgentTest, FathomTalksToThePcAgent) {
  const std::string pc = pc_;
  if (std::string(FATHOM_BIN).empty()) GTEST_SKIP() << "fathom is not built (no GUI build)";
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* expect;
    int exit_code;
  } cases[] = {
      {"PC file", {"/PCLOG", "/IP", pc, "/FILE", "orvsrv.log"}, "service started on PC-2", 0},
      {"PC missing file", {"/PCLOG", "/IP", pc, "/FILE", "nosuch.log"}, "TCPREAD FAILED", 0},
      {"PC shell", {"/PCSHELL", "/IP", pc, "/FILE", "notepad.exe"}, "SHELLED OK", 0},
      {"PC shell refused", {"/PCSHELL", "/IP", pc, "/FILE", "format.com"}, "SHELL FAILED", 1},
  };
  for (const auto& c : cases) {
    const Run r = Fathom(c.args);
    EXPECT_FALSE(r.timed_out) << c.name << ": fathom did not end\n" << r.out;
    if (r.timed_out) continue;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_TRUE(WIFEXITED(r.status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(r.status), c.exit_code) << c.name << "\n" << r.out;
  }
}

// A ping of a terminal's address, and a PC reboot from fathom: the agent
// goes quiet at once and comes back after the reboot time.
TEST_F(FleetAgentTest, FathomPingsAndRebootsAPc) {
  const std::string pc = pc_;
  if (std::string(FATHOM_BIN).empty()) GTEST_SKIP() << "fathom is not built (no GUI build)";
  store::Key settings;
  // Writes PingRetryCount under the fathom settings key in the temporary store. The DWORD is
  // stored as the four raw bytes of a 32-bit int, in host byte order.
  ASSERT_EQ(store::Create(store::Root::kCurrentUser, "Software\\Orv\\Ridgeview",
                          store::Access::kFull, &settings),
            store::Status::kOk);
  const std::int32_t one = 1;
  ASSERT_EQ(settings.WriteValue("PingRetryCount", store::kDword,
                                std::string_view(reinterpret_cast<const char*>(&one), sizeof one)),
            store::Status::kOk);
  Run r = Fathom({"/PING", "/IP", pc});
  ASSERT_FALSE(r.timed_out) << r.out;
  // Output without "Reply from" is taken to mean the host lacks ICMP sockets, and the test is
  // skipped rather than failed.
  if (r.out.find("Reply from") == std::string::npos) {
    GTEST_SKIP() << "no ICMP socket here\n" << r.out;
  }
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;

  r = Fathom({"/PCREBOOT", "/IP", pc, "/SILENT"});
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
  // Right after the reboot command the prompt port refuses connections. With --reboot-seconds 1 it
  // must accept again well within 10 s.
  EXPECT_EQ(Connect(pc, kPromptPort), -1);  // quiet while it reboots
  int back = -1;
  ASSERT_TRUE(WaitFor([&] { return (back = Connect(pc, kPromptPort)) >= 0; }, 10s));
  close(back);
}

TEST_F(FleetAgentTest, FathomThroughTheRemoteShell) {
  const std::string kx = kx_;
  if (std::string(FATHOM_BIN).empty()) GTEST_SKIP() << "fathom is not built (no GUI build)";
  if (access("/usr/bin/rsh", X_OK) != 0) {
    GTEST_SKIP() << "no remote-shell client: install the rsh-client package";
  }
  // The test is skipped when fleetsim logged that it could not serve the remote shell.
  if (Log().find("no remote shell") != std::string::npos) GTEST_SKIP() << Log();
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* password;  // FATHOM_PASSWORD
    const char* expect;
    int exit_code;
  } cases[] = {
      {"version", {"/DOTNETVERSION", "/IP", kx}, "", "Orv terminal agent", 0},
      {"hardware", {"/DOTNETHWCONFIG", "/IP", kx}, "", "Model: KX-41", 0},
      {"log", {"/DOTNETLOG", "/IP", kx}, kRshPassword, "08:00:01 boot", 0},
      {"version key", {"/DOTNETORVVERINFO", "/IP", kx}, kRshPassword, "\"Version\"=", 0},
      {"log, wrong password", {"/DOTNETLOG", "/IP", kx}, "guess", "Permission denied", 1},
  };
  for (const auto& c : cases) {
    // Set just before the spawn and cleared right after, so each case's password reaches only its
    // own fathom run.
    setenv("FATHOM_PASSWORD", c.password, 1);
    const Run r = Fathom(c.args);
    unsetenv("FATHOM_PASSWORD");
    EXPECT_FALSE(r.timed_out) << c.name << ": fathom did not end\n" << r.out;
    if (r.timed_out) continue;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), c.exit_code) << c.name << "\n" << r.out;
    // A wrong password must not leak any line of the log.
    if (std::string_view(c.password) == "guess") {
      EXPECT_EQ(r.out.find("08:00:01"), std::string::npos) << c.name;
    }
  }
}

TEST_F(FleetAgentTest, PcRebootGoesQuietThenComesBack) {
  const std::string pc = pc_;
  const int fd = Connect(pc, kPromptPort);
  ASSERT_GE(fd, 0);
  // The PC agent answers HELLO with "HELLO <n>". substr(6) drops the "HELLO " prefix, and the
  // number is answered using the default handshake constants.
  Send(fd, "HELLO");
  const std::string hello = Receive(fd, 2s);
  ASSERT_EQ(hello.rfind("HELLO ", 0), 0U) << hello;
  const auto answer = HandshakeAnswer(std::stoi(hello.substr(6)), kDefaultHandshake);
  Send(fd, "CONNECT " + std::to_string(*answer));
  // An exact match works because Receive returns after the 200 ms pause that follows the reply.
  EXPECT_EQ(Receive(fd, 2s), "CONNECTED");
  Send(fd, "TCPREBOOT");
  bool closed = false;
  // The agent sends "REBOOT OK" and then closes the connection itself.
  EXPECT_EQ(Receive(fd, 2s, &closed), "REBOOT OK");
  EXPECT_TRUE(closed);
  close(fd);
  EXPECT_EQ(Connect(pc, kPromptPort), -1);  // quiet while it reboots
  int back = -1;
  ASSERT_TRUE(WaitFor([&] { return (back = Connect(pc, kPromptPort)) >= 0; }, 10s));
  close(back);
}

// Hostile or broken clients: each gets closed, and the agents go on serving.
TEST_F(FleetAgentTest, BadInputIsRefused) {
  const std::string kx = kx_, pc = pc_;
  const struct {
    const char* name;
    std::string ip;
    std::uint16_t port;
    std::string send;
  } cases[] = {
      {"wrong prompt password", kx, kPromptPort, "guess\r\nps\r\n"},
      {"over-long prompt line", kx, kPromptPort, std::string(8192, 'x')},
      {"PC without HELLO", pc, kPromptPort, "TCPREAD orvsrv.log"},
      {"PC wrong answer", pc, kPromptPort, "HELLO"},
      {"PC over-long", pc, kPromptPort, std::string(4096, 'H')},
      {"idle prompt", kx, kPromptPort, ""},
      {"idle PC", pc, kPromptPort, ""},
  };
  for (const auto& c : cases) {
    const int fd = Connect(c.ip, c.port);
    ASSERT_GE(fd, 0) << c.name;
    if (!c.send.empty()) Send(fd, c.send);
    // Here the agent's HELLO reply is read first, and then "CONNECT 1" is sent in place of the
    // computed answer.
    if (std::string_view(c.name) == "PC wrong answer") {
      Receive(fd, 1s);
      Send(fd, "CONNECT 1");
    }
    bool closed = false;
    // With to_close set, Receive waits the full 5 s for the close instead of stopping at a pause.
    // The idle cases rely on the 1 s idle limit to be closed in time.
    const std::string got = Receive(fd, 5s, &closed, true);
    EXPECT_TRUE(closed) << c.name;
    // A refused client must never see KX prompt output or a PC CONNECTED reply.
    EXPECT_EQ(got.find("orvagent"), std::string::npos) << c.name;
    EXPECT_EQ(got.find("CONNECTED"), std::string::npos) << c.name;
    close(fd);
  }
  // Still serving.
  const int fd = Connect(kx, kReportPort);
  ASSERT_GE(fd, 0);
  EXPECT_NE(Receive(fd, 2s).find("Diagnostic report"), std::string::npos);
  close(fd);
}

class FleetFaultTest : public FleetAgentTest {
 protected:
  // The constructor runs before SetUp, so the fault rate is on fleetsim's command line when SetUp
  // starts it.
  FleetFaultTest() { extra_ = {"--fault-rate", "1"}; }
};

// At a fault rate of 1 each answer is dropped (closed unanswered) or sent
// about 2 s late, never on time.
TEST_F(FleetFaultTest, EveryAnswerDroppedOrLate) {
  const std::string kx = kx_;
  std::vector<int> fds;
  // All six connections are opened before any is read, so their answers are pending at the same
  // time.
  for (int i = 0; i < 6; ++i) {
    fds.push_back(Connect(kx, kReportPort));
    ASSERT_GE(fds.back(), 0);
  }
  // start is taken once, so waited for every connection counts from before the first read. A late
  // answer must arrive at least 1.5 s after that point.
  const auto start = std::chrono::steady_clock::now();
  int dropped = 0;
  int late = 0;
  for (const int fd : fds) {
    bool closed = false;
    const std::string got = Receive(fd, 5s, &closed, true);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(closed);
    if (got.empty()) {
      ++dropped;
    } else {
      EXPECT_NE(got.find("Diagnostic report"), std::string::npos) << got;
      EXPECT_GE(waited, 1500ms);
      ++late;
    }
    close(fd);
  }
  EXPECT_EQ(dropped + late, 6);
  EXPECT_GT(dropped, 0);  // both kinds, with this seed
  EXPECT_GT(late, 0);
}

}  // namespace
}  // namespace orv::sim
