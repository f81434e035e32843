/*
 * Turns the tool's command-line text into run parameters and then into one action with its caption
 * and command. GetCommandLine searches the text once for each switch in table order, setting
 * flags, values and the agent port; ChooseAction then picks the first set flag in its own fixed
 * order, and PcRequest builds the request for the PC routes. A password can also come from an
 * environment variable, taken once by TakeEnvironmentPassword and applied by
 * ApplyEnvironmentPassword unless the text holds "/PASSWORD".
 */
#include "orv/diag/command_line.h"

#include "orv/base/text.h"

#include <cctype>
#include <cstdlib>

namespace orv::diag {
namespace {

enum class Switch {
  kPing,
  kIp,
  kPassword,
  kKxDiag,
  kKxRegDump,
  kKxPs,
  kDotNetVersion,
  kDotNetHwConfig,
  kDotNetLog,
  kDotNetVerInfo,
  kDotNetReboot,
  kSilent,
  kPcLog,
  kFile,
  kPcReboot,
  kPcShell,
};

struct SwitchEntry {
  std::string_view name;
  Switch id;
};

// Table order is the order of evaluation: it decides which port wins.
constexpr SwitchEntry kSwitches[] = {
    {"/PING", Switch::kPing},
    {"/IP", Switch::kIp},
    {"/PASSWORD", Switch::kPassword},
    {"/KXDIAG", Switch::kKxDiag},
    {"/KXREGDUMP", Switch::kKxRegDump},
    {"/KXPS", Switch::kKxPs},
    {"/DOTNETVERSION", Switch::kDotNetVersion},
    {"/DOTNETHWCONFIG", Switch::kDotNetHwConfig},
    {"/DOTNETLOG", Switch::kDotNetLog},
    {"/DOTNETORVVERINFO", Switch::kDotNetVerInfo},
    {"/DOTNETREBOOT", Switch::kDotNetReboot},
    {"/SILENT", Switch::kSilent},
    {"/PCLOG", Switch::kPcLog},
    {"/FILE", Switch::kFile},
    {"/PCREBOOT", Switch::kPcReboot},
    {"/PCSHELL", Switch::kPcShell},
};

// The value after a switch found at `pos`: from the second character after
// the switch name up to the character before the next "/". A value switch
// followed directly by "/" gives a negative length: error 5.
std::optional<std::string> ValueAfter(std::string_view args, std::size_t pos,
                                      std::string_view name) {
  // Skips the switch name and one more character, normally the blank after it.
  const std::size_t start = pos + name.size() + 1;
  // A switch at the very end, or followed by a single character, gives an empty value, as "/IPx"
  // does.
  if (start >= args.size()) return std::string();
  const std::size_t slash = args.find('/', start);
  // Without a later "/", the value runs to the end, blanks included: "/IP a b c" gives "a b c".
  if (slash == std::string_view::npos) return std::string(args.substr(start));
  if (slash < start + 1) return std::nullopt;
  return std::string(args.substr(start, slash - 1 - start));
}

std::string Upper(std::string_view text) { return base::AsciiUppered(text); }

}  // namespace

ParsedCommandLine GetCommandLine(std::string_view args) {
  ParsedCommandLine result;
  RunParams& p = result.params;
  // Searched before the loop, so console mode holds even when a parse error stops the loop; the
  // search is case-sensitive.
  p.console = args.find(kConsoleSwitch) != std::string_view::npos;
  for (const SwitchEntry& entry : kSwitches) {
    // Only the first occurrence counts, found as a plain substring anywhere in the text; a
    // repeated switch is ignored.
    const std::size_t pos = args.find(entry.name);
    if (pos == std::string_view::npos) continue;
    std::optional<std::string> value;
    // Only these three take a value; a failing value ends parsing with error 5, keeping whatever
    // earlier table entries already set.
    if (entry.id == Switch::kIp || entry.id == Switch::kPassword || entry.id == Switch::kFile) {
      value = ValueAfter(args, pos, entry.name);
      if (!value) {
        result.error = InvalidCallError();
        return result;
      }
    }
    switch (entry.id) {
      case Switch::kPing:
        p.ping = true;
        break;
      case Switch::kIp:
        p.target_address = *value;
        break;
      case Switch::kPassword:
        p.password_prefix = "password " + *value;
        break;
      case Switch::kKxDiag:
        p.agent_diagnostic = true;
        // Port-setting switches overwrite each other, so the last one in table order sets the port
        // even when ChooseAction picks another action.
        p.agent_port = kPortReport;
        break;
      case Switch::kKxRegDump:
        p.registry_dump = true;
        p.agent_port = kPortPrompt;
        break;
      case Switch::kKxPs:
        p.process_list = true;
        p.agent_port = kPortPrompt;
        break;
      case Switch::kDotNetVersion:
        p.version = true;
        break;
      case Switch::kDotNetHwConfig:
        p.hardware_config = true;
        break;
      case Switch::kDotNetLog:
        p.log = true;
        break;
      case Switch::kDotNetVerInfo:
        p.software_info = true;
        break;
      case Switch::kDotNetReboot:
        p.rsh_reboot = true;
        break;
      case Switch::kSilent:
        p.silent = true;
        break;
      case Switch::kPcLog:
        p.pc_log = true;
        p.pc_agent = true;
        p.agent_port = kPortPrompt;
        break;
      case Switch::kFile:
        p.file_name = *value;
        break;
      case Switch::kPcReboot:
        p.pc_reboot = true;
        p.pc_agent = true;
        p.agent_port = kPortPrompt;
        break;
      case Switch::kPcShell:
        p.pc_shell = true;
        p.pc_agent = true;
        p.agent_port = kPortPrompt;
        break;
    }
  }
  return result;
}

// One blank between arguments and no quoting, so an argument holding blanks reads as several words
// afterwards.
std::string JoinArguments(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i];
  }
  return out;
}

