/*
 * Tests command-line parsing and dispatch: a table of argument texts checked for the chosen
 * action, caption, command, address and port, then the error and edge cases of value switches,
 * very long inputs, the console switch and the environment password.
 */
#include "orv/diag/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace orv::diag {
namespace {

// Expected results for one argument text; address and port are compared with the parsed parameters
// as text.
struct DispatchCase {
  const char* args;
  Action action;
  const char* caption;
  const char* command;
  const char* address;
  const char* port;
};

class DispatchTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTest, ChoosesActionCaptionAndCommand) {
  const DispatchCase& c = GetParam();
  // Every dispatch case must parse without error, even those that choose no action.
  const ParsedCommandLine parsed = GetCommandLine(c.args);
  EXPECT_FALSE(parsed.error.has_value());
  const Dispatch d = ChooseAction(parsed.params);
  EXPECT_EQ(d.action, c.action);
  EXPECT_EQ(d.caption, c.caption);
  EXPECT_EQ(d.command, c.command);
  EXPECT_EQ(parsed.params.target_address, c.address);
  EXPECT_EQ(parsed.params.agent_port, c.port);
}

// In "/PING /KXDIAG" ping wins the action but /KXDIAG still sets its port. In "/KXDIAG /PCLOG"
// ChooseAction tests agent_diagnostic before pc_log, while GetCommandLine reaches /PCLOG after
// /KXDIAG, so the diagnostic action runs with the port that /PCLOG set. Lowercase "/ping" is never
// found, so only the address is parsed.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchTest,
    ::testing::Values(
        // Switch order does not matter.
        DispatchCase{"/IP 10.1.2.3 /PING", Action::kPing, "Pinging 10.1.2.3", "", "10.1.2.3", ""},
        DispatchCase{"/PING /IP 10.1.2.3", Action::kPing, "Pinging 10.1.2.3", "", "10.1.2.3", ""},
        // Switches are case-sensitive.
        DispatchCase{"/ping /IP 10.1.2.3", Action::kNone, "", "", "10.1.2.3", ""},
        // The first action of the table wins.
        DispatchCase{"/PING /KXDIAG /IP 10.1.2.3", Action::kPing, "Pinging 10.1.2.3", "",
                     "10.1.2.3", "5998"},
        // Two spaces: the address keeps one of them.
        DispatchCase{"/IP 10.1.2.3  /PING", Action::kPing, "Pinging 10.1.2.3 ", "", "10.1.2.3 ",
                     ""},
        // The last port-setting switch in table order sets the port.
        DispatchCase{"/KXDIAG /PCLOG /IP 10.1.2.3", Action::kAgentDiagnostic,
                     "Diagnostic information for 10.1.2.3", "", "10.1.2.3", "5999"},
        DispatchCase{"/KXREGDUMP /IP 10.1.2.3", Action::kRegistryDump,
                     "Registry information for 10.1.2.3", "regdump", "10.1.2.3", "5999"},
        DispatchCase{"/IP 10.1.2.3 /KXPS", Action::kProcessList, "Running Processes for 10.1.2.3",
                     "ps", "10.1.2.3", "5999"},
        // PC log captions by file name, compared in upper case.
        DispatchCase{"/PCLOG /IP 10.1.2.3 /FILE orvsrv.log", Action::kPcLog,
                     "Diagnostic information for 10.1.2.3", "TCPREAD orvsrv.log", "10.1.2.3",
                     "5999"},
        DispatchCase{"/PCLOG /IP 10.1.2.3 /FILE Update.Log", Action::kPcLog,
                     "Software Update Log for 10.1.2.3", "TCPREAD Update.Log", "10.1.2.3", "5999"},
        DispatchCase{"/PCLOG /IP 10.1.2.3 /FILE a.txt", Action::kPcLog,
                     "Getting a.txt from 10.1.2.3", "TCPREAD a.txt", "10.1.2.3", "5999"},
        DispatchCase{"/PCREBOOT /IP 10.1.2.3 /SILENT", Action::kPcReboot, "Rebooting 10.1.2.3",
                     "TCPREBOOT", "10.1.2.3", "5999"},
        DispatchCase{"/PCSHELL /IP 10.1.2.3 /FILE run.bat", Action::kPcShell,
                     "Running run.bat on 10.1.2.3", "TCPSHELL run.bat", "10.1.2.3", "5999"},
        // Password prefix.
        DispatchCase{"/DOTNETLOG /IP 10.1.2.3 /PASSWORD secret", Action::kLog,
                     "Diagnostic information for 10.1.2.3", "password secret log", "10.1.2.3", ""},
        DispatchCase{"/DOTNETLOG /IP 10.1.2.3", Action::kLog, "Diagnostic information for 10.1.2.3",
                     " log", "10.1.2.3", ""},
        DispatchCase{"/DOTNETVERSION /IP 10.1.2.3", Action::kVersion,
                     "Version information for 10.1.2.3", "version", "10.1.2.3", ""},
        DispatchCase{"/DOTNETHWCONFIG /IP 10.1.2.3", Action::kHardwareConfig,
                     "Hardware information for 10.1.2.3", "hwconfig", "10.1.2.3", ""},
        DispatchCase{"/DOTNETORVVERINFO /IP 10.1.2.3 /PASSWORD pw", Action::kSoftwareInfo,
                     "Software Package information for 10.1.2.3",
                     "password pw regmgr -q [HKEY_LOCAL_MACHINE\\Software\\Orv\\WBT\\Version]",
                     "10.1.2.3", ""},
        DispatchCase{"/DOTNETREBOOT /IP 10.1.2.3 /PASSWORD pw /SILENT", Action::kRshReboot,
                     "Rebooting 10.1.2.3", "password pw reboot", "10.1.2.3", ""},
        // No /IP: the captions end with their text.
        DispatchCase{"/PING", Action::kPing, "Pinging ", "", "", ""},
        DispatchCase{"", Action::kNone, "", "", "", ""},
        DispatchCase{"hello world", Action::kNone, "", "", "", ""}),
    [](const auto& p) { return "Case" + std::to_string(p.index); });

