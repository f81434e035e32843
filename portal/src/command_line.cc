/*
 * Turns dockportal's arguments into a CommandLine, builds the configuration from the config file
 * plus command-line overrides, and runs the "user" and "terminal" subcommands. ParseCommandLine
 * collects options and positional words in one pass and hands the words to ReadCommand, which
 * picks the command. RunCommand then dispatches to UserCommand, which edits the users file, or
 * TerminalCommand, which calls the enrollment store. Passwords come only through
 * CommandIo::read_password, and every copy read is overwritten once it is no longer needed.
 */
#include "orv/portal/command_line.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <ostream>

#include "orv/portal/names.h"
#include "orv/portal/terminal_keys.h"
#include "orv/portal/users.h"

namespace orv::portal {

namespace {

// Compared with the string's size, so it counts bytes: a UTF-8 password of 8 bytes may hold fewer
// characters.
constexpr std::size_t kMinPasswordLength = 8;

constexpr std::string_view kUsage =
    "usage: dockportal [--config FILE] [--users FILE] [--address ADDR] [--port N]\n"
    "                  [--port-file FILE] [--soap-prefix PATH]... [--console-version V]\n"
    "                  [--log-level error|warning|info|debug]\n"
    "       dockportal user add NAME [--role admin|terminal] [--users FILE] [--config FILE]\n"
    "       dockportal user del NAME [--users FILE] [--config FILE]\n"
    "       dockportal user list [--users FILE] [--config FILE]\n"
    "       dockportal terminal list\n"
    "       dockportal terminal approve KEY     allow one new enrollment of KEY\n"
    "       dockportal terminal revoke KEY      delete KEY's node key\n"
    "The password of 'user add' is read from standard input (twice, without echo, on a\n"
    "terminal).\n";

// A parse result carrying only the error; its line stays default-constructed.
CommandLineParse Refuse(std::string error) {
  CommandLineParse out;
  out.error = std::move(error);
  return out;
}

std::optional<LogLevel> LogLevelFromName(std::string_view name) {
  if (name == "error") return LogLevel::kError;
  if (name == "warning") return LogLevel::kWarning;
  if (name == "info") return LogLevel::kInfo;
  if (name == "debug") return LogLevel::kDebug;
  return std::nullopt;
}

// from_chars refuses a leading "+" or blank and reports overflow, and the end-pointer test refuses
// trailing text: "8080x" and "70000" both give nullopt, while "0" is accepted.
std::optional<int> PortFromText(std::string_view text) {
  int port = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || port < 0 ||
      port > 65535) {
    return std::nullopt;
  }
  return port;
}

// The command the positional arguments name; false when they name none.
bool ReadCommand(const std::vector<std::string_view>& words, CommandLine* line) {
  const auto n = words.size();
  if (n == 0) {
    line->command = Command::kServe;
    return true;
  }
  if (words[0] == "user") {
    if (n == 2 && words[1] == "list") {
      line->command = Command::kUserList;
      return true;
    }
    if (n == 3 && (words[1] == "add" || words[1] == "del")) {
      line->command = words[1] == "add" ? Command::kUserAdd : Command::kUserDel;
      line->name = std::string(words[2]);
      return true;
    }
    return false;
  }
  if (words[0] == "terminal") {
    if (n == 2 && words[1] == "list") {
      line->command = Command::kTerminalList;
      return true;
    }
    if (n == 3 && (words[1] == "approve" || words[1] == "revoke")) {
      const auto key = NormalizeTerminalKey(words[2]);
      if (!key) return false;
      line->command = words[1] == "approve" ? Command::kTerminalApprove : Command::kTerminalRevoke;
      line->name = *key;
      return true;
    }
    return false;
  }
  return false;
}

// The configuration is loaded only for users_file. Del and add rewrite the whole file through
// SaveUsersFile. Confirmations go to err, which keeps out for the list output alone.
int UserCommand(const CommandLine& line, CommandIo& io) {
  Config config;
  std::string error;
  if (!LoadCommandLineConfig(line, &config, &error)) {
    io.err << "dockportal: " << error << "\n";
    return kExitUsage;
  }
  std::vector<UserEntry> users;
  if (!LoadUsersFile(config.users_file, &users, &error)) {
    io.err << "dockportal: " << error << "\n";
    return kExitFailed;
  }
  if (line.command == Command::kUserList) {
    for (const auto& u : users) io.out << u.name << " " << RoleName(u.role) << "\n";
    return kExitOk;
  }
  const std::string& name = line.name;
  if (line.command == Command::kUserDel) {
    const auto before = users.size();
    // Removes every entry with the name, so duplicates go together; deleting an absent name is an
    // error.
    std::erase_if(users, [&](const auto& u) { return u.name == name; });
    if (users.size() == before) {
      io.err << "dockportal: no user " << name << "\n";
      return kExitFailed;
    }
    if (!SaveUsersFile(config.users_file, users, &error)) {
      io.err << "dockportal: " << error << "\n";
      return kExitFailed;
    }
    return kExitOk;
  }
  if (!IsValidUserName(name)) {
    io.err << "dockportal: user names take 1 to 64 of A-Z a-z 0-9 . _ - @\n";
    return kExitUsage;
  }
  // Such names log in with node keys on the terminal routes.
  if (NormalizeTerminalKey(name)) {
    io.err << "dockportal: a user name may not be a terminal key (12 hexadecimal digits)\n";
    return kExitUsage;
  }
  // The role is checked only for add; del and list ignore --role.
  const auto role = RoleFromName(line.role);
  if (!role) {
    io.err << "dockportal: role must be admin or terminal\n";
    return kExitUsage;
  }
  auto password = io.read_password("Password: ");
  if (!password) {
    io.err << "dockportal: no password given on standard input\n";
    return kExitUsage;
  }
  // Each buffer read is overwritten with NULs on every path past this point, mismatch and success
  // alike.
  if (io.confirm_password) {
    auto again = io.read_password("Password again: ");
    const bool same = again && *again == *password;
    if (again) std::fill(again->begin(), again->end(), '\0');
    if (!same) {
      std::fill(password->begin(), password->end(), '\0');
      io.err << "dockportal: the passwords differ\n";
      return kExitUsage;
    }
  }
  // Checked after the confirmation, so a short password is refused only once both entries agree.
  if (password->size() < kMinPasswordLength) {
    std::fill(password->begin(), password->end(), '\0');
    io.err << "dockportal: the password needs at least " << kMinPasswordLength << " characters\n";
    return kExitUsage;
  }
  const auto hash = HashPassword(*password);
  std::fill(password->begin(), password->end(), '\0');
  if (!hash) {
    io.err << "dockportal: cannot hash the password\n";
    return kExitFailed;
  }
  bool replaced = false;
  // No break: if the file held the name twice, every copy gets the new hash and role.
  for (auto& u : users) {
    if (u.name == name) {
      u.hash = *hash;
      u.role = *role;
      replaced = true;
    }
  }
  if (!replaced) users.push_back({name, *role, *hash});
  if (!SaveUsersFile(config.users_file, users, &error)) {
    io.err << "dockportal: " << error << "\n";
    return kExitFailed;
  }
  io.err << (replaced ? "updated " : "added ") << name << "\n";
  return kExitOk;
}

// List lines read "<key> enrolled <time> UTC" or "<key> not enrolled", with ", new enrollment
// approved" appended while an approval is pending.
int TerminalCommand(const CommandLine& line, CommandIo& io) {
  if (line.command == Command::kTerminalList) {
    for (const auto& t : ListTerminals()) {
      io.out << t.terminal_key << " "
             << (t.enrolled ? "enrolled " + t.enrolled_at + " UTC" : std::string("not enrolled"))
             << (t.approval_pending ? ", new enrollment approved" : "") << "\n";
    }
    return kExitOk;
  }
  const std::string& key = line.name;
  std::string error;
  if (line.command == Command::kTerminalApprove) {
    if (!ApproveEnrollment(key, &error)) {
      io.err << "dockportal: " << error << "\n";
      return kExitFailed;
    }
    io.err << "approved one new enrollment of " << key << "\n";
    return kExitOk;
  }
  bool existed = false;
  if (!RevokeTerminal(key, &existed, &error)) {
    io.err << "dockportal: " << error << "\n";
    return kExitFailed;
  }
  // A revoke that found nothing to delete exits as failed, even though the store call itself
  // succeeded.
  if (!existed) {
    io.err << "dockportal: " << key << " is not enrolled\n";
    return kExitFailed;
  }
  io.err << "revoked " << key << "; it may enroll again with the enrollment secret\n";
  return kExitOk;
}

}  // namespace

