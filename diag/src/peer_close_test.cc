// Agents that close the connection at once, against the real program: a
// stand-in agent on the agent's real port of its own loopback address runs
// in a thread, so it answers and closes within one of the program's wait
// slices, and the program runs as a child with a deadline, so a run that
// never ends fails instead of hanging the test.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orv/testsupport/temp_store.h"

namespace orv::diag {
namespace {

constexpr int kAgentWaitMs = 10000;  // the stand-in gives up on a silent program
constexpr int kRunDeadlineMs = 20000;

const std::string kTelnet("\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x01", 9);

// One step of the stand-in: wait until `expect` has arrived, then send `reply`.
struct Step {
  std::string expect;
  std::string reply;
};

// Takes one connection, plays its steps and closes the connection at once.
class ClosingAgent {
 public:
  ClosingAgent(const std::string& address, std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    listening_ =
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
  }
  ~ClosingAgent() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  ClosingAgent(const ClosingAgent&) = delete;
  ClosingAgent& operator=(const ClosingAgent&) = delete;

  [[nodiscard]] bool listening() const { return listening_; }
  void Start(std::vector<Step> steps) {
    thread_ = std::thread([this, steps = std::move(steps)] { Serve(steps); });
  }

 private:
  void Serve(const std::vector<Step>& steps) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kAgentWaitMs) <= 0) return;
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    std::string got;
    std::size_t from = 0;
    for (const Step& step : steps) {
      std::size_t hit = 0;
      while ((hit = got.find(step.expect, from)) == std::string::npos) {
        pollfd q{conn, POLLIN, 0};
        char buf[512];
        const ssize_t n = ::poll(&q, 1, kAgentWaitMs) > 0 ? ::recv(conn, buf, sizeof buf, 0) : -1;
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      if (hit == std::string::npos) break;
      from = hit + step.expect.size();
      ::send(conn, step.reply.data(), step.reply.size(), MSG_NOSIGNAL);
    }
    ::close(conn);
  }

  int fd_ = -1;
  bool listening_ = false;
  std::thread thread_;
};

struct CloseCase {
  const char* name;
  const char* args;  // the target address is added
  int address;       // 127.0.0.<address>: each case has its own
  std::uint16_t port;
  std::vector<Step> steps;  // the agent's side up to the close
  bool gui;                 // runs with a (never shown) window: needs a platform
  int exit_code;
  const char* shown;  // in standard output; empty: nothing checked
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

// The PC agent's handshake with the default constants, then the request.
std::vector<Step> PcSteps(const std::string& request, const std::string& answer) {
  return {{"HELLO", "HELLO 1000"}, {"CONNECT 102423", "CONNECTED"}, {request, answer}};
}

std::vector<Step> PromptSteps(const std::string& command, const std::string& answer) {
  return {{"lanternfish\r\n" + command + "\r\n", answer}};
}

const char kPcFailure[] = "Failed to connect to 127.0.0.";

class PeerCloseTest : public ::testing::TestWithParam<CloseCase> {
 protected:
  testsupport::TempStore store_;  // default settings for the child
};

TEST_P(PeerCloseTest, RunEndsWithTheExchange) {
  const CloseCase& c = GetParam();
  const std::string address = "127.0.0." + std::to_string(c.address);
  ClosingAgent agent(address, c.port);
  if (!agent.listening()) GTEST_SKIP() << address << ":" << c.port << " is taken";
  agent.Start(c.steps);

  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  if (c.gui) {
    env.insert("QT_QPA_PLATFORM", "offscreen");
  } else {
    env.remove("QT_QPA_PLATFORM");  // console mode needs no display
  }
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(QStringLiteral(FATHOM_PATH),
          QProcess::splitCommand(QString::fromLatin1(c.args) + " /IP " +
                                 QString::fromStdString(address)));
  const bool finished = p.waitForFinished(kRunDeadlineMs);
  if (!finished) {
    p.kill();
    p.waitForFinished();
  }
  const std::string out = p.readAllStandardOutput().toStdString();
  ASSERT_TRUE(finished) << "still running after the agent closed; output so far:\n" << out;
  ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), c.exit_code) << out;
  if (*c.shown != 0) {
    EXPECT_NE(out.find(c.shown), std::string::npos) << out;
  }
  if (c.exit_code == 0) {
    EXPECT_EQ(out.find(kPcFailure), std::string::npos) << out;
  }
}