// In "/IP /PING" the value of /IP would start at the "/" of /PING, so ValueAfter returns nullopt:
// error 5.
TEST(GetCommandLineTest, ValueSwitchFollowedBySlashIsErrorFiveAfterEarlierFlags) {
  const ParsedCommandLine parsed = GetCommandLine("/IP /PING");
  ASSERT_TRUE(parsed.error.has_value());
  EXPECT_EQ(parsed.error->number, 5);
  EXPECT_EQ(CommandLineErrorLine(*parsed.error),
            "GetCommandLine_Error: #5 Invalid procedure call or argument");
  // "/PING" comes before "/IP" in the table, so it was set before the error.
  EXPECT_TRUE(parsed.params.ping);
  // /IP failed, so the address stays empty.
  EXPECT_EQ(parsed.params.target_address, "");
  EXPECT_EQ(ChooseAction(parsed.params).action, Action::kPing);
}

TEST(GetCommandLineTest, ErrorStopsParsingOfLaterSwitches) {
  // /PASSWORD is followed directly by "/KXDIAG" and fails; /KXDIAG and /SILENT come after
  // /PASSWORD in the table, so they are never reached.
  const ParsedCommandLine parsed = GetCommandLine("/PASSWORD /KXDIAG /IP 1.2.3.4 /SILENT");
  ASSERT_TRUE(parsed.error.has_value());
  EXPECT_EQ(parsed.params.target_address, "1.2.3.4");  // "/IP" precedes "/PASSWORD"
  EXPECT_FALSE(parsed.params.agent_diagnostic);
  EXPECT_FALSE(parsed.params.silent);
}

TEST(GetCommandLineTest, ValueAtTheEndAndEmptyValues) {
  // "/IP" at the end and "/IPx" both start at the end of the text; "/IP  /X" has a zero-length
  // value, since the blank before the slash is dropped.
  EXPECT_EQ(GetCommandLine("/PING /IP").params.target_address, "");
  EXPECT_EQ(GetCommandLine("/PING /IPx").params.target_address, "");
  EXPECT_EQ(GetCommandLine("/PING /IP  /X").params.target_address, "");
  // No later slash: the rest of the text, blanks included.
  EXPECT_EQ(GetCommandLine("/PING /IP a b c").params.target_address, "a b c");
  EXPECT_EQ(GetCommandLine("/PCLOG /FILE x.log").params.file_name, "x.log");
}

