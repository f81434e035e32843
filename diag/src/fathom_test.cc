/*
 * Exercises Fathom in-process against loopback agents built on QTcpServer, and as a separate
 * program for console mode. Each test builds a Fathom through FathomTest::Make, which points the
 * report and prompt ports at chosen loopback ports and captures console output, the exit code
 * passed to on_end and every text snapshot in history_. Settings are written with WriteSetting
 * into the temporary store the fixture holds. Main runs the route synchronously; WaitFor and
 * ServeFor keep serving events afterwards so socket callbacks can run. Ping tests that need real
 * ICMP skip when no ICMP socket is available.
 */
#include "orv/diag/fathom.h"

#include <sys/stat.h>

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <fstream>
#include <utility>
#include <vector>

#include "orv/diag/result_window.h"
#include "orv/testsupport/temp_store.h"
#include "ping_text_check.h"
#include "test_util.h"

namespace orv::diag {
namespace {

using namespace std::chrono_literals;
using testing::ServeFor;
using testing::WaitFor;
using testing::WriteSetting;

// Nine raw bytes sent ahead of the prompt's answer; the expected window text shows that none of
// them are displayed.
const std::string kTelnet("\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x01", 9);

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// A port on loopback with nobody listening.
std::uint16_t ClosedPort() {
  // Port 0 lets the system choose a free port; after close nothing listens there, so a connection
  // to it is refused.
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  const auto port = s.serverPort();
  s.close();
  return port;
}

// A stand-in agent on loopback: takes one connection and records what
// arrives. `react` answers each piece received.
class StandInAgent {
 public:
  StandInAgent() {
    server_.listen(QHostAddress::LocalHost, 0);
    // Only the latest connection is kept in conn_.
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      conn_ = server_.nextPendingConnection();
      QObject::connect(conn_, &QTcpSocket::readyRead, [this] {
        const QByteArray bytes = conn_->readAll();
        const std::string piece(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        received_ += piece;
        pieces_.push_back(piece);
        // Each readyRead chunk is recorded as one piece, so the piece checks expect each message
        // sent by Fathom to arrive as its own chunk.
        if (react) react(piece);
      });
    });
  }

  [[nodiscard]] std::uint16_t port() const { return server_.serverPort(); }
  // Fails the test, but still returns, if no connection arrives in time; callers that write to the
  // result then rely on the connection having arrived.
  QTcpSocket* WaitConnection() {
    EXPECT_TRUE(WaitFor([this] { return conn_ != nullptr; }));
    return conn_;
  }
  void Send(const std::string& data) {
    conn_->write(data.data(), static_cast<qint64>(data.size()));
    conn_->flush();
  }
  [[nodiscard]] const std::string& received() const { return received_; }
  [[nodiscard]] const std::vector<std::string>& pieces() const { return pieces_; }

  std::function<void(const std::string&)> react;

 private:
  QTcpServer server_;
  QTcpSocket* conn_ = nullptr;
  std::string received_;
  std::vector<std::string> pieces_;
};

// The PC agent's side of the handshake.
class StandInPcAgent : public StandInAgent {
 public:
  // The challenge sent in reply to HELLO; tests replace it to exercise invalid numbers.
  std::string challenge = "HELLO 1000";
  std::string reply_to_request;

