// The remote-shell route against a stand-in client: a script named "rsh" in
// a temporary system folder that writes what a remote shell would.

#include <signal.h>
#include <sys/stat.h>

#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "orv/diag/fathom.h"
#include "orv/diag/result_window.h"
#include "orv/testsupport/temp_store.h"
#include "test_util.h"

namespace orv::diag {
namespace {

using namespace std::chrono_literals;
using testing::WriteSetting;

// Binary mode keeps CRLF intact; a missing file gives an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class RshRouteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::EnsureApp(); }

  void SetUp() override {
    // The tests rely on Fathom finding the client in the folder ORV_SYSTEM_DIR names and putting
    // its output file under XDG_RUNTIME_DIR, so both are set before Fathom is built.
    setenv("ORV_SYSTEM_DIR", system_.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    Fathom::Options o;
    // Records the exit code Fathom reports; it stays -1 until the run ends.
    o.on_end = [this](int code) { end_code_ = code; };
    fathom_ = std::make_unique<Fathom>(std::move(o));
  }
  void TearDown() override {
    // Fathom is destroyed first, while the variables still name the temporary folders.
    fathom_.reset();
    unsetenv("ORV_SYSTEM_DIR");
    unsetenv("XDG_RUNTIME_DIR");
  }

  // The stand-in client: records its arguments, then runs `body`.
  void InstallClient(const std::string& body) {
    const auto path = system_.path() / "rsh";
    std::ofstream out(path);
    // The script writes each argument on its own line to work/args and its process id to work/pid
    // before running body, so tests can check both the command line and whether the process still
    // exists.
    out << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (work_.path() / "args").string() << "'\n"
        << "echo $$ > '" << (work_.path() / "pid").string() << "'\n"
        << body << "\n";
    out.close();
    ::chmod(path.c_str(), 0755);
  }
  std::string Args() { return ReadFile(work_.path() / "args"); }
  [[nodiscard]] bool RuntimeFolderEmpty() const {
    return std::filesystem::is_empty(runtime_.path());
  }

  testsupport::TempStore store_;
  testsupport::TempDir system_, runtime_, work_;
  std::unique_ptr<Fathom> fathom_;
  int end_code_ = -1;
};

TEST_F(RshRouteTest, OutputIsShownWithoutTabsAndLeadingBlanks) {
  InstallClient("printf '  Version:\\t1.2\\n\\t\\t  Build 7\\n'");
  // /DOTNETLOG with /PASSWORD gives the arguments address, "password", the secret, then "log".
  fathom_->Main("/DOTNETLOG /IP 127.0.0.1 /PASSWORD secret");
  // Leading blanks and every tab are removed and each LF becomes CRLF: "  Version:\t1.2" shows as
  // "Version:1.2".
  EXPECT_EQ(fathom_->text(), "Version:1.2\r\nBuild 7\r\n");
  EXPECT_EQ(Args(), "127.0.0.1\npassword\nsecret\nlog\n");
  EXPECT_EQ(fathom_->window()->windowTitle(), "Diagnostic information for 127.0.0.1");
  // After a normal answer the busy state and wait cursor are cleared.
  EXPECT_FALSE(fathom_->window()->busy());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(RuntimeFolderEmpty());  // the output file is gone
}

TEST_F(RshRouteTest, PasswordFromTheEnvironmentReachesTheClientWhole) {
  InstallClient("echo done");
  Fathom::Options o;
  // With no /PASSWORD switch the password comes from environment_password and reaches the client
  // as one argument, slash included.
  o.environment_password = "se/cret";
  fathom_ = std::make_unique<Fathom>(std::move(o));
  fathom_->Main("/DOTNETLOG /IP 127.0.0.1");
  EXPECT_EQ(Args(), "127.0.0.1\npassword\nse/cret\nlog\n");
}

TEST_F(RshRouteTest, OutputGoesToAPrivateFileInTheRuntimeFolder) {
  // Checked from inside the client: its standard output is expected to be a file with mode 600 and
  // owner root, in the runtime folder.
  InstallClient("stat -L -c '%a %U' /dev/stdout; dirname \"$(readlink /proc/$$/fd/1)\"");
  fathom_->Main("/DOTNETVERSION /IP 127.0.0.1");
  EXPECT_EQ(fathom_->text(), "600 root\r\n" + runtime_.path().string() + "\r\n");
  // Without a password the arguments are just the address and "version".
  EXPECT_EQ(Args(), "127.0.0.1\nversion\n");
}

TEST_F(RshRouteTest, OutputWrittenInStepsIsReadWhole) {
  // Output written over about a second arrives whole, not cut at the first pause.
  InstallClient("echo one; sleep 0.5; echo two; sleep 0.5; echo three");
  fathom_->Main("/DOTNETHWCONFIG /IP 127.0.0.1");
  EXPECT_EQ(fathom_->text(), "one\r\ntwo\r\nthree\r\n");
}

TEST_F(RshRouteTest, ClientEndingWithoutOutput) {
  InstallClient("exit 1");
  fathom_->Main("/DOTNETORVVERINFO /IP 127.0.0.1");
  // No output at all gives the fixed failure text after the wait line, not an empty answer.
  EXPECT_EQ(fathom_->text(),
            "Gathering information, please wait...\r\n\r\nUnable to get information from "
            "127.0.0.1 .\r\nPlease verify the terminal is functioning properly.");
  EXPECT_EQ(Args(), "127.0.0.1\nregmgr\n-q\n[HKEY_LOCAL_MACHINE\\Software\\Orv\\WBT\\Version]\n");
  EXPECT_TRUE(fathom_->Running());  // the window stays open with the message
  EXPECT_TRUE(RuntimeFolderEmpty());
}

TEST_F(RshRouteTest, AnAddressTheClientWouldTakeForAnOptionStartsNothing) {
  InstallClient("echo started");
  // An address starting with "-" would be read by the client as an option, so it is refused before
  // anything is spawned; the args file never appearing proves no client ran.
  for (const char* line :
       {"/DOTNETLOG /IP -x", "/DOTNETVERSION /IP -oProxyCommand=id", "/DOTNETREBOOT /IP -x"}) {
    Fathom::Options o;
    fathom_ = std::make_unique<Fathom>(std::move(o));
    fathom_->Main(line);
    EXPECT_NE(fathom_->text().find("is not a valid IP Address."), std::string::npos) << line;
    EXPECT_FALSE(std::filesystem::exists(work_.path() / "args")) << line;
  }
  // Silent: no window, a failure exit, nothing started.
  Fathom::Options o;
  o.on_end = [this](int code) { end_code_ = code; };
  fathom_ = std::make_unique<Fathom>(std::move(o));
  fathom_->Main("/DOTNETREBOOT /IP -x /PASSWORD pw /SILENT");
  EXPECT_TRUE(fathom_->ended());
  EXPECT_NE(end_code_, 0);
  EXPECT_FALSE(fathom_->window_ever_shown());
  EXPECT_FALSE(std::filesystem::exists(work_.path() / "args"));
}

TEST_F(RshRouteTest, MissingClient) {
  fathom_->Main("/DOTNETVERSION /IP 127.0.0.1");
  EXPECT_EQ(fathom_->text(), "Rsh.exe was not found.  Please contact your Network Administrator.");
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(RuntimeFolderEmpty());
}

TEST_F(RshRouteTest, ClosingTheWindowWhileWaitingKillsTheClient) {
  InstallClient("exec sleep 60");
  const auto pid_file = work_.path() / "pid";
  QTimer closer;
  // Polls every 10 ms until the client has written its id, then closes the window while Main is
  // still waiting on that client.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (std::filesystem::exists(pid_file) && !ReadFile(pid_file).empty()) {
      fathom_->window()->close();
    }
  });
  closer.start(10);
  const auto start = std::chrono::steady_clock::now();
  // The timer can only fire while Main runs, so Main must be serving events during the wait.
  fathom_->Main("/DOTNETVERSION /IP 127.0.0.1");
  closer.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // exec made the sleep replace the script, so this id is the sleep itself.
  const pid_t client = std::stoi(ReadFile(pid_file));
  // kill with signal 0 still succeeds on a zombie, so failure means the client was ended and also
  // reaped.
  EXPECT_NE(::kill(client, 0), 0);  // gone, and reaped
  EXPECT_FALSE(fathom_->Running());
  EXPECT_TRUE(fathom_->ended());
  EXPECT_TRUE(RuntimeFolderEmpty());
}