std::string_view UsageText() { return kUsage; }

// Options may sit anywhere among the positional words. The value lambda advances i, so an option's
// value is never taken as a word, and any value is accepted, even one starting with "-". A
// repeated option overrides the earlier one, except --soap-prefix, which accumulates. --help
// returns at once, ignoring whatever follows.
CommandLineParse ParseCommandLine(std::span<const std::string_view> args) {
  CommandLine line;
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    std::string_view v;
    auto value = [&] {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    auto needs_value = [&] { return Refuse(std::string(a) + " needs a value"); };
    if (a == "--help" || a == "-h") {
      line.command = Command::kHelp;
      return {std::move(line), {}};
    }
    if (a == "--config") {
      if (!value()) return needs_value();
      line.config_path = std::string(v);
      line.config_given = true;
    } else if (a == "--users") {
      if (!value()) return needs_value();
      line.users = std::string(v);
    } else if (a == "--address") {
      if (!value()) return needs_value();
      line.address = std::string(v);
    } else if (a == "--port") {
      if (!value()) return needs_value();
      line.port = PortFromText(v);
      if (!line.port) return Refuse("bad port " + std::string(v));
    } else if (a == "--port-file") {
      if (!value()) return needs_value();
      line.port_file = std::string(v);
    } else if (a == "--soap-prefix") {
      if (!value()) return needs_value();
      if (!IsValidSoapPrefix(v)) return Refuse("bad SOAP prefix " + std::string(v));
      line.soap_prefixes.emplace_back(v);
    } else if (a == "--console-version") {
      if (!value()) return needs_value();
      line.console_version = std::string(v);
    } else if (a == "--role") {
      if (!value()) return needs_value();
      line.role = std::string(v);
    } else if (a == "--log-level") {
      if (!value()) return needs_value();
      line.log_level = LogLevelFromName(v);
      if (!line.log_level) return Refuse("bad log level " + std::string(v));
    } else if (!a.empty() && a[0] == '-') {
      return Refuse("unknown option " + std::string(a));
    } else {
      words.push_back(a);
    }
  }
  if (!ReadCommand(words, &line)) return {};
  return {std::move(line), {}};
}