  StandInPcAgent() {
    // The exchange followed: HELLO is answered with the challenge, a CONNECT line with CONNECTED,
    // and a request starting with TCP with reply_to_request, which leaves the request unanswered
    // when empty.
    react = [this](const std::string& piece) {
      if (piece == "HELLO") {
        Send(challenge);
      } else if (piece.rfind("CONNECT ", 0) == 0) {
        Send("CONNECTED");
      } else if (piece.rfind("TCP", 0) == 0 && !reply_to_request.empty()) {
        Send(reply_to_request);
      }
    };
  }
};

// std::get throws if HandshakeAnswer gave an error, so this helper is only for challenges that
// have an answer.
std::string ExpectedConnect(std::int32_t challenge, HandshakeConstants k = kDefaultHandshake) {
  return "CONNECT " + std::to_string(std::get<std::int32_t>(HandshakeAnswer(challenge, k)));
}

class FathomTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::EnsureApp(); }

  // Each call replaces the previous Fathom, letting a test loop over cases with fresh instances.
  Fathom& Make(std::uint16_t report_port, std::uint16_t prompt_port) {
    Fathom::Options o;
    o.report_port = report_port;
    o.prompt_port = prompt_port;
    // Console output is collected here instead of going to stdout.
    o.console_out = [this](std::string_view s) { console_ += s; };
    o.on_end = [this](int code) { end_code_ = code; };
    fathom_ = std::make_unique<Fathom>(std::move(o));
    // Every text change is recorded, so a test can check text that was later cleared.
    fathom_->ObserveText(
        [this](const std::string& t, const std::string*) { history_.push_back(t); });
    return *fathom_;
  }
  bool SawText(std::string_view part) const {
    for (const std::string& t : history_) {
      if (Contains(t, part)) return true;
    }
    return false;
  }

  // Holds the temporary settings store that WriteSetting writes into for the whole test.
  testsupport::TempStore store_;
  std::unique_ptr<Fathom> fathom_;
  std::string console_;
  // Stays at -1 until on_end is called, which shows the run has not ended.
  int end_code_ = -1;
  std::vector<std::string> history_;
};

// --- no action -----------------------------------------------------------------

TEST_F(FathomTest, NoActionEndsWithoutAWindow) {
  // The lowercase /ping switch selects no action, so the run ends before any window appears.
  Fathom& f = Make(ClosedPort(), ClosedPort());
  f.Main("/ping /IP 10.1.2.3");
  EXPECT_TRUE(f.ended());
  EXPECT_EQ(end_code_, kExitNoAction);
  EXPECT_FALSE(f.window_ever_shown());
}

// --- KX diagnostic report port ----------------------------------------------------

TEST_F(FathomTest, ReportInThreePiecesShowsThreeLines) {
  StandInAgent agent;
  Fathom& f = Make(agent.port(), ClosedPort());
  f.Main("/KXDIAG /IP 127.0.0.1");
  EXPECT_EQ(f.window()->windowTitle(), "Diagnostic information for 127.0.0.1");
  EXPECT_TRUE(f.window()->isVisible());
  agent.WaitConnection();
  for (const char* piece : {"first piece", "second piece", "third piece"}) {
    agent.Send(piece);
    ASSERT_TRUE(WaitFor([&] { return Contains(f.text(), piece); })) << f.text();
  }
  // Each piece is appended after a CRLF; the report agent is never sent anything, and the window
  // keeps the run going.
  EXPECT_EQ(f.text(), "\r\nfirst piece\r\nsecond piece\r\nthird piece");
  EXPECT_TRUE(agent.received().empty());  // the report port gets nothing
  EXPECT_TRUE(f.Running());
}

struct PromptCase {
  const char* name;
  const char* args;
  const char* password;  // empty: the default word
  const char* command;
};

