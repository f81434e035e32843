/*
 * Table-driven tests for the simulated agents. Kx and Pc build one-terminal fleets from the
 * default seed, so every run sees the same key, name and version. The prompt table feeds input in
 * the pieces listed and collects everything sent. The PC table checks the reply to each message
 * step by step. The rsh tables test request parsing apart from answering.
 */
#include "orv/sim/agents.h"

#include <gtest/gtest.h>

namespace orv::sim {
namespace {

using namespace std::string_literals;

// Type code 10 is a KX model, and with size 1 the cycle gives it to the only terminal.
Terminal Kx() {
  FleetPlan plan;
  plan.size = 1;
  plan.mix = {{10, 1}};
  return GenerateFleet(plan)[0];
}
Terminal Pc() {
  FleetPlan plan;
  plan.size = 1;
  plan.mix = {{kPcTypeCode, 1}};
  return GenerateFleet(plan)[0];
}

bool Has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST(SimHandshake, AnswerAndItsLimits) {
  // (1000 - 7919) / 3 is -2306 under truncating division, and -2306 + 104729 = 102423.
  EXPECT_EQ(HandshakeAnswer(1000, kDefaultHandshake), (1000 - 7919) / 3 + 104729);
  EXPECT_EQ(HandshakeAnswer(1000, kDefaultHandshake), 102423);  // the tool's own figure
  // The first case has a zero divisor. In the next, INT32_MIN - 1 leaves int32 before the
  // division; in the last, INT32_MAX / 1 + 1 leaves it after.
  EXPECT_EQ(HandshakeAnswer(10, {0, 0, 0}), std::nullopt);
  EXPECT_EQ(HandshakeAnswer(INT32_MIN, {1, 1, 0}), std::nullopt);
  EXPECT_EQ(HandshakeAnswer(INT32_MAX, {0, 1, 1}), std::nullopt);
}

TEST(SimKxReport, ReportNamesTheTerminal) {
  const Terminal t = Kx();
  const std::string r = DiagnosticReport(t);
  EXPECT_TRUE(Has(r, t.key));
  EXPECT_TRUE(Has(r, t.ip()));
  EXPECT_FALSE(Has(r, ">"));  // the tool strips prompts from what it shows
}

// Each entry in feeds goes to its own Feed call, so splitting the input exercises the line
// buffering.
struct PromptCase {
  const char* name;
  std::vector<std::string> feeds;  // pieces as they arrive
  std::vector<std::string> must_contain;
  bool closed;
};

TEST(SimKxPrompt, Table) {
  const Terminal t = Kx();
  // The password is lanternfish throughout. "regdump split" breaks the password, the CRLF pair and
  // the command across calls. A one-letter case change and a bare prefix must both close without
  // output, and a line over kMaxLine with no newline must close too.
  const std::vector<PromptCase> cases = {
      {"ps in one send",
       {"lanternfish\r\nps\r\n"},
       {"\r\n> ", "ps\r\n", "orvagent", "\r\n>"},
       true},
      {"regdump split",
       {"lantern", "fish\r", "\nreg", "dump\n"},
       {"regdump\r\n", "WBT\\Version]", "\"Version\"=\"" + t.sw_version + "\""},
       true},
      {"wrong password", {"lanternfisH\r\nps\r\n"}, {}, true},
      {"password prefix", {"lantern\r\n"}, {}, true},
      {"unknown command then ps",
       {"lanternfish\r\n", "rm -rf\r\n", "ps\r\n"},
       {"Unknown command", "orvagent"},
       true},
      {"waiting for the command", {"lanternfish\r\n"}, {"\r\n> "}, false},
      {"over-long line", {std::string(kMaxLine + 1, 'a')}, {}, true},
  };
  for (const auto& c : cases) {
    KxPrompt p(t, "lanternfish");
    EXPECT_EQ(p.Greeting(), std::string(TelnetNegotiation()) + "Password:");
    std::string sent;
    bool closed = false;
    for (const auto& piece : c.feeds) {
      ASSERT_FALSE(closed) << c.name;
      const Reply r = p.Feed(piece);
      sent += r.send;
      closed = r.close;
      EXPECT_FALSE(r.reboot);
    }
    EXPECT_EQ(closed, c.closed) << c.name;
    for (const auto& part : c.must_contain) EXPECT_TRUE(Has(sent, part)) << c.name << ": " << sent;
    // Cases with nothing to look for must send nothing at all, not merely lack some phrase.
    if (c.must_contain.empty()) {
      EXPECT_EQ(sent, "") << c.name;
    }
    // In every case, the password never appears in the output.
    EXPECT_FALSE(Has(sent, "lanternfish")) << c.name;  // the password is never echoed
    // A closed prompt answers nothing more, while one still waiting for a command answers ps.
    EXPECT_EQ(p.Feed("ps\r\n").send.empty(), closed) << c.name;
  }
}

struct PcStep {
  std::string in;
  std::string out;
  bool close;
  bool reboot = false;
};

// Every agent gets challenge 5000000, so each HELLO must be answered with exactly that number.
TEST(SimPcAgent, Table) {
  const Terminal t = Pc();
  // The answer is computed from kDefaultHandshake rather than written out, so it matches whatever
  // those constants are.
  const std::string connect =
      "CONNECT " + std::to_string(*HandshakeAnswer(5000000, kDefaultHandshake));
  const std::vector<std::pair<const char*, std::vector<PcStep>>> cases = {
      {"read a file",
       {{"HELLO", "HELLO 5000000", false},
        {connect, "CONNECTED", false},
        {"TCPREAD orvsrv.log", PcFile(t, "orvsrv.log"), true}}},
      {"line ends tolerated",
       {{"HELLO\r\n", "HELLO 5000000", false},
        {connect + "\r\n", "CONNECTED", false},
        {"TCPREAD ORVAGENT.INI\r\n", PcFile(t, "orvagent.ini"), true}}},
      {"unknown file",
       {{"HELLO", "HELLO 5000000", false},
        {connect, "CONNECTED", false},
        {"TCPREAD ../../etc/passwd", "TCPREAD FAILED: ../../etc/passwd not found\r\n", true}}},
      {"shell ok",
       {{"HELLO", "HELLO 5000000", false},
        {connect, "CONNECTED", false},
        {"TCPSHELL notepad.exe", "SHELLED OK", false}}},
      {"shell failed",
       {{"HELLO", "HELLO 5000000", false},
        {connect, "CONNECTED", false},
        {"TCPSHELL format.com", "SHELL FAILED", false}}},
      {"reboot",
       {{"HELLO", "HELLO 5000000", false},
        {connect, "CONNECTED", false},
        {"TCPREBOOT", "REBOOT OK", true, true}}},
      {"wrong answer", {{"HELLO", "HELLO 5000000", false}, {"CONNECT 1", "", true}}},
      {"request before the handshake", {{"TCPREAD orvsrv.log", "", true}}},
      {"skipping HELLO", {{connect, "", true}}},
      {"unknown request",
       {{"HELLO", "HELLO 5000000", false}, {connect, "CONNECTED", false}, {"TCPFORMAT", "", true}}},
      {"over-long", {{std::string(kMaxLine + 1, 'H'), "", true}}},
  };
  for (const auto& [name, steps] : cases) {
    PcAgent agent(t, kDefaultHandshake, 5000000);
    for (const auto& s : steps) {
      const Reply r = agent.Feed(s.in);
      EXPECT_EQ(r.send, s.out) << name << " <- " << s.in;
      EXPECT_EQ(r.close, s.close) << name << " <- " << s.in;
      EXPECT_EQ(r.reboot, s.reboot) << name << " <- " << s.in;
    }
    // Even the shell cases, which leave the connection open, answer nothing once their one request
    // is served.
    EXPECT_EQ(agent.Feed("HELLO").send, "") << name;  // nothing after the end
  }
}

// An answer computed with the default constants is refused by an agent built with {11, 7, 5}. That
// agent accepts (1000 - 11) / 7 + 5, which is 141 + 5 = 146.
TEST(SimPcAgent, OtherConstantsChangeTheAnswer) {
  const Terminal t = Pc();
  const Handshake k{11, 7, 5};
  PcAgent agent(t, k, 1000);
  agent.Feed("HELLO");
  EXPECT_TRUE(
      agent.Feed("CONNECT " + std::to_string(*HandshakeAnswer(1000, kDefaultHandshake))).close);
  PcAgent again(t, k, 1000);
  again.Feed("HELLO");
  EXPECT_EQ(again.Feed("CONNECT " + std::to_string((1000 - 11) / 7 + 5)).send, "CONNECTED");
}

// The s suffix makes each literal a std::string of its full length, so the embedded NUL separators
// are kept rather than ending the text.
TEST(SimRsh, ParserTable) {
  const struct {
    const char* name;
    std::vector<std::string> feeds;
    RshParser::Status status;
    std::uint16_t port;
    const char* command;
  } cases[] = {
      {"whole", {"0\0root\0root\0version\0"s}, RshParser::Status::kDone, 0, "version"},
      {"byte by byte",
       {"1", "0", "2", "3\0"s, "u\0"s, "v\0"s, "log", "\0"s},
       RshParser::Status::kDone,
       1023,
       "log"},
      {"incomplete", {"0\0root\0root\0vers"s}, RshParser::Status::kMore, 0, ""},
      {"letters in port", {"1x\0"s}, RshParser::Status::kRefused, 0, ""},
      {"empty port", {"\0"s}, RshParser::Status::kRefused, 0, ""},
      {"port too large", {"65536\0"s}, RshParser::Status::kRefused, 0, ""},
      {"port too long", {"000000"s}, RshParser::Status::kRefused, 0, ""},
      {"user too long", {"0\0"s + std::string(65, 'u')}, RshParser::Status::kRefused, 0, ""},
      {"command too long",
       {"0\0a\0b\0"s + std::string(kMaxLine + 1, 'c')},
       RshParser::Status::kRefused,
       0,
       ""},
  };
  // Feeds go in order and only the last status is kept. Port and command are checked only for
  // finished requests, and refused ones must carry a reason.
  for (const auto& c : cases) {
    RshParser p;
    RshParser::Status status = RshParser::Status::kMore;
    for (const auto& f : c.feeds) status = p.Feed(f);
    EXPECT_EQ(status, c.status) << c.name;
    if (status == RshParser::Status::kDone) {
      EXPECT_EQ(p.request().stderr_port, c.port) << c.name;
      EXPECT_EQ(p.request().command, c.command) << c.name;
    }
    if (status == RshParser::Status::kRefused) {
      EXPECT_FALSE(p.error().empty()) << c.name;
    }
  }
}

// Each case compares only the start of the reply; its first byte tells success (NUL) from refusal
// (byte 1).
TEST(SimRsh, AnswerTable) {
  const Terminal t = Kx();
  const std::string regmgr = "regmgr -q [HKEY_LOCAL_MACHINE\\Software\\Orv\\WBT\\Version]";
  // "\0"s and "08:00:01 boot" are separate literals because in "\008" the escape would take the
  // first 0 as an octal digit.
  const struct {
    const char* name;
    std::string command;
    const char* password;
    std::string starts;
    bool reboot;
  } cases[] = {
      {"version", "version", "", "\0Orv terminal agent"s, false},
      {"hwconfig", "hwconfig", "pw", "\0Model: KX-41"s, false},
      {"log open", "log", "",
       "\0"s
       "08:00:01 boot",
       false},
      {"log with password", "password pw log", "pw",
       "\0"s
       "08:00:01 boot",
       false},
      {"log wrong password", "password pW log", "pw", "\1Permission denied.\n", false},
      {"log without password", "log", "pw", "\1Permission denied.\n", false},
      {"regmgr", "password pw " + regmgr, "pw",
       "\0[HKEY_LOCAL_MACHINE\\Software\\Orv\\WBT\\Version]\r\n\"Version\"=\""s + t.sw_version,
       false},
      {"regmgr other key", "regmgr -q [HKEY_LOCAL_MACHINE\\SAM]", "", "\0regmgr: key not found"s,
       false},
      {"reboot", "password pw reboot", "pw", "\0Rebooting"s, true},
      {"reboot refused", "reboot", "pw", "\1Permission denied.\n", false},
      {"anything else", "cat /etc/shadow", "", "\1Command not allowed.\n", false},
      {"password alone", "password pw", "pw", "\1Command not allowed.\n", false},
  };
  for (const auto& c : cases) {
    const Reply r = RshAnswer(t, c.command, c.password);
    EXPECT_EQ(r.send.substr(0, c.starts.size()), c.starts) << c.name << ": " << r.send;
    EXPECT_TRUE(r.close) << c.name;
    // Only the authorised reboot sets the reboot flag.
    EXPECT_EQ(r.reboot, c.reboot) << c.name;
  }
}

}  // namespace
}  // namespace orv::sim
