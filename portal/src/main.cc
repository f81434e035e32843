// dockportal: the reference management portal.
//   dockportal [options]                 serve
//   dockportal user add|del|list ...     manage the users file
//   dockportal terminal list|approve|revoke ...   manage terminal enrollments

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orv/portal/config.h"
#include "orv/portal/log.h"
#include "orv/portal/names.h"
#include "orv/portal/server.h"
#include "orv/portal/terminal_keys.h"
#include "orv/portal/users.h"

namespace {

using orv::portal::Config;

constexpr const char* kDefaultConfig = "/etc/orv/dockportal.conf";
constexpr std::size_t kMinPasswordLength = 8;

void Usage() {
  std::cerr
      << "usage: dockportal [--config FILE] [--users FILE] [--address ADDR] [--port N]\n"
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
}

struct Options {
  std::string config_path = kDefaultConfig;
  bool config_given = false;
  std::optional<std::string> users, address, console_version, port_file;
  std::optional<int> port;
  std::vector<std::string> soap_prefixes;
  std::optional<orv::portal::LogLevel> log_level;
  std::string role = "admin";
  std::vector<std::string> positional;
};

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        std::cerr << "dockportal: " << a << " needs a value\n";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      Usage();
      std::exit(0);
    } else if (a == "--config") {
      if (!value(&o->config_path)) return false;
      o->config_given = true;
    } else if (a == "--users") {
      if (!value(&v)) return false;
      o->users = v;
    } else if (a == "--address") {
      if (!value(&v)) return false;
      o->address = v;
    } else if (a == "--port") {
      if (!value(&v)) return false;
      try {
        o->port = std::stoi(v);
      } catch (...) {
        std::cerr << "dockportal: bad port " << v << "\n";
        return false;
      }
      if (*o->port < 0 || *o->port > 65535) {
        std::cerr << "dockportal: bad port " << v << "\n";
        return false;
      }
    } else if (a == "--port-file") {
      if (!value(&v)) return false;
      o->port_file = v;
    } else if (a == "--soap-prefix") {
      if (!value(&v)) return false;
      if (!orv::portal::IsValidSoapPrefix(v)) {
        std::cerr << "dockportal: bad SOAP prefix " << v << "\n";
        return false;
      }
      o->soap_prefixes.push_back(v);
    } else if (a == "--console-version") {
      if (!value(&v)) return false;
      o->console_version = v;
    } else if (a == "--role") {
      if (!value(&o->role)) return false;
    } else if (a == "--log-level") {
      if (!value(&v)) return false;
      using L = orv::portal::LogLevel;
      if (v == "error") {
        o->log_level = L::kError;
      } else if (v == "warning") {
        o->log_level = L::kWarning;
      } else if (v == "info") {
        o->log_level = L::kInfo;
      } else if (v == "debug") {
        o->log_level = L::kDebug;
      } else {
        std::cerr << "dockportal: bad log level " << v << "\n";
        return false;
      }
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "dockportal: unknown option " << a << "\n";
      return false;
    } else {
      o->positional.push_back(a);
    }
  }
  return true;
}

bool LoadConfig(const Options& o, Config* config, std::string* error) {
  *config = Config{};
  std::error_code ec;
  if (o.config_given || std::filesystem::exists(o.config_path, ec)) {
    if (!orv::portal::LoadConfigFile(o.config_path, config, error)) return false;
  }
  if (o.users) config->users_file = *o.users;
  if (o.address) config->address = *o.address;
  if (o.port) config->port = *o.port;
  if (!o.soap_prefixes.empty()) config->soap_prefixes = o.soap_prefixes;
  if (o.console_version) config->console_version = *o.console_version;
  return true;
}

