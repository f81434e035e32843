#pragma once

// Test fixture: a real tidewater process in console mode on the private
// bus of a testsupport::DBusDaemon, with the store of a
// testsupport::TempStore (both must outlive it). Its diagnostic lines go to
// a file the test can read.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sdbus-c++/sdbus-c++.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orv/store/store.h"
#include "orv/testsupport/temp_store.h"

extern char** environ;

namespace orv::service::testing {

class TidewaterProcess {
 public:
  explicit TidewaterProcess(const std::string& binary) {
    // A registered server: the AppID key is all the start needs.
    store::Key appid;
    if (store::Create(store::Root::kClassesRoot, "AppID\\{4D381932-68B6-4655-8265-10C986209267}",
                      store::Access::kFull, &appid) != store::Status::kOk) {
      throw std::runtime_error("cannot register the server in the test store");
    }
    output_ = dir_.path() / "tidewater.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv = {const_cast<char*>(binary.c_str()), nullptr};
    const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + binary);

    connection_ = sdbus::createSessionBusConnection();
    auto bus = sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      bool has_owner = false;
      bus->callMethod("NameHasOwner")
          .onInterface("org.freedesktop.DBus")
          .withArguments(std::string("org.orv.Tidewater"))
          .storeResultsTo(has_owner);
      if (has_owner) break;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("tidewater ended early: " + Output());
      }
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("tidewater did not take its bus name");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  ~TidewaterProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  TidewaterProcess(const TidewaterProcess&) = delete;
  TidewaterProcess& operator=(const TidewaterProcess&) = delete;

  // A proxy on the class object /org/orv/Tidewater/<class_name>, over this
  // fixture's connection (so one instance per class).
  std::unique_ptr<sdbus::IProxy> Proxy(const std::string& class_name) {
    return sdbus::createProxy(*connection_, "org.orv.Tidewater",
                              "/org/orv/Tidewater/" + class_name);
  }

  // A second client with its own connection, hence its own instances.
  static std::unique_ptr<sdbus::IProxy> ProxyOnNewConnection(const std::string& class_name) {
    return sdbus::createProxy(sdbus::createSessionBusConnection(), "org.orv.Tidewater",
                              "/org/orv/Tidewater/" + class_name);
  }

  // What the process wrote to standard output so far.
  [[nodiscard]] std::string Output() const {
    std::ifstream in(output_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  testsupport::TempDir dir_;
  std::filesystem::path output_;
  pid_t pid_ = -1;
  std::unique_ptr<sdbus::IConnection> connection_;
};

}  // namespace orv::service::testing
