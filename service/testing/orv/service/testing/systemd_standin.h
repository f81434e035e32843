/*
 * Starts python3-dbusmock with the systemd template as a child process, waits until it owns
 * org.freedesktop.systemd1 on the session bus, and stops it on destruction. Both the child and
 * this object's connection find the bus through the inherited environment, so the private bus must
 * already be up. ControlLog and ActiveState then query the mock over that same connection, so
 * tests can check what systemd was asked to do.
 */
#pragma once

// Test fixture: a stand-in for systemd's D-Bus API (testdata/systemd_units.py
// run by python3-dbusmock) on the private session bus of a
// testsupport::DBusDaemon, whose TIDEWATER_BUS=session is all it takes for
// the service control to talk to it.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sdbus-c++/sdbus-c++.h>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orv/testsupport/dbus_daemon.h"

namespace orv::service::scm::testing {

class SystemdStandIn {
 public:
  // `units_json`: the "units" object of the stand-in's parameters.
  explicit SystemdStandIn(const std::string& units_json) {
    const char* script = ORV_SYSTEMD_STANDIN;  // the build names testdata/systemd_units.py
    // The units object is wrapped as the template's parameter object; for example, "{}" becomes
    // {"units": {}}.
    const std::string parameters = "{\"units\": " + units_json + "}";
    // "-l /dev/null" discards dbusmock's own call log. The casts only satisfy argv's char* type,
    // and the strings are not modified.
    std::vector<char*> argv = {const_cast<char*>("/usr/bin/python3"),
                               const_cast<char*>("-m"),
                               const_cast<char*>("dbusmock"),
                               const_cast<char*>("--session"),
                               const_cast<char*>("-l"),
                               const_cast<char*>("/dev/null"),
                               const_cast<char*>("-t"),
                               const_cast<char*>(script),
                               const_cast<char*>("-p"),
                               const_cast<char*>(parameters.c_str()),
                               nullptr};
    if (posix_spawn(&pid_, "/usr/bin/python3", nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start the systemd stand-in");
    }
    // Opened right after the spawn; the NameHasOwner polling below runs over this connection.
    connection_ = sdbus::createSessionBusConnection();
    bus_ = sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    manager_ =
        sdbus::createProxy(*connection_, "org.freedesktop.systemd1", "/org/freedesktop/systemd1");
    // Polls every 50 ms for up to 60 s. Each round checks the name, then reaps the child without
    // blocking, so a mock that crashed fails at once instead of after the full minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      bool has_owner = false;
      bus_->callMethod("NameHasOwner")
          .onInterface("org.freedesktop.DBus")
          .withArguments(std::string("org.freedesktop.systemd1"))
          .storeResultsTo(has_owner);
      if (has_owner) break;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("the systemd stand-in ended early");
      }
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("the systemd stand-in did not appear");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // The blocking waitpid after SIGTERM reaps the child, so no zombie is left behind.
  ~SystemdStandIn() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  SystemdStandIn(const SystemdStandIn&) = delete;
  SystemdStandIn& operator=(const SystemdStandIn&) = delete;

  // The controls the stand-in received: "start NAME", "stop NAME".
  std::vector<std::string> ControlLog() {
    std::vector<std::string> log;
    manager_->callMethod("GetControlLog")
        .onInterface("org.freedesktop.DBus.Mock")
        .storeResultsTo(log);
    return log;
  }

  // LoadUnit yields the unit's object path. ActiveState is then read from that object's Unit
  // interface over the same connection.
  std::string ActiveState(const std::string& unit) {
    sdbus::ObjectPath path;
    manager_->callMethod("LoadUnit")
        .onInterface("org.freedesktop.systemd1.Manager")
        .withArguments(unit)
        .storeResultsTo(path);
    auto proxy = sdbus::createProxy(*connection_, "org.freedesktop.systemd1", path);
    return proxy->getProperty("ActiveState")
        .onInterface("org.freedesktop.systemd1.Unit")
        .get<std::string>();
  }

 private:
  pid_t pid_ = -1;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> bus_;
  std::unique_ptr<sdbus::IProxy> manager_;
};

}  // namespace orv::service::scm::testing