class PromptTest : public FathomTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(PromptTest, SendsPasswordAndCommandAndHidesTheirEchoes) {
  const PromptCase& c = GetParam();
  const std::string password = *c.password != 0 ? c.password : "lanternfish";
  if (*c.password != 0) WriteSetting(kPromptPasswordValue, std::string(c.password));
  StandInAgent agent;
  Fathom& f = Make(ClosedPort(), agent.port());
  f.Main(c.args);
  agent.WaitConnection();
  // The prompt request is the password and the command, each followed by CRLF, in a single piece.
  const std::string request = password + "\r\n" + c.command + "\r\n";
  ASSERT_TRUE(WaitFor([&] { return agent.received() == request; })) << agent.received();
  // The agent echoes the password and the command; the expected text shows both hidden and the
  // prompt marks dropped, leaving HKLMSoftware.
  agent.Send(kTelnet + "Password:" + password + "\r\n> " + c.command + "\r\nHKLM>Software\r\n>");
  ASSERT_TRUE(WaitFor([&] { return Contains(f.text(), "HKLMSoftware"); })) << f.text();
  EXPECT_EQ(f.text(), "\r\n\r\n\r\nHKLMSoftware\r\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, PromptTest,
                         ::testing::Values(PromptCase{"RegDump", "/KXREGDUMP /IP 127.0.0.1", "",
                                                      "regdump"},
                                           PromptCase{"Ps", "/KXPS /IP 127.0.0.1", "", "ps"},
                                           PromptCase{"ChangedPassword", "/KXREGDUMP /IP 127.0.0.1",
                                                      "otherword", "regdump"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(FathomTest, RefusedTerminalConnectionReportsTheSocketError) {
  Fathom& f = Make(ClosedPort(), ClosedPort());
  f.Main("/KXDIAG /IP 127.0.0.1");
  // A refused connection is reported through the socket error callback with code 10061.
  EXPECT_TRUE(Contains(f.text(), "\r\n##########\r\nWinsock Error: #10061 ")) << f.text();
  EXPECT_TRUE(f.Running());  // the window stays open
}

// --- PC agent -----------------------------------------------------------------------

TEST_F(FathomTest, PcLogHandshakeThenRequestThenContent) {
  StandInPcAgent agent;
  agent.reply_to_request = "log line 1";
  Fathom& f = Make(ClosedPort(), agent.port());
  f.Main("/PCLOG /IP 127.0.0.1 /FILE orvsrv.log");
  ASSERT_TRUE(WaitFor([&] { return Contains(f.text(), "log line 1"); })) << f.text();
  // The exchange is HELLO, the handshake answer, then the read request naming the file.
  EXPECT_EQ(agent.pieces(),
            (std::vector<std::string>{"HELLO", ExpectedConnect(1000), "TCPREAD orvsrv.log"}));
  // The number itself was shown, then "CONNECTED" cleared the window.
  EXPECT_TRUE(SawText(" 1000\r\n"));
  EXPECT_EQ(f.text(), "\r\nlog line 1\r\n");
}

TEST_F(FathomTest, ChallengesOutOfRangeGetNoAnswer) {
  // Each of these challenges is shown but gets no CONNECT line.
  for (const char* number : {"0", "-5", "2147483648"}) {
    StandInPcAgent agent;
    agent.challenge = std::string("HELLO ") + number;
    Fathom& f = Make(ClosedPort(), agent.port());
    f.Main("/PCLOG /IP 127.0.0.1 /FILE a.txt");
    ASSERT_TRUE(WaitFor([&] { return Contains(f.text(), number); })) << number;
    // Serving a further 300 ms gives a late answer time to arrive before checking that none was
    // sent.
    ServeFor(300ms);
    EXPECT_EQ(agent.pieces(), std::vector<std::string>{"HELLO"}) << number;
  }
}

struct HandshakeCase {
  const char* name;
  const char* challenge;
  std::vector<std::pair<std::string_view, std::int32_t>> settings;
  const char* expected;  // the answer sent, or the error line shown
};

class HandshakeTest : public FathomTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(HandshakeTest, AnswerOrErrorLine) {
  // An expected value starting with CONNECT is checked as the agent's second piece; any other
  // value is an error line that must be shown while the agent receives only HELLO.
  const HandshakeCase& c = GetParam();
  for (const auto& [name, value] : c.settings) WriteSetting(name, value);
  StandInPcAgent agent;
  agent.challenge = c.challenge;
  Fathom& f = Make(ClosedPort(), agent.port());
  f.Main("/PCSHELL /IP 127.0.0.1 /FILE run.bat");
  const std::string expected = c.expected;
  if (expected.rfind("CONNECT", 0) == 0) {
    ASSERT_TRUE(WaitFor([&] { return agent.pieces().size() >= 2; }));
    EXPECT_EQ(agent.pieces()[1], expected);
  } else {
    ASSERT_TRUE(WaitFor([&] { return Contains(f.text(), expected); })) << f.text();
    EXPECT_EQ(agent.pieces(), std::vector<std::string>{"HELLO"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandshakeTest,
    ::testing::Values(
        HandshakeCase{"Valid", "HELLO 1000", {}, "CONNECT 102423"},
        HandshakeCase{
            "ChangedConstants",
            "HELLO 1000",
            {{kHandshakeOffsetValue, 10}, {kHandshakeDivisorValue, 2}, {kHandshakeAddendValue, 1}},
            "CONNECT 496"},
        HandshakeCase{"NotANumber",
                      "HELLO abc",
                      {},
                      "\r\n\r\n##########\r\nWinsock DataArrival Error: #13 Type mismatch"},
        HandshakeCase{"Overflow",
                      "HELLO 5",
                      {{kHandshakeOffsetValue, std::numeric_limits<std::int32_t>::min()}},
                      "Winsock DataArrival Error: #6 Overflow"},
        HandshakeCase{"DivisionByZero",
                      "HELLO 5",
                      {{kHandshakeDivisorValue, 0}},
                      "Winsock DataArrival Error: #11 Division by zero"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FathomTest, SilentRebootEndsOnTheResult) {
  // Each result is given a fresh agent and Fathom; REBOOT OK ends with 0 and REBOOT FAILED with 1,
  // without any window.
  for (const char* result : {"REBOOT OK", "REBOOT FAILED"}) {
    StandInPcAgent agent;
    agent.reply_to_request = result;
    end_code_ = -1;
    Fathom& f = Make(ClosedPort(), agent.port());
    f.Main("/PCREBOOT /IP 127.0.0.1 /SILENT");
    ASSERT_TRUE(WaitFor([&] { return f.ended(); })) << result;
    EXPECT_EQ(end_code_, std::string(result) == "REBOOT OK" ? 0 : 1);
    EXPECT_EQ(agent.pieces().back(), "TCPREBOOT");
    EXPECT_FALSE(f.window_ever_shown());
  }
}

TEST_F(FathomTest, RebootWithoutSilentShowsTheResultAndPingsAfterFiveSeconds) {
  // A retry count of -1 gives zero ping rounds, so the ping only writes its header and closing
  // line.
  WriteSetting("PingRetryCount", -1);  // the ping sends nothing: no ICMP needed
  StandInPcAgent agent;
  agent.reply_to_request = "REBOOT OK";
  Fathom& f = Make(ClosedPort(), agent.port());
  const auto start = std::chrono::steady_clock::now();
  f.Main("/PCREBOOT /IP 127.0.0.1");
  // Main blocks for the 5 s answer wait before pinging, since a window run is not ended by the
  // result.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5000ms);
  EXPECT_TRUE(SawText("Please wait while 127.0.0.1 is rebooted ...\r\n"));
  EXPECT_TRUE(SawText("REBOOT OK"));
  EXPECT_FALSE(f.ended());
  // The ping replaced the reboot text; the window stays open, so the run has not ended.
  EXPECT_EQ(f.text(), "Pinging 127.0.0.1 with 32 bytes of data:\r\n\r\nPing complete.");
  EXPECT_EQ(f.window()->windowTitle(), "Rebooting 127.0.0.1");
}

TEST_F(FathomTest, RefusedPcConnection) {
  Fathom& f = Make(ClosedPort(), ClosedPort());
  f.Main("/PCLOG /IP 127.0.0.1 /FILE update.log");
  EXPECT_EQ(f.window()->windowTitle(), "Software Update Log for 127.0.0.1");
  const std::string tail =
      "\r\n\r\nFailed to connect to 127.0.0.1 .  Verify that Larkspur PC \r\n is running "
      "correctly on this device.  Otherwise, there may be a network connectivity problem.";
  // The failure text is checked as the tail of whatever was shown before it.
  ASSERT_GE(f.text().size(), tail.size());
  EXPECT_EQ(f.text().substr(f.text().size() - tail.size()), tail);
  EXPECT_FALSE(f.ended());
}

// A reboot that was never asked for has nothing for the ping to confirm:
// the failure stays in the window.
TEST_F(FathomTest, RebootNeverRequestedShowsTheFailureAndNoPing) {
  WriteSetting("PingRetryCount", -1);  // a ping would send nothing: no ICMP needed
  for (const bool refused : {true, false}) {
    StandInPcAgent agent;
    // The agent answers HELLO with the challenge and hangs up, so the greeting was sent but the
    // request never answered; in the refused case the connection never opens.
    agent.react = [&agent](const std::string& piece) {
      if (piece != "HELLO") return;
      agent.Send("HELLO 1000");
      agent.WaitConnection()->disconnectFromHost();
    };
    history_.clear();
    Fathom& f = Make(ClosedPort(), refused ? ClosedPort() : agent.port());
    f.Main("/PCREBOOT /IP 127.0.0.1");
    const std::string tail =
        "\r\n\r\nFailed to connect to 127.0.0.1 .  Verify that Larkspur PC \r\n is running "
        "correctly on this device.  Otherwise, there may be a network connectivity problem.";
    ASSERT_GE(f.text().size(), tail.size()) << refused;
    EXPECT_EQ(f.text().substr(f.text().size() - tail.size()), tail) << refused;
    EXPECT_FALSE(SawText("Pinging")) << refused;
    EXPECT_FALSE(f.ended()) << refused;  // the window stays open with the failure
    // Closing the window unloads it, and the run then ends with the failure already recorded.
    f.window()->close();
    EXPECT_EQ(end_code_, kExitFailure) << refused;
  }
}

TEST_F(FathomTest, RefusedPcConnectionSilentEndsWithoutAWindow) {
  Fathom& f = Make(ClosedPort(), ClosedPort());
  f.Main("/PCREBOOT /IP 127.0.0.1 /SILENT");
  // A silent run that cannot connect ends inside Main without showing a window.
  EXPECT_TRUE(f.ended());
  EXPECT_EQ(end_code_, kExitFailure);
  EXPECT_FALSE(f.window_ever_shown());
}

// --- ping -----------------------------------------------------------------------

#define SKIP_WITHOUT_ICMP()                                            \
  if (!IcmpAvailable())                                                \
  GTEST_SKIP() << "no ICMP socket: unprivileged ping sockets are off " \
                  "(net.ipv4.ping_group_range) and raw sockets need root or CAP_NET_RAW"

// Builds the expected window text: the header, the same reply line repeated, then the closing
// line.
std::string PingText(const std::string& address, int lines, const std::string& line) {
  std::string t = "Pinging " + address + " with 32 bytes of data:\r\n";
  for (int i = 0; i < lines; ++i) t += line + "\r\n";
  return t + "\r\nPing complete.";
}

struct PingCase {
  const char* name;
  // TTL setting to write; -1 writes none.
  int ttl_setting;    // -1: not set
  // Retry count to write; -1000 writes none, since -1 is itself a valid count.
  int retry_setting;  // -1000: not set
  // Number of reply lines expected.
  int lines;
  // TTL expected in each reply line.
  int ttl_shown;
};

class PingRouteTest : public FathomTest, public ::testing::WithParamInterface<PingCase> {};

TEST_P(PingRouteTest, LoopbackReplies) {
  SKIP_WITHOUT_ICMP();
  const PingCase& c = GetParam();
  if (c.ttl_setting >= 0) WriteSetting("PingTTL", c.ttl_setting);
  if (c.retry_setting != -1000) WriteSetting("PingRetryCount", c.retry_setting);
  Fathom& f = Make(ClosedPort(), ClosedPort());
  f.Main("/PING /IP 127.0.0.1");
  // IsPingText checks the line count and the TTL shown, with CRLF line ends and no trailing line
  // end.
  EXPECT_TRUE(testing::IsPingText(f.text(), "127.0.0.1", c.lines, c.ttl_shown, "\r\n", ""))
      << f.text();
  EXPECT_EQ(f.window()->windowTitle(), "Pinging 127.0.0.1");
  // The window stays open after the ping, so the run is still going.
  EXPECT_TRUE(f.Running());
}

INSTANTIATE_TEST_SUITE_P(Cases, PingRouteTest,
                         ::testing::Values(PingCase{"Defaults", -1, -1000, 6, 128},
                                           PingCase{"RetryCountOne", -1, 1, 2, 128},
                                           PingCase{"Ttl300", 300, 1, 2, 255},
                                           PingCase{"Ttl64", 64, 0, 6, 64}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(FathomTest, InvalidAddressesGiveTheNotValidLine) {
  WriteSetting("PingRetryCount", 1);
  // Each round prints the not-valid line; a retry count of 1 gives two such lines.
  for (const std::string address : {"some.host", "255.255.255.255"}) {
    Fathom& f = Make(ClosedPort(), ClosedPort());
    f.Main("/PING /IP " + address);
    EXPECT_EQ(f.text(), PingText(address, 2, address + " is not a valid IP Address."));
  }
}

TEST_F(FathomTest, MissingAddressParseErrorThenPing) {
  WriteSetting("PingRetryCount", 1);
  Fathom& f = Make(ClosedPort(), ClosedPort());
  // /IP is given no value, so parsing reports an error and the ping then runs with an empty
  // address.
  f.Main("/IP /PING");
  ASSERT_FALSE(history_.empty());
  // The parse error was the first text shown, before the ping replaced it.
  EXPECT_EQ(history_.front(), "\r\nGetCommandLine_Error: #5 Invalid procedure call or argument");
  EXPECT_EQ(f.text(), PingText("", 2, " is not a valid IP Address."));
  EXPECT_EQ(f.window()->windowTitle(), "Pinging ");
}

TEST_F(FathomTest, SettingsOutOfRangeAreReportedAndNothingIsSent) {
  struct Case {
    const char* name;
    support::Variant value;
    const char* line;
  };
  // Each bad value replaces the whole text with the error line, and no ping header is written.
  const Case cases[] = {
      {"PingTTL", "abc", "PingDevice Error: #13 Type mismatch"},
      {"PingTTL", -1, "PingDevice Error: #6 Overflow"},
      {"PingRetryCount", "x", "PingDevice Error: #13 Type mismatch"},
      {"PingRetryCount", 40000, "PingDevice Error: #6 Overflow"},
  };
  for (const Case& c : cases) {
    // Each case has its own store so one bad value cannot affect the next case.
    testsupport::TempStore fresh;
    WriteSetting(c.name, c.value);
    Fathom& f = Make(ClosedPort(), ClosedPort());
    f.Main("/PING /IP 127.0.0.1");
    EXPECT_EQ(f.text(), c.line);
  }
}

TEST_F(FathomTest, ClosingTheWindowStopsThePingBeforeTheNextRequest) {
  Fathom& f = Make(ClosedPort(), ClosedPort());
  QTimer closer;
  // Polls every 5 ms and closes the window once the first not-valid line appears, which sets
  // ping_stop_ before the next round.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (Contains(f.text(), "not a valid")) f.window()->close();
  });
  closer.start(5);
  f.Main("/PING /IP some.host");
  closer.stop();
  EXPECT_EQ(f.text(),
            "Pinging some.host with 32 bytes of data:\r\n"
            "some.host is not a valid IP Address.\r\n");
  // Closing the window during the route unloads it, and Main then ends the run.
  EXPECT_FALSE(f.Running());
  EXPECT_TRUE(f.ended());
}

// --- console mode -------------------------------------------------------------------

TEST_F(FathomTest, ConsoleReportWritesTheTextAndEndsWithTheConnection) {
  StandInAgent agent;
  Fathom& f = Make(agent.port(), ClosedPort());
  // Console mode creates no window; the run keeps going while the connection is open.
  f.Main("/KXDIAG /IP 127.0.0.1 /CONSOLE");
  EXPECT_EQ(f.window(), nullptr);
  EXPECT_TRUE(f.Running());
  agent.WaitConnection()->write("line one\r\nHKLM>x\r\n");
  ASSERT_TRUE(WaitFor([&] { return Contains(console_, "HKLMx"); }));
  agent.WaitConnection()->disconnectFromHost();
  ASSERT_TRUE(WaitFor([&] { return f.ended(); }));
  EXPECT_EQ(end_code_, kExitSuccess);
  // Console output uses LF line ends, and prompt marks are dropped as in the window.
  EXPECT_EQ(console_, "\nline one\nHKLMx\n");
}

TEST_F(FathomTest, ConsoleReportFailsOnARefusedConnection) {
  Fathom& f = Make(ClosedPort(), ClosedPort());
  f.Main("/KXDIAG /IP 127.0.0.1 /CONSOLE");
  // In console mode a refused connection ends the run with failure instead of leaving it open.
  ASSERT_TRUE(WaitFor([&] { return f.ended(); }));
  EXPECT_EQ(end_code_, kExitFailure);
  EXPECT_TRUE(Contains(console_, "Winsock Error: #10061")) << console_;
}

struct ProcessResult {
  int exit_code = -1;
  std::string out;
};

// Runs the program without any display: console mode needs none.
ProcessResult RunFathom(const QStringList& args,
                        const std::vector<std::pair<QString, QString>>& extra_env = {}) {
  QProcess p;
  // Removing the display variables makes the child run without any display, which console mode
  // must tolerate.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("QT_QPA_PLATFORM");
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  for (const auto& [name, value] : extra_env) env.insert(name, value);
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(QStringLiteral(FATHOM_PATH), args);
  // Waits up to 120 s; an abnormal exit is reported as -1.
  EXPECT_TRUE(p.waitForFinished(120000));
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          p.readAllStandardOutput().toStdString()};
}

TEST_F(FathomTest, ConsolePingProgram) {
  SKIP_WITHOUT_ICMP();
  WriteSetting("PingRetryCount", 1);
  const ProcessResult r = RunFathom({"/PING", "/IP", "127.0.0.1", "/CONSOLE"});
  EXPECT_EQ(r.exit_code, 0);
  // A console run ends with 0 after replies, and the text ends with a line end, unlike the window
  // text.
  EXPECT_TRUE(testing::IsPingText(r.out, "127.0.0.1", 2, 128, "\n", "\n")) << r.out;
}

TEST_F(FathomTest, ConsolePingProgramFailsWithoutReplies) {
  WriteSetting("PingRetryCount", 1);
  const ProcessResult r = RunFathom({"/PING", "/IP", "some.host", "/CONSOLE"});
  EXPECT_EQ(r.exit_code, kExitFailure);
  // Without any reply the program exits with failure; every CRLF becomes LF.
  EXPECT_EQ(r.out,
            "Pinging some.host with 32 bytes of data:\n"
            "some.host is not a valid IP Address.\nsome.host is not a valid IP Address.\n"
            "\nPing complete.\n");
}

TEST_F(FathomTest, ConsoleProgramTakesThePasswordFromItsEnvironmentAndKeepsItFromTheClient) {
  testsupport::TempDir system;
  // A shell script placed where the program looks for its remote-shell client.
  const auto client = system.path() / "rsh";
  {
    std::ofstream out(client);
    // The client shows its arguments and whether it inherited the variable.
    out << "#!/bin/sh\nprintf '%s|' \"$@\"\necho\n"
        << "if [ -n \"${FATHOM_PASSWORD+set}\" ]; then echo inherited; else echo clean; fi\n";
  }
  ::chmod(client.c_str(), 0755);
  const ProcessResult r =
      RunFathom({"/DOTNETLOG", "/IP", "127.0.0.1", "/CONSOLE"},
                {{"FATHOM_PASSWORD", "pa/ss word"},
                 {"ORV_SYSTEM_DIR", QString::fromStdString(system.path().string())}});
  EXPECT_EQ(r.exit_code, 0);
  // The expected output shows the password passed to the client as arguments, split at its space,
  // and the variable not present in the client's environment.
  EXPECT_TRUE(Contains(r.out, "127.0.0.1|password|pa/ss|word|log|\nclean")) << r.out;
}

TEST_F(FathomTest, ConsoleProgramWithoutActionDoesNothing) {
  // The lowercase switch gives no action: the program exits with kExitNoAction and writes nothing.
  const ProcessResult r = RunFathom({"/ping", "/CONSOLE"});
  EXPECT_EQ(r.exit_code, kExitNoAction);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace orv::diag