TEST(GetCommandLineTest, ConsoleSwitchIsSeenEvenAfterAParseError) {
  // The console switch is read before the loop that the error stops.
  const ParsedCommandLine parsed = GetCommandLine("/IP /PING /CONSOLE");
  EXPECT_TRUE(parsed.error.has_value());
  EXPECT_TRUE(parsed.params.console);
  // Lowercase "/console" is not found by the case-sensitive search.
  EXPECT_FALSE(GetCommandLine("/PING /console").params.console);
}

TEST(GetCommandLineTest, VeryLongCommandLinesParseWithoutLimit) {
  // Switch names are found by substring search anywhere, so 100000 leading characters change
  // nothing.
  std::string filler(100000, 'x');
  const ParsedCommandLine a = GetCommandLine(filler + " /PING /IP 10.0.0.1");
  EXPECT_FALSE(a.error.has_value());
  EXPECT_TRUE(a.params.ping);
  EXPECT_EQ(a.params.target_address, "10.0.0.1");
  std::string slashes(100000, '/');
  // The first character after "/IP " is a slash: error 5 at once.
  const ParsedCommandLine b = GetCommandLine("/IP " + slashes);
  ASSERT_TRUE(b.error.has_value());
  const ParsedCommandLine c = GetCommandLine("/PING /IP " + filler);
  // Without a later slash the value runs to the end, at full length.
  EXPECT_EQ(c.params.target_address.size(), filler.size());
}

struct EnvPasswordCase {
  const char* args;
  std::optional<std::string> env;
  const char* command;  // the remote-shell command that results
};

class EnvironmentPasswordTest : public ::testing::TestWithParam<EnvPasswordCase> {};

TEST_P(EnvironmentPasswordTest, SetsThePasswordPrefixUnlessTheCommandLineHasOne) {
  const EnvPasswordCase& c = GetParam();
  ParsedCommandLine parsed = GetCommandLine(c.args);
  ApplyEnvironmentPassword(c.args, c.env, &parsed.params);
  // Only the command is checked, since the password reaches the action only through it.
  EXPECT_EQ(ChooseAction(parsed.params).command, c.command);
}

// The environment value is used whole, slashes and blanks included; the command-line check is a
// plain search for "/PASSWORD" in the raw text, so "/PASSWORD cli" wins over "env".
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentPasswordTest,
    ::testing::Values(
        // A slash no longer cuts the password: it never passes the switch parser.
        EnvPasswordCase{"/DOTNETLOG /IP 10.1.2.3", "se/cret", "password se/cret log"},
        EnvPasswordCase{"/DOTNETREBOOT /IP 10.1.2.3 /SILENT", "a/b c/", "password a/b c/ reboot"},
        EnvPasswordCase{"/DOTNETORVVERINFO /IP 10.1.2.3", "pw",
                        "password pw regmgr -q [HKEY_LOCAL_MACHINE\\Software\\Orv\\WBT\\Version]"},
        // The command line wins, for scripts.
        EnvPasswordCase{"/DOTNETLOG /IP 10.1.2.3 /PASSWORD cli", "env", "password cli log"},
        // Empty or missing: no password.
        EnvPasswordCase{"/DOTNETLOG /IP 10.1.2.3", "", " log"},
        EnvPasswordCase{"/DOTNETLOG /IP 10.1.2.3", std::nullopt, " log"}),
    [](const auto& p) { return "Case" + std::to_string(p.index); });

TEST(EnvironmentPasswordTest, TakingThePasswordRemovesItFromTheEnvironment) {
  ::setenv(std::string(kPasswordVariable).c_str(), "x/y z", 1);
  // The first take returns the value and removes it, so getenv then returns null and a second take
  // returns nullopt.
  EXPECT_EQ(TakeEnvironmentPassword(), std::optional<std::string>("x/y z"));
  EXPECT_EQ(std::getenv(std::string(kPasswordVariable).c_str()), nullptr);
  EXPECT_EQ(TakeEnvironmentPassword(), std::nullopt);
}

TEST(JoinArgumentsTest, JoinsWithSingleSpaces) {
  // An empty vector gives an empty text; otherwise single blanks with none at either end.
  EXPECT_EQ(JoinArguments({}), "");
  EXPECT_EQ(JoinArguments({"/PING", "/IP", "10.1.2.3"}), "/PING /IP 10.1.2.3");
}

}  // namespace
}  // namespace orv::diag