std::optional<std::string> TakeEnvironmentPassword() {
  const std::string name(kPasswordVariable);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied before unsetenv, which may invalidate the pointer getenv returned; after removal,
  // processes started later do not inherit the variable and a second call returns nullopt.
  std::string password(value);
  ::unsetenv(name.c_str());
  return password;
}

void ApplyEnvironmentPassword(std::string_view args, const std::optional<std::string>& env_password,
                              RunParams* params) {
  // An empty variable counts as no password.
  if (!env_password || env_password->empty()) return;
  // A password on the command line still wins, for scripts.
  if (args.find("/PASSWORD") != std::string_view::npos) return;
  params->password_prefix = "password " + *env_password;
}

// E.g. error 5 gives "GetCommandLine_Error: #5 Invalid procedure call or argument".
std::string CommandLineErrorLine(const RuntimeError& error) {
  return "GetCommandLine_Error: #" + std::to_string(error.number) + " " + error.description;
}

// The order of these checks decides which action wins when several flags are set, whatever their
// order on the command line; with no flag set it returns an empty Dispatch (action kNone).
// Captions just append the address, so without /IP "Pinging " keeps its trailing blank.
Dispatch ChooseAction(const RunParams& p) {
  const std::string& ip = p.target_address;
  const std::string& pw = p.password_prefix;
  if (p.ping) return {Action::kPing, Route::kPing, "Pinging " + ip, ""};
  if (p.agent_diagnostic) {
    return {Action::kAgentDiagnostic, Route::kTerminalAgent, "Diagnostic information for " + ip,
            ""};
  }
  if (p.registry_dump) {
    return {Action::kRegistryDump, Route::kTerminalAgent, "Registry information for " + ip,
            "regdump"};
  }
  if (p.process_list) {
    return {Action::kProcessList, Route::kTerminalAgent, "Running Processes for " + ip, "ps"};
  }
  if (p.version) {
    return {Action::kVersion, Route::kRemoteShellQuery, "Version information for " + ip, "version"};
  }
  if (p.hardware_config) {
    return {Action::kHardwareConfig, Route::kRemoteShellQuery, "Hardware information for " + ip,
            "hwconfig"};
  }
  // pw is "password <value>" or empty; with no password the command starts with a blank, as in "
  // log".
  if (p.log) {
    return {Action::kLog, Route::kRemoteShellQuery, "Diagnostic information for " + ip,
            pw + " log"};
  }
  if (p.software_info) {
    return {Action::kSoftwareInfo, Route::kRemoteShellQuery,
            "Software Package information for " + ip,
            pw + " regmgr -q [HKEY_LOCAL_MACHINE\\Software\\Orv\\WBT\\Version]"};
  }
  if (p.rsh_reboot) {
    return {Action::kRshReboot, Route::kRemoteShellReboot, "Rebooting " + ip, pw + " reboot"};
  }
  if (p.pc_log) {
    // File names are compared in upper case, so "Update.Log" and "UPDATE.LOG" get the same
    // caption.
    const std::string upper = Upper(p.file_name);
    std::string caption;
    if (upper == "UPDATE.LOG") {
      caption = "Software Update Log for " + ip;
    } else if (upper == "ORVSRV.LOG") {
      caption = "Diagnostic information for " + ip;
    } else {
      caption = "Getting " + p.file_name + " from " + ip;
    }
    return {Action::kPcLog, Route::kPcAgent, caption, PcRequest(Action::kPcLog, p)};
  }
  if (p.pc_reboot) {
    return {Action::kPcReboot, Route::kPcAgent, "Rebooting " + ip, PcRequest(Action::kPcReboot, p)};
  }
  if (p.pc_shell) {
    return {Action::kPcShell, Route::kPcAgent, "Running " + p.file_name + " on " + ip,
            PcRequest(Action::kPcShell, p)};
  }
  return {};
}

// Only the three PC actions have a request; any other action gives an empty one.
std::string PcRequest(Action action, const RunParams& params) {
  switch (action) {
    case Action::kPcLog:
      return "TCPREAD " + params.file_name;
    case Action::kPcReboot:
      return "TCPREBOOT";
    case Action::kPcShell:
      return "TCPSHELL " + params.file_name;
    default:
      return {};
  }
}

}  // namespace orv::diag
