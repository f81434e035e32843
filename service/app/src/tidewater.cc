/*
 * Runs the tidewater program: a registration switch on the command line goes to the registration
 * functions, and no switch starts the D-Bus server. The server runs only when the service's AppID
 * key exists; it runs in service mode when that key holds LocalService and systemd's notification
 * socket accepts a status. RunService blocks the stop signals before any thread starts, serves the
 * method table on the bus until the stop event is set by a signal, then gives the watchers time to
 * finish. In service mode it reports READY and STOPPING to systemd.
 */
#include "orv/service/tidewater.h"

#include <pthread.h>
#include <signal.h>
#include <systemd/sd-daemon.h>

#include <atomic>
#include <ctime>
#include <iostream>
#include <memory>
#include <thread>

#include "orv/base/event.h"
#include "orv/core/schema.h"
#include "orv/service/areas.h"
#include "orv/service/bus_server.h"
#include "orv/service/command_line.h"
#include "orv/service/diag.h"
#include "orv/service/registration.h"
#include "orv/service/surface.h"
#include "orv/service/watchers.h"
#include "orv/store/store.h"

namespace orv::service {
namespace {

// Waits for the stop signals on its own thread (they are blocked in every
// other thread) and turns the first into the stop event.
class StopSignals {
 public:
  // SIGINT is left out in service mode, so only SIGTERM from systemd stops a service, while a
  // console run also stops on Ctrl-C.
  StopSignals(bool service_mode, std::shared_ptr<base::Event> stop)
      : service_mode_(service_mode), stop_(std::move(stop)) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    if (!service_mode_) sigaddset(&set_, SIGINT);
    // The mask must be set before any other thread exists, since new threads inherit it; otherwise
    // a signal could go to a thread that does not wait for it.
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  void Start() {
    thread_ = std::thread([this] {
      // The 100 ms timeout lets the loop notice a stop set elsewhere, such as by the destructor,
      // within one tick.
      const timespec tick{0, 100 * 1000 * 1000};
      while (!stop_->IsSet()) {
        if (sigtimedwait(&set_, nullptr, &tick) > 0) {
          if (service_mode_) sd_notify(0, "STOPPING=1");
          stop_->Set();
        }
      }
    });
  }
  // Setting the event ends the wait loop within one tick, so the join cannot hang even when no
  // signal arrived.
  ~StopSignals() {
    stop_->Set();
    if (thread_.joinable()) thread_.join();
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  bool service_mode_;
  std::shared_ptr<base::Event> stop_;
  sigset_t set_{};
  std::thread thread_;
};

}  // namespace

int RunService(bool service_mode) {
  // Ignoring SIGPIPE turns writes to a closed peer into errors instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  auto stop = std::make_shared<base::Event>();
  StopSignals signals(service_mode, stop);  // before any thread starts

  auto state = std::make_shared<ServiceState>();
  MethodTable table(*state);
  RegisterAreas(table);
  // A build missing some methods still runs; only a count is logged.
  const auto missing = table.Unimplemented();
  if (!missing.empty()) LogLine("%zu methods not implemented in this build", missing.size());

  BusServer server(table, BusServerOptions::FromEnvironment());
  std::string error;
  if (!server.Start(&error)) {
    std::cerr << kServiceName << ": cannot serve " << kBusName << " (" << error << ")\n";
    return 1;
  }
  // The signal thread starts only after the bus name is served, and READY is sent after that, so
  // systemd is told only once the service can answer.
  signals.Start();
  LogLine("Service started");
  if (service_mode) sd_notify(0, "READY=1");

  Watchers watchers(state, stop, CheckIntervalFromEnvironment());
  watchers.Start();
  // Blocks until the stop event is set; the watchers then get a bounded wait to end.
  server.Run(*stop);
  watchers.WaitForEnd(6, std::chrono::milliseconds(1000));
  return 0;
}

int TidewaterMain(int argc, const char* const* argv) {
  const InstallLayout layout = InstallLayout::FromEnvironment();
  // Registration switches return without starting the server; only kNone falls through.
  switch (FindSwitch(JoinArguments(argc, argv))) {
    case Switch::kUnregServer:
      return UnregisterServer(layout, ExecutablePath());
    case Switch::kRegServer:
      return RegisterServer(layout, ExecutablePath(), false);
    case Switch::kService:
      return RegisterServer(layout, ExecutablePath(), true);
    case Switch::kNone:
      break;
  }
  store::Key appid;
  const store::Status status =
      store::Open(store::Root::kClassesRoot, AppIdKeyPath(), store::Access::kRead, &appid);
  if (status != store::Status::kOk) {
    std::cerr << kServiceName << ": not registered (HKEY_CLASSES_ROOT\\" << AppIdKeyPath() << ": "
              << store::StatusName(status) << "); run tidewater -RegServer\n";
    return 1;
  }
  // Only the presence of LocalService matters; its value is not compared.
  bool service_mode =
      core::schema::ReadText(appid, kLocalService, core::schema::kTextCapacity).has_value();
  // Service mode needs systemd's notification socket; without it the process
  // was not started by systemd.
  if (service_mode && sd_notify(0, "STATUS=Starting") <= 0) service_mode = false;
  SetServiceMode(service_mode);
  const int rc = RunService(service_mode);
  if (service_mode) LogLine("Service stopped");
  return rc;
}

}  // namespace orv::service
