#pragma once

// The diagnostic tool's command line: the switches the console builds, and
// the action the dispatcher chooses from them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv/diag/runtime_error.h"

namespace orv::diag {

inline constexpr std::string_view kPortReport = "5998";
inline constexpr std::string_view kPortPrompt = "5999";
// Our own switch: run without a window, the window's text on standard output.
inline constexpr std::string_view kConsoleSwitch = "/CONSOLE";

struct RunParams {
  std::string target_address;
  std::string agent_port;       // "5998", "5999" or empty
  std::string password_prefix;  // "password <value>" or empty
  std::string file_name;
  bool ping = false;
  bool agent_diagnostic = false;
  bool registry_dump = false;
  bool process_list = false;
  bool version = false;
  bool hardware_config = false;
  bool log = false;
  bool software_info = false;
  bool rsh_reboot = false;
  bool pc_log = false;
  bool pc_reboot = false;
  bool pc_shell = false;
  bool pc_agent = false;
  bool silent = false;
  bool console = false;
  friend bool operator==(const RunParams&, const RunParams&) = default;
};

struct ParsedCommandLine {
  RunParams params;
  std::optional<RuntimeError> error;  // parsing stopped here; earlier switches stay set
};

// Parses the argument text (everything after the program name). Switches are
// found by case-sensitive substring search in table order. Positions are not
// limited: a command line of any length is parsed the same way.
ParsedCommandLine GetCommandLine(std::string_view args);

// The argument text from argv[1..]: the arguments joined by single spaces.
std::string JoinArguments(const std::vector<std::string>& args);

// The console hands the remote-shell password over in this environment
// variable, never on the command line (which every local user can read).
inline constexpr std::string_view kPasswordVariable = "FATHOM_PASSWORD";

// Reads the password variable and removes it from the environment, so that
// no program started later inherits it. Call before any thread starts.
std::optional<std::string> TakeEnvironmentPassword();

// Without a "/PASSWORD" switch in `args`, a non-empty password from the
// environment sets the password prefix: the whole value, "/" included.
void ApplyEnvironmentPassword(std::string_view args, const std::optional<std::string>& env_password,
                              RunParams* params);

// "GetCommandLine_Error: #<number> <description>".
std::string CommandLineErrorLine(const RuntimeError& error);

enum class Action {
  kNone,
  kPing,
  kAgentDiagnostic,
  kRegistryDump,
  kProcessList,
  kVersion,
  kHardwareConfig,
  kLog,
  kSoftwareInfo,
  kRshReboot,
  kPcLog,
  kPcReboot,
  kPcShell,
};

enum class Route { kNone, kPing, kTerminalAgent, kRemoteShellQuery, kRemoteShellReboot, kPcAgent };

struct Dispatch {
  Action action = Action::kNone;
  Route route = Route::kNone;
  std::string caption;
  // The remote-shell command words, or the PC agent's request.
  std::string command;
};

// The first action of the action table whose flag is set.
Dispatch ChooseAction(const RunParams& params);

// The PC agent's request for the action: "TCPREAD <file>", "TCPREBOOT",
// "TCPSHELL <file>"; empty for other actions.
std::string PcRequest(Action action, const RunParams& params);

}  // namespace orv::diag
