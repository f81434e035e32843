// dockportal: the reference management portal.
//   dockportal [options]                 serve
//   dockportal user add|del|list ...     manage the users file
//   dockportal terminal list|approve|revoke ...   manage terminal enrollments

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orv/portal/command_line.h"
#include "orv/portal/log.h"
#include "orv/portal/server.h"

namespace {

// The port is written to path.tmp and renamed over path, so a reader sees either the old file or a
// whole new one. The function returns false if opening, closing or renaming fails.
bool WritePortFile(const std::string& path, int port) {
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f, "%d\n", port);
  if (std::fclose(f) != 0) return false;
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

int Serve(const orv::portal::CommandLine& line) {
  // Signals go to one thread that turns them into stop or restart.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGUSR1);  // ends the signal thread when serving ends by itself
  // The signals are blocked before the server is built, so threads started later inherit the mask
  // and only sigwait in signal_thread receives them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writes to a peer that has closed then return an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  orv::portal::PortalServer server([&line](orv::portal::Config* config, std::string* error) {
    return orv::portal::LoadServeConfig(line, config, error);
  });
  // SIGHUP asks for a restart and keeps waiting. SIGTERM and SIGINT stop the server and end the
  // thread. SIGUSR1 ends the thread without stopping anything.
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
  // The callback receives the bound port. A port file that cannot be written is logged, and
  // serving goes on.
  const int rc = server.Run([&line](int port) {
    if (line.port_file && !WritePortFile(*line.port_file, port)) {
      orv::portal::Log(orv::portal::LogLevel::kError,
                       "cannot write the port file " + *line.port_file);
    }
  });
  // Only a nonzero result is taken as Run ending on its own; with zero, the thread is expected to
  // have returned after calling Stop. Without this signal, join below would wait forever.
  if (rc != 0) {
    // Run ended by itself: release the signal thread.
    pthread_kill(signal_thread.native_handle(), SIGUSR1);
  }
  signal_thread.join();
  return rc;
}

}  // namespace

// A failed parse prints the error and the usage and exits with kExitUsage; help prints the usage
// and succeeds. The log level is set before serving or running any other command. Other commands
// get a password reader told whether standard input is a terminal.
int main(int argc, char** argv) {
  namespace portal = orv::portal;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto parsed = portal::ParseCommandLine(args);
  if (!parsed.line) {
    if (!parsed.error.empty()) std::cerr << "dockportal: " << parsed.error << "\n";
    std::cerr << portal::UsageText();
    return portal::kExitUsage;
  }
  const auto& line = *parsed.line;
  if (line.command == portal::Command::kHelp) {
    std::cerr << portal::UsageText();
    return portal::kExitOk;
  }
  if (line.log_level) portal::SetLogLevel(*line.log_level);
  if (line.command == portal::Command::kServe) return Serve(line);

  const bool tty = isatty(STDIN_FILENO) != 0;
  portal::CommandIo io{
      std::cout, std::cerr,
      [tty](const char* prompt) { return portal::ReadStandardInputPassword(tty, prompt); }, tty};
  return portal::RunCommand(line, io);
}