// A client that never ends is ended once it has been quiet for the limit:
// its output, when there is any, is the answer.
TEST_F(RshRouteTest, HangingClientIsEndedOnceQuiet) {
  struct Case {
    const char* name;
    const char* writes;  // before it hangs
    const char* text;
  };
  const Case cases[] = {
      {"WritesThenHangs", "echo '  partial output'", "partial output\r\n"},
      {"HangsWithoutOutput", ":",
       "Gathering information, please wait...\r\n\r\nUnable to get information from "
       "127.0.0.1 .\r\nPlease verify the terminal is functioning properly."},
  };
  for (const Case& c : cases) {
    const auto child_file = work_.path() / "child";
    std::filesystem::remove(child_file);
    // The child it starts ignores SIGTERM, as a client's own child may.
    InstallClient(std::string(c.writes) + "; (trap '' TERM; exec sleep 1000) & echo $! > '" +
                  child_file.string() + "'; while :; do wait; done");
    Fathom::Options o;
    // The quiet limit ends a client that stopped writing; the answer limit bounds the wait for its
    // first output.
    o.rsh_quiet_limit = 300ms;
    o.rsh_answer_limit = 1500ms;  // room for a slow start before the first line
    fathom_ = std::make_unique<Fathom>(std::move(o));
    // A regression closes the window after a while instead of hanging here.
    bool guard_fired = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
      guard_fired = true;
      fathom_->window()->close();
    });
    // 20 s is far above both limits, so the guard firing means Main would not have returned on its
    // own.
    guard.start(20s);
    fathom_->Main("/DOTNETVERSION /IP 127.0.0.1");
    guard.stop();
    EXPECT_FALSE(guard_fired) << c.name;
    // Partial output counts as the answer, trimmed like any other; with none, the fixed failure
    // text appears.
    EXPECT_EQ(fathom_->text(), c.text) << c.name;
    EXPECT_FALSE(fathom_->window()->busy()) << c.name;
    const pid_t client = std::stoi(ReadFile(work_.path() / "pid"));
    EXPECT_NE(::kill(client, 0), 0) << c.name;  // ended and reaped
    const pid_t grandchild = std::stoi(ReadFile(child_file));
    EXPECT_TRUE(testing::WaitFor(
        [&] {
          const std::string stat = ReadFile("/proc/" + std::to_string(grandchild) + "/stat");
          // An unreadable stat file, or the zombie state right after the command name, both mean
          // the grandchild has ended.
          return stat.empty() || stat.find(") Z") != std::string::npos;
        },
        10s))
        << c.name;
    EXPECT_TRUE(RuntimeFolderEmpty()) << c.name;
  }
}

