#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "orv/testsupport/temp_store.h"

extern char** environ;

namespace orv::testsupport {

// A private dbus-daemon (session-bus configuration) for one test. While it
// lives, DBUS_SESSION_BUS_ADDRESS names it and TIDEWATER_BUS=session, so
// clients and child processes started meanwhile use it.
class DBusDaemon {
 public:
  struct Options {
    // Lets every user connect (the socket's folder opened for them), for a
    // test that calls as another user; the policy still applies to them.
    bool any_user = false;
    // Configuration elements after the default policy, e.g. an <include>
    // of a policy file under test (its rules then take precedence).
    std::string extra_config;
  };

  DBusDaemon() : DBusDaemon(Options{}) {}
  explicit DBusDaemon(Options options) {
    const auto conf = dir_.path() / "bus.conf";
    if (options.any_user) {
      std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all |
                                                    std::filesystem::perms::group_exec |
                                                    std::filesystem::perms::others_exec);
    }
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir="
                        << dir_.path().string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                        << (options.any_user ? "<allow user=\"*\"/>" : "")
                        << "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                        << options.extra_config << "</busconfig>\n";
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    const std::string conf_arg = "--config-file=" + conf.string();
    std::vector<char*> argv = {const_cast<char*>("dbus-daemon"),
                               const_cast<char*>(conf_arg.c_str()), const_cast<char*>("--nofork"),
                               const_cast<char*>("--print-address=3"), nullptr};
    const int rc = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      throw std::runtime_error("cannot start dbus-daemon");
    }
    char buf[512];
    std::string line;
    while (line.find('\n') == std::string::npos) {
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (line.empty()) throw std::runtime_error("dbus-daemon printed no address");
    address_ = line.substr(0, line.find('\n'));
    address_env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
    bus_env_.emplace("TIDEWATER_BUS", "session");
  }
  ~DBusDaemon() {
    bus_env_.reset();
    address_env_.reset();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  DBusDaemon(const DBusDaemon&) = delete;
  DBusDaemon& operator=(const DBusDaemon&) = delete;

  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
  std::optional<ScopedEnvVar> address_env_;
  std::optional<ScopedEnvVar> bus_env_;
};

}  // namespace orv::testsupport
