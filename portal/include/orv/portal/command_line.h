#pragma once

// The dockportal command line: a pure parse of the arguments, and the
// "user" and "terminal" commands, which write to the streams they are given.
// main() only wires standard streams, signals and the server to these.

#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv/portal/config.h"
#include "orv/portal/log.h"

namespace orv::portal {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a file or the store refused or failed
inline constexpr int kExitUsage = 2;   // bad command line or input

inline constexpr std::string_view kDefaultConfigPath = "/etc/orv/dockportal.conf";

enum class Command {
  kServe,
  kHelp,
  kUserAdd,
  kUserDel,
  kUserList,
  kTerminalList,
  kTerminalApprove,
  kTerminalRevoke,
};

struct CommandLine {
  Command command = Command::kServe;
  // The user name of "user add|del", or the upper-case terminal key of
  // "terminal approve|revoke"; empty otherwise.
  std::string name;
  std::string config_path = std::string(kDefaultConfigPath);
  bool config_given = false;
  std::optional<std::string> users, address, console_version, port_file;
  std::optional<int> port;
  std::vector<std::string> soap_prefixes;
  std::optional<LogLevel> log_level;
  std::string role = "admin";  // checked by "user add"
};

struct CommandLineParse {
  std::optional<CommandLine> line;
  // Why the line was refused, without the program name; empty when only
  // the usage text applies.
  std::string error;
};

// `args` are the arguments after the program name. Options may stand
// anywhere; "--help" ends the parse.
CommandLineParse ParseCommandLine(std::span<const std::string_view> args);

std::string_view UsageText();

// The configuration the command line selects: the configuration file (a
// missing default file is fine), then the options over it.
bool LoadCommandLineConfig(const CommandLine& line, Config* config, std::string* error);
// The same for serving, where also the enrollment secret must be usable.
bool LoadServeConfig(const CommandLine& line, Config* config, std::string* error);

// Reads one password; nullopt at the end of input.
using PasswordReader = std::function<std::optional<std::string>(const char* prompt)>;

// A line of standard input; on a terminal (`tty`) after a prompt on
// standard error and without echo.
std::optional<std::string> ReadStandardInputPassword(bool tty, const char* prompt);

struct CommandIo {
  std::ostream& out;
  std::ostream& err;
  PasswordReader read_password;
  bool confirm_password = false;  // typed on a terminal: asked twice
};

// Runs a "user" or "terminal" command; the exit code.
int RunCommand(const CommandLine& line, CommandIo& io);

}  // namespace orv::portal