TEST_F(RshRouteTest, SilentRebootStartsTheClientAndEnds) {
  InstallClient("exit 0");
  const auto start = std::chrono::steady_clock::now();
  fathom_->Main("/DOTNETREBOOT /IP 127.0.0.1 /PASSWORD pw /SILENT");
  // A sent reboot is followed by a wait of at least 3 s before the run ends.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3000ms);
  EXPECT_TRUE(fathom_->ended());
  EXPECT_EQ(end_code_, 0);
  EXPECT_FALSE(fathom_->window_ever_shown());
  EXPECT_EQ(Args(), "127.0.0.1\npassword\npw\nreboot\n");
}

// No reboot was sent, so there is nothing for the wait and the ping to
// confirm: the run stops at the error line, in every mode.
TEST_F(RshRouteTest, RebootWithoutAUsableClientStopsAtTheError) {
  struct Case {
    const char* name;
    bool client_present;  // present but not executable
    const char* mode;
  };
  const Case cases[] = {
      {"MissingWindow", false, ""},
      {"MissingConsole", false, " /CONSOLE"},
      {"MissingSilent", false, " /SILENT"},
      {"NotExecutableWindow", true, ""},
      {"NotExecutableConsole", true, " /CONSOLE"},
  };
  // The setting makes the later ping send nothing, so these cases need no ICMP socket.
  WriteSetting("PingRetryCount", -1);  // a ping would send nothing: no ICMP needed
  for (const Case& c : cases) {
    // Removed each round so the missing cases really have no client.
    std::filesystem::remove(system_.path() / "rsh");
    if (c.client_present) {
      InstallClient("exit 0");
      ::chmod((system_.path() / "rsh").c_str(), 0644);
    }
    std::string console;
    int code = -1;
    Fathom::Options o;
    o.console_out = [&](std::string_view out) { console += out; };
    o.on_end = [&](int end) { code = end; };
    fathom_ = std::make_unique<Fathom>(std::move(o));
    std::vector<std::string> history;
    // Every full text is recorded, so the check below also covers texts that were later replaced,
    // not only the final one.
    fathom_->ObserveText([&](const std::string& t, const std::string*) { history.push_back(t); });
    const auto start = std::chrono::steady_clock::now();
    fathom_->Main(std::string("/DOTNETREBOOT /IP 127.0.0.1") + c.mode);
    // Returned before the 3 s wait of a sent reboot could have run.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms) << c.name;
    testing::ServeFor(100ms);
    // The start failure carries its errno: ENOENT, 2, for a missing file, and EACCES, 13, for one
    // without execute permission.
    const std::string error = c.client_present ? "RSHReboot Error: #13 Permission denied"
                                               : "RSHReboot Error: #2 No such file or directory";
    for (const std::string& t : history) {
      EXPECT_EQ(t.find("Pinging"), std::string::npos) << c.name;
    }
    if (std::string(c.mode) == " /SILENT") {
      EXPECT_TRUE(fathom_->ended()) << c.name;
      EXPECT_EQ(code, kExitFailure) << c.name;
      EXPECT_FALSE(fathom_->window_ever_shown()) << c.name;
      continue;
    }
    EXPECT_EQ(fathom_->text(), "Please wait while 127.0.0.1 is rebooted ...\r\n\r\n" + error)
        << c.name;
    if (std::string(c.mode) == " /CONSOLE") {
      EXPECT_TRUE(fathom_->ended()) << c.name;
      EXPECT_EQ(code, kExitFailure) << c.name;
      // Console output uses LF where the window text has CRLF, and ends with a newline.
      EXPECT_EQ(console, "Please wait while 127.0.0.1 is rebooted ...\n\n" + error + "\n")
          << c.name;
    } else {
      EXPECT_TRUE(fathom_->Running()) << c.name;  // the window stays open with the error
      EXPECT_FALSE(fathom_->ended()) << c.name;
    }
  }
}

TEST_F(RshRouteTest, RebootShowsTheWaitTextThenThePing) {
  WriteSetting("PingRetryCount", -1);  // the ping sends nothing: no ICMP needed
  InstallClient("exit 0");
  std::vector<std::string> history;
  fathom_->ObserveText([&](const std::string& t, const std::string*) { history.push_back(t); });
  const auto start = std::chrono::steady_clock::now();
  fathom_->Main("/DOTNETREBOOT /IP 127.0.0.1");
  // In window mode at least 5 s pass between the reboot and the ping's final text.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5000ms);
  ASSERT_FALSE(history.empty());
  // The first text is the wait line, and the final text holds only the ping's lines, so the ping
  // replaces the wait text rather than adding to it.
  EXPECT_EQ(history.front(), "Please wait while 127.0.0.1 is rebooted ...\r\n");
  EXPECT_EQ(fathom_->text(), "Pinging 127.0.0.1 with 32 bytes of data:\r\n\r\nPing complete.");
  EXPECT_EQ(Args(), "127.0.0.1\nreboot\n");
}

}  // namespace
}  // namespace orv::diag