// The terminal agents' exchange is finished when they close; the PC agent's
// is finished only by its answer to the request.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerCloseTest,
    ::testing::Values(
        CloseCase{"KxDiagAnswers",
                  "/KXDIAG /CONSOLE",
                  101,
                  5998,
                  {{"", "REPORT\r\n"}},
                  false,
                  0,
                  "\nREPORT\n"},
        CloseCase{"KxDiagCloses", "/KXDIAG /CONSOLE", 102, 5998, {}, false, 0, ""},
        CloseCase{"KxPsAnswers", "/KXPS /CONSOLE", 103, 5999,
                  PromptSteps("ps", kTelnet + "Password:lanternfish\r\n> ps\r\nPROCS\r\n>"), false,
                  0, "PROCS"},
        CloseCase{"KxPsCloses", "/KXPS /CONSOLE", 104, 5999, {}, false, 0, ""},
        CloseCase{"KxRegDumpAnswers", "/KXREGDUMP /CONSOLE", 105, 5999,
                  PromptSteps("regdump", "Password:\r\n> regdump\r\nHKLM\\Software\r\n>"), false, 0,
                  "HKLM\\Software"},
        CloseCase{"KxRegDumpClosesAfterTheRequest", "/KXREGDUMP /CONSOLE", 106, 5999,
                  PromptSteps("regdump", ""), false, 0, ""},
        CloseCase{"PcLogAnswers", "/PCLOG /FILE orvsrv.log /CONSOLE", 107, 5999,
                  PcSteps("TCPREAD orvsrv.log", "log line 1"), false, 0, "log line 1"},
        CloseCase{
            "PcLogCloses", "/PCLOG /FILE orvsrv.log /CONSOLE", 108, 5999, {}, false, 1, kPcFailure},
        CloseCase{"PcLogClosesAfterTheRequest", "/PCLOG /FILE orvsrv.log /CONSOLE", 109, 5999,
                  PcSteps("TCPREAD orvsrv.log", ""), false, 1, kPcFailure},
        CloseCase{"PcShellAnswers", "/PCSHELL /FILE run.bat /CONSOLE", 110, 5999,
                  PcSteps("TCPSHELL run.bat", "SHELLED OK"), false, 0, "SHELLED OK"},
        CloseCase{"PcShellCloses",
                  "/PCSHELL /FILE run.bat /CONSOLE",
                  111,
                  5999,
                  {},
                  false,
                  1,
                  kPcFailure},
        CloseCase{"PcShellClosesAfterTheChallenge",
                  "/PCSHELL /FILE run.bat /CONSOLE",
                  112,
                  5999,
                  {{"HELLO", "HELLO 1000"}},
                  false,
                  1,
                  kPcFailure},
        CloseCase{"PcRebootCloses", "/PCREBOOT /CONSOLE", 113, 5999, {}, false, 1, kPcFailure},
        CloseCase{"SilentPcRebootAnswers", "/PCREBOOT /SILENT", 114, 5999,
                  PcSteps("TCPREBOOT", "REBOOT OK"), true, 0, ""},
        CloseCase{"SilentPcRebootCloses", "/PCREBOOT /SILENT", 115, 5999, {}, true, 1, ""},
        CloseCase{"SilentPcRebootClosesAfterTheRequest", "/PCREBOOT /SILENT", 116, 5999,
                  PcSteps("TCPREBOOT", ""), true, 1, ""},
        CloseCase{"SilentPcLogAnswers", "/PCLOG /FILE a.log /SILENT", 117, 5999,
                  PcSteps("TCPREAD a.log", "content"), true, 0, ""}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace orv::diag