// Starts from defaults. A file named by --config must load; the default path is read only when it
// exists, and an error from exists() counts as absent. Command-line values then override the file,
// and --soap-prefix replaces the file's list rather than extending it.
bool LoadCommandLineConfig(const CommandLine& line, Config* config, std::string* error) {
  *config = Config{};
  std::error_code ec;
  if (line.config_given || std::filesystem::exists(line.config_path, ec)) {
    if (!LoadConfigFile(line.config_path, config, error)) return false;
  }
  if (line.users) config->users_file = *line.users;
  if (line.address) config->address = *line.address;
  if (line.port) config->port = *line.port;
  if (!line.soap_prefixes.empty()) config->soap_prefixes = line.soap_prefixes;
  if (line.console_version) config->console_version = *line.console_version;
  return true;
}

// Loads the enrollment secret only to refuse a bad file at start; the loaded secret is dropped
// here. An empty file name skips the check.
bool LoadServeConfig(const CommandLine& line, Config* config, std::string* error) {
  if (!LoadCommandLineConfig(line, config, error)) return false;
  if (!config->enrollment_secret_file.empty() &&
      !EnrollmentSecret::Load(config->enrollment_secret_file, error)) {
    return false;
  }
  return true;
}

// On a terminal, echo is turned off with TCSAFLUSH, which also discards typed-ahead input, and
// restored afterwards; a newline is printed because the user's Enter was not echoed. End of input
// gives nullopt, and one trailing "\r" is stripped for CRLF input.
std::optional<std::string> ReadStandardInputPassword(bool tty, const char* prompt) {
  termios old{};
  if (tty) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  const bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fputs("\n", stderr);
  }
  if (!ok) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Serve and help are not run here: both fall through to printing usage and return kExitUsage.
int RunCommand(const CommandLine& line, CommandIo& io) {
  switch (line.command) {
    case Command::kUserAdd:
    case Command::kUserDel:
    case Command::kUserList:
      return UserCommand(line, io);
    case Command::kTerminalList:
    case Command::kTerminalApprove:
    case Command::kTerminalRevoke:
      return TerminalCommand(line, io);
    case Command::kServe:
    case Command::kHelp:
      break;
  }
  io.err << UsageText();
  return kExitUsage;
}

}  // namespace orv::portal
