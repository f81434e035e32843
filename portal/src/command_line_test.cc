/*
 * Tests the command-line parser and the command runner from outside. ParseCommandLine turns an
 * argument list into either a CommandLine or a refusal with an error text. The table tests check
 * which command each form selects, the name it carries, and which refusals give a reason rather
 * than an empty error. RunLine parses a line and then calls RunCommand with a CommandIo whose
 * password callback pops scripted answers from a deque, so user commands run without a terminal.
 * The user test runs its steps in order against one temporary users file, so each step sees what
 * the steps before it left behind.
 */
#include "orv/portal/command_line.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "orv/portal/terminal_keys.h"
#include "orv/testsupport/temp_store.h"

namespace orv::portal {
namespace {

// Short name for ParseCommandLine, so the tables can pass braced argument lists.
CommandLineParse Parse(const std::vector<std::string_view>& args) { return ParseCommandLine(args); }

TEST(CommandLineTest, CommandsAndRefusals) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<Command> command;  // nullopt: refused
    std::string name;                // the command's name, or a part of the refusal
  };
  // The cases also fix the parse order. "-h --port x" gives help because help ends the parse, but
  // "--port x --help" is refused because the bad value is met first. A lower-case terminal key
  // comes back upper-cased in name, and keys one character short or long are refused with the
  // usage text alone.
  const Case cases[] = {
      {{}, Command::kServe, ""},
      {{"--help"}, Command::kHelp, ""},
      {{"-h", "--port", "x"}, Command::kHelp, ""},  // help ends the parse
      {{"user", "list"}, Command::kUserList, ""},
      {{"user", "add", "alice"}, Command::kUserAdd, "alice"},
      {{"user", "--role", "terminal", "add", "alice"}, Command::kUserAdd, "alice"},
      {{"--users", "u", "user", "del", "bob"}, Command::kUserDel, "bob"},
      {{"terminal", "list"}, Command::kTerminalList, ""},
      {{"terminal", "approve", "0080641a2b3c"}, Command::kTerminalApprove, "0080641A2B3C"},
      {{"terminal", "revoke", "0080641A2B3C"}, Command::kTerminalRevoke, "0080641A2B3C"},
      // Bad forms: the usage text alone.
      {{"user"}, std::nullopt, ""},
      {{"user", "add"}, std::nullopt, ""},
      {{"user", "list", "x"}, std::nullopt, ""},
      {{"user", "add", "a", "b"}, std::nullopt, ""},
      {{"user", "rename", "a"}, std::nullopt, ""},
      {{"terminal"}, std::nullopt, ""},
      {{"terminal", "list", "0080641A2B3C"}, std::nullopt, ""},
      {{"terminal", "approve"}, std::nullopt, ""},
      {{"terminal", "approve", "0080641A2B3"}, std::nullopt, ""},
      {{"terminal", "approve", "..\\x"}, std::nullopt, ""},
      {{"terminal", "revoke", "0080641A2B3CD"}, std::nullopt, ""},
      {{"terminal", "forget", "0080641A2B3C"}, std::nullopt, ""},
      {{"serve"}, std::nullopt, ""},
      // Bad options: a reason, then the usage text.
      {{"--port"}, std::nullopt, "--port needs a value"},
      {{"user", "list", "--users"}, std::nullopt, "--users needs a value"},
      {{"--port", "65536"}, std::nullopt, "bad port 65536"},
      {{"--port", "-1"}, std::nullopt, "bad port -1"},
      {{"--port", "80x"}, std::nullopt, "bad port 80x"},
      {{"--port", ""}, std::nullopt, "bad port"},
      {{"--port", "x", "--help"}, std::nullopt, "bad port x"},
      {{"--soap-prefix", "Portal"}, std::nullopt, "bad SOAP prefix Portal"},
      {{"--soap-prefix", "/a/../b"}, std::nullopt, "bad SOAP prefix"},
      {{"--log-level", "trace"}, std::nullopt, "bad log level trace"},
      {{"--verbose"}, std::nullopt, "unknown option --verbose"},
      {{"user", "add", "-x"}, std::nullopt, "unknown option -x"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The joined arguments serve only to label failure messages.
    for (const auto a : c.args) shown.append(a).append(" ");
    const auto p = Parse(c.args);
    // ASSERT leaves the test at the first case whose accept or refuse outcome is wrong, so the
    // checks below never dereference an empty line.
    ASSERT_EQ(p.line.has_value(), c.command.has_value()) << shown << p.error;
    if (p.line) {
      EXPECT_EQ(p.line->command, *c.command) << shown;
      EXPECT_EQ(p.line->name, c.name) << shown;
      EXPECT_TRUE(p.error.empty()) << shown;
    } else if (c.name.empty()) {
      EXPECT_EQ(p.error, "") << shown;
    } else {
      // Otherwise the error only has to contain the expected text, so an empty port value matches
      // "bad port" whatever follows it.
      EXPECT_NE(p.error.find(c.name), std::string::npos) << shown << ": " << p.error;
    }
  }
}

// Checks that each option lands in its own field, that repeated --soap-prefix values collect in
// order, and that both ends of the port range, 0 and 65535, are accepted.
TEST(CommandLineTest, EveryOption) {
  const auto p =
      Parse({"--config",      "c.conf",  "--users",           "u",       "--address",     "0.0.0.0",
             "--port",        "0",       "--port-file",       "pf",      "--soap-prefix", "/A",
             "--soap-prefix", "/b/c",    "--console-version", "1.2.3.0", "--log-level",   "warning",
             "--role",        "terminal"});
  ASSERT_TRUE(p.line) << p.error;
  const CommandLine& l = *p.line;
  EXPECT_EQ(l.command, Command::kServe);
  EXPECT_EQ(l.config_path, "c.conf");
  EXPECT_TRUE(l.config_given);
  EXPECT_EQ(l.users, "u");
  EXPECT_EQ(l.address, "0.0.0.0");
  EXPECT_EQ(l.port, 0);
  EXPECT_EQ(l.port_file, "pf");
  EXPECT_EQ(l.soap_prefixes, (std::vector<std::string>{"/A", "/b/c"}));
  EXPECT_EQ(l.console_version, "1.2.3.0");
  EXPECT_EQ(l.log_level, LogLevel::kWarning);
  EXPECT_EQ(l.role, "terminal");

  // With no arguments the line keeps the defaults: the default config path, config_given false, no
  // optional setting, no SOAP prefix, and role "admin".
  const auto none = Parse({});
  ASSERT_TRUE(none.line);
  EXPECT_EQ(none.line->config_path, kDefaultConfigPath);
  EXPECT_FALSE(none.line->config_given);
  EXPECT_FALSE(none.line->users || none.line->address || none.line->port || none.line->port_file ||
               none.line->console_version || none.line->log_level);
  EXPECT_TRUE(none.line->soap_prefixes.empty());
  EXPECT_EQ(none.line->role, "admin");

  // Each of the four accepted level words maps to its own LogLevel; any other word, such as
  // "trace" above, is refused.
  for (const auto& [text, level] : {std::pair{"error", LogLevel::kError},
                                    {"warning", LogLevel::kWarning},
                                    {"info", LogLevel::kInfo},
                                    {"debug", LogLevel::kDebug}}) {
    EXPECT_EQ(Parse({"--log-level", text}).line->log_level, level) << text;
  }
  EXPECT_EQ(Parse({"--port", "65535"}).line->port, 65535);
}

// Runs a parsed command line with scripted passwords.
struct Run {
  // -1 marks a line the parser refused, so RunCommand never ran for it.
  int code = -1;
  std::string out, err;
};
// Parses and runs one command line. The password callback ignores its prompt and hands out the
// scripted answers in order. Once the script runs out it returns nullopt, the same as a scripted
// nullopt, which stands for no input.
Run RunLine(const std::vector<std::string_view>& args, std::deque<std::optional<std::string>> pw,
            bool confirm = false) {
  const auto p = ParseCommandLine(args);
  // A refusal comes back as error text prefixed "refused: ", so a failing step prints the parser's
  // reason.
  if (!p.line) return {-1, "", "refused: " + p.error};
  std::ostringstream out, err;
  CommandIo io{out, err,
               [&pw](const char*) {
                 std::optional<std::string> next;
                 if (!pw.empty()) {
                   next = pw.front();
                   pw.pop_front();
                 }
                 return next;
               },
               confirm};
  Run r;
  r.code = RunCommand(*p.line, io);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// Drives user add, list and del through RunLine against a users file in a temporary directory and
// checks exit code, output and error text at each step.
TEST(CommandLineTest, UserCommandKeepsTheUsersFile) {
  testsupport::TempDir dir;
  const std::string conf = (dir.path() / "dockportal.conf").string();
  const std::string users = (dir.path() / "users").string();
  // The config holds only a comment, so it reads without error and changes no setting.
  std::ofstream(conf) << "# defaults\n";
  const std::string_view c = conf;
  const std::string_view u = users;
  const std::string kPassword = "correct horse";
  struct Step {
    std::vector<std::string_view> args;
    std::deque<std::optional<std::string>> passwords;
    bool confirm;
    int code;
    const char* out;  // all of standard output
    const char* err;  // a part of standard error
  };
  // The steps depend on their order. Code 2 marks refused input (short or unconfirmed password, a
  // name shaped like a terminal key, bad characters, an unknown role). Code 1 marks deleting a
  // user that does not exist, and 0 marks success. Adding an existing name again reports "updated"
  // and changes its role instead of adding a second entry.
  const Step steps[] = {
      {{"user", "add", "alice"}, {kPassword}, false, 0, "", "added alice"},
      {{"user", "list"}, {}, false, 0, "alice admin\n", ""},
      {{"user", "add", "alice", "--role", "terminal"},
       {kPassword, kPassword},
       true,
       0,
       "",
       "updated alice"},
      {{"user", "list"}, {}, false, 0, "alice terminal\n", ""},
      {{"user", "add", "bob"}, {"short"}, false, 2, "", "at least 8 characters"},
      {{"user", "add", "bob"}, {kPassword, "other password"}, true, 2, "", "passwords differ"},
      {{"user", "add", "bob"}, {kPassword, std::nullopt}, true, 2, "", "passwords differ"},
      {{"user", "add", "bob"}, {std::nullopt}, false, 2, "", "no password given"},
      {{"user", "add", "00806400AAAA"}, {kPassword}, false, 2, "", "may not be a terminal key"},
      {{"user", "add", "bad:name"}, {kPassword}, false, 2, "", "user names take"},
      {{"user", "add", "carol", "--role", "root"}, {kPassword}, false, 2, "", "role must be"},
      {{"user", "del", "nobody"}, {}, false, 1, "", "no user nobody"},
      {{"user", "list"}, {}, false, 0, "alice terminal\n", ""},
      {{"user", "del", "alice"}, {}, false, 0, "", ""},
      {{"user", "list"}, {}, false, 0, "", ""},
  };
  for (const auto& s : steps) {
    auto args = s.args;
    // Every step gets --config and --users appended after its own words, which also shows that
    // options may follow the command.
    args.insert(args.end(), {"--config", c, "--users", u});
    const auto r = RunLine(args, s.passwords, s.confirm);
    // Labels a step by its subcommand and its last word.
    const std::string shown = std::string(s.args[1]) + " " + std::string(s.args.back());
    EXPECT_EQ(r.code, s.code) << shown << ": " << r.err;
    EXPECT_EQ(r.out, s.out) << shown;
    EXPECT_NE(r.err.find(s.err), std::string::npos) << shown << ": " << r.err;
    // For every step, successful or not, the password must appear neither in standard error nor in
    // the users file.
    EXPECT_EQ(r.err.find(kPassword), std::string::npos) << shown;
    std::ifstream in(users);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file.find(kPassword), std::string::npos) << shown;
  }

  // A configuration that cannot be read is a usage error, before any change.
  const auto missing =
      RunLine({"user", "del", "x", "--config", "/nonexistent/dockportal.conf"}, {});
  // A missing configuration ends with code 2 before the users file is touched.
  EXPECT_EQ(missing.code, 2);
  // rfind starting at 0 only matches at the front, so this checks that the error begins with the
  // program prefix.
  EXPECT_EQ(missing.err.rfind("dockportal: ", 0), 0U) << missing.err;
}

// Runs terminal list, approve and revoke against the store TempStore sets up for this test, with
// one key enrolled beforehand.
TEST(CommandLineTest, TerminalCommandApprovesAndRevokes) {
  testsupport::TempStore store;
  const std::string key = "0080641A2B3C";
  // Enrolling first gives list something to show and approve something to approve.
  ASSERT_EQ(EnrollTerminal(key).status, EnrollStatus::kEnrolled);
  struct Step {
    std::vector<std::string_view> args;
    int code;
    const char* out;  // a part of standard output
    const char* err;  // a part of standard error
  };
  // Approve and revoke accept the key in lower case. A second revoke of the same key fails with
  // code 1 because the key is no longer enrolled.
  const Step steps[] = {
      {{"terminal", "list"}, 0, "0080641A2B3C enrolled ", ""},
      {{"terminal", "approve", "0080641a2b3c"}, 0, "", "approved one new enrollment of "},
      {{"terminal", "list"}, 0, " UTC, new enrollment approved\n", ""},
      {{"terminal", "revoke", "0080641a2b3c"}, 0, "", "revoked 0080641A2B3C"},
      {{"terminal", "revoke", "0080641A2B3C"}, 1, "", "0080641A2B3C is not enrolled"},
  };
  for (const auto& s : steps) {
    const auto r = RunLine(s.args, {});
    EXPECT_EQ(r.code, s.code) << s.args[1] << ": " << r.err;
    EXPECT_NE(r.out.find(s.out), std::string::npos) << s.args[1] << ": " << r.out;
    EXPECT_NE(r.err.find(s.err), std::string::npos) << s.args[1] << ": " << r.err;
  }
  // After the revoke, list no longer shows the key as enrolled.
  EXPECT_EQ(RunLine({"terminal", "list"}, {}).out.find("0080641A2B3C enrolled"), std::string::npos);
}

}  // namespace
}  // namespace orv::portal