std::optional<std::string> ReadPasswordLine(bool tty, const char* prompt) {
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

int UserCommand(const Options& o) {
  Config config;
  std::string error;
  if (!LoadConfig(o, &config, &error)) {
    std::cerr << "dockportal: " << error << "\n";
    return 2;
  }
  const auto& args = o.positional;
  if (args.size() < 2) {
    Usage();
    return 2;
  }
  const std::string& verb = args[1];
  std::vector<orv::portal::UserEntry> users;
  if (!orv::portal::LoadUsersFile(config.users_file, &users, &error)) {
    std::cerr << "dockportal: " << error << "\n";
    return 1;
  }
  if (verb == "list" && args.size() == 2) {
    for (const auto& u : users) std::cout << u.name << " " << orv::portal::RoleName(u.role) << "\n";
    return 0;
  }
  if (args.size() != 3) {
    Usage();
    return 2;
  }
  const std::string& name = args[2];
  if (verb == "add") {
    if (!orv::portal::IsValidUserName(name)) {
      std::cerr << "dockportal: user names take 1 to 64 of A-Z a-z 0-9 . _ - @\n";
      return 2;
    }
    // Such names log in with node keys on the terminal routes.
    if (orv::portal::NormalizeTerminalKey(name)) {
      std::cerr << "dockportal: a user name may not be a terminal key (12 hexadecimal digits)\n";
      return 2;
    }
    const auto role = orv::portal::RoleFromName(o.role);
    if (!role) {
      std::cerr << "dockportal: role must be admin or terminal\n";
      return 2;
    }
    const bool tty = isatty(STDIN_FILENO) != 0;
    auto password = ReadPasswordLine(tty, "Password: ");
    if (!password) {
      std::cerr << "dockportal: no password given on standard input\n";
      return 2;
    }
    if (tty) {
      const auto again = ReadPasswordLine(tty, "Password again: ");
      if (!again || *again != *password) {
        std::cerr << "dockportal: the passwords differ\n";
        return 2;
      }
    }
    if (password->size() < kMinPasswordLength) {
      std::cerr << "dockportal: the password needs at least " << kMinPasswordLength
                << " characters\n";
      return 2;
    }
    const auto hash = orv::portal::HashPassword(*password);
    std::fill(password->begin(), password->end(), '\0');
    if (!hash) {
      std::cerr << "dockportal: cannot hash the password\n";
      return 1;
    }
    bool replaced = false;
    for (auto& u : users) {
      if (u.name == name) {
        u.hash = *hash;
        u.role = *role;
        replaced = true;
      }
    }
    if (!replaced) users.push_back({name, *role, *hash});
    if (!orv::portal::SaveUsersFile(config.users_file, users, &error)) {
      std::cerr << "dockportal: " << error << "\n";
      return 1;
    }
    std::cerr << (replaced ? "updated " : "added ") << name << "\n";
    return 0;
  }
  if (verb == "del") {
    const auto before = users.size();
    std::erase_if(users, [&](const auto& u) { return u.name == name; });
    if (users.size() == before) {
      std::cerr << "dockportal: no user " << name << "\n";
      return 1;
    }
    if (!orv::portal::SaveUsersFile(config.users_file, users, &error)) {
      std::cerr << "dockportal: " << error << "\n";
      return 1;
    }
    return 0;
  }
  Usage();
  return 2;
}

int TerminalCommand(const Options& o) {
  const auto& args = o.positional;
  if (args.size() == 2 && args[1] == "list") {
    for (const auto& t : orv::portal::ListTerminals()) {
      std::cout << t.terminal_key << " "
                << (t.enrolled ? "enrolled " + t.enrolled_at + " UTC" : std::string("not enrolled"))
                << (t.approval_pending ? ", new enrollment approved" : "") << "\n";
    }
    return 0;
  }
  if (args.size() != 3 || !orv::portal::NormalizeTerminalKey(args[2])) {
    Usage();
    return 2;
  }
  const auto key = *orv::portal::NormalizeTerminalKey(args[2]);
  std::string error;
  if (args[1] == "approve") {
    if (!orv::portal::ApproveEnrollment(key, &error)) {
      std::cerr << "dockportal: " << error << "\n";
      return 1;
    }
    std::cerr << "approved one new enrollment of " << key << "\n";
    return 0;
  }
  if (args[1] == "revoke") {
    bool existed = false;
    if (!orv::portal::RevokeTerminal(key, &existed, &error)) {
      std::cerr << "dockportal: " << error << "\n";
      return 1;
    }
    if (!existed) {
      std::cerr << "dockportal: " << key << " is not enrolled\n";
      return 1;
    }
    std::cerr << "revoked " << key << "; it may enroll again with the enrollment secret\n";
    return 0;
  }
  Usage();
  return 2;
}

// The configuration for serving: also the enrollment secret must be usable.
bool LoadServeConfig(const Options& o, Config* config, std::string* error) {
  if (!LoadConfig(o, config, error)) return false;
  if (!config->enrollment_secret_file.empty() &&
      !orv::portal::EnrollmentSecret::Load(config->enrollment_secret_file, error)) {
    return false;
  }
  return true;
}

bool WritePortFile(const std::string& path, int port) {
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f, "%d\n", port);
  if (std::fclose(f) != 0) return false;
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArgs(argc, argv, &options)) {
    Usage();
    return 2;
  }
  if (options.log_level) orv::portal::SetLogLevel(*options.log_level);
  if (!options.positional.empty()) {
    if (options.positional[0] == "user") return UserCommand(options);
    if (options.positional[0] == "terminal") return TerminalCommand(options);
    Usage();
    return 2;
  }

  // Signals go to one thread that turns them into stop or restart.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGUSR1);  // ends the signal thread when serving ends by itself
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  orv::portal::PortalServer server([&options](Config* config, std::string* error) {
    return LoadServeConfig(options, config, error);
  });
  std::thread signal_thread([&server, signals] {
    for (;;) {
      int sig = 0;
      if (sigwait(&signals, &sig) != 0) continue;
      if (sig == SIGHUP) {
        server.RequestRestart();
      } else if (sig == SIGUSR1) {
        return;
      } else {
        server.Stop();
        return;
      }
    }
  });
  const int rc = server.Run([&options](int port) {
    if (options.port_file && !WritePortFile(*options.port_file, port)) {
      orv::portal::Log(orv::portal::LogLevel::kError,
                       "cannot write the port file " + *options.port_file);
    }
  });
  if (rc != 0) {
    // Run ended by itself: release the signal thread.
    pthread_kill(signal_thread.native_handle(), SIGUSR1);
  }
  signal_thread.join();
  return rc;
}
