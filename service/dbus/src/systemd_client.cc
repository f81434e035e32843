/*
 * Wraps the D-Bus calls this service makes to the systemd manager, using sdbus-c++. Connect opens
 * the bus that core::ChosenBus selects and builds one proxy for the manager object; every later
 * method goes through that proxy. Each method sends one call with kCallTimeout and reports the
 * outcome as a bool or an optional object path. Any sdbus::Error is copied, as name and message,
 * into the SystemdError the caller passes, so that pointer must be valid whenever a call can fail.
 */
#include "orv/service/systemd_client.h"

#include <utility>
#include <vector>

#include "orv/core/bus_choice.h"

namespace orv::service {
namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
// A stop or start job is queued, not waited for; the manager answers at once
// unless it is stuck.
constexpr auto kCallTimeout = std::chrono::seconds(25);

using Changes = std::vector<sdbus::Struct<std::string, std::string, std::string>>;

// Try runs fn and turns an sdbus::Error into *error and false. Exceptions of other types propagate
// to the caller.
template <class Fn>
bool Try(SystemdError* error, Fn&& fn) {
  try {
    fn();
    return true;
  } catch (const sdbus::Error& e) {
    *error = {e.getName(), e.getMessage()};
    return false;
  }
}

}  // namespace

std::unique_ptr<SystemdClient> SystemdClient::Connect(SystemdError* error) {
  try {
    // The session bus and the system bus each have their own systemd manager, so this choice
    // decides which manager every later call reaches.
    auto connection = core::ChosenBus() == core::Bus::kSession ? sdbus::createSessionBusConnection()
                                                               : sdbus::createSystemBusConnection();
    return std::unique_ptr<SystemdClient>(new SystemdClient(std::move(connection)));
  } catch (const sdbus::Error& e) {
    *error = {e.getName(), e.getMessage()};
    return nullptr;
  }
}

// manager_ is built from *connection_ in the initializer list. Since members initialize in
// declaration order, this relies on connection_ being declared before manager_.
SystemdClient::SystemdClient(std::unique_ptr<sdbus::IConnection> connection)
    : connection_(std::move(connection)),
      manager_(sdbus::createProxy(*connection_, kDestination, kManagerPath)) {}

bool SystemdClient::Ping(SystemdError* error) {
  return Try(error, [&] {
    // Ping belongs to the standard org.freedesktop.DBus.Peer interface, not the manager interface.
    // Success shows only that the manager answers.
    manager_->callMethod("Ping").onInterface("org.freedesktop.DBus.Peer").withTimeout(kCallTimeout);
  });
}

bool SystemdClient::Reload(SystemdError* error) {
  return Try(error, [&] {
    // The manager's Reload re-reads unit files and configuration, as systemctl daemon-reload does.
    manager_->callMethod("Reload").onInterface(kManagerInterface).withTimeout(kCallTimeout);
  });
}

bool SystemdClient::EnableUnitFile(const std::string& file, SystemdError* error) {
  return Try(error, [&] {
    // EnableUnitFiles takes the files, runtime=false (a persistent enable) and force=true
    // (overwrite conflicting links). Its two replies, the install-info flag and the list of
    // changes, are read and dropped.
    bool carries_install_info = false;
    Changes changes;
    manager_->callMethod("EnableUnitFiles")
        .onInterface(kManagerInterface)
        .withTimeout(kCallTimeout)
        .withArguments(std::vector<std::string>{file}, false, true)
        .storeResultsTo(carries_install_info, changes);
  });
}

bool SystemdClient::DisableUnitFile(const std::string& unit, SystemdError* error) {
  return Try(error, [&] {
    Changes changes;
    // DisableUnitFiles takes the files and runtime=false. It answers only with the list of
    // changes, which is dropped.
    manager_->callMethod("DisableUnitFiles")
        .onInterface(kManagerInterface)
        .withTimeout(kCallTimeout)
        .withArguments(std::vector<std::string>{unit}, false)
        .storeResultsTo(changes);
  });
}

std::optional<sdbus::ObjectPath> SystemdClient::LoadUnit(const std::string& unit,
                                                         SystemdError* error) {
  sdbus::ObjectPath path;
  if (!Try(error, [&] {
        // LoadUnit loads the unit if needed and returns its object path. Unlike GetUnit, it
        // succeeds for a unit that is not yet loaded.
        manager_->callMethod("LoadUnit")
            .onInterface(kManagerInterface)
            .withTimeout(kCallTimeout)
            .withArguments(unit)
            .storeResultsTo(path);
      })) {
    return std::nullopt;
  }
  return path;
}

std::optional<sdbus::ObjectPath> SystemdClient::Control(const char* method, const std::string& unit,
                                                        SystemdError* error) {
  sdbus::ObjectPath job;
  // "replace" is the job mode: the new job replaces conflicting queued jobs. The reply is the
  // job's object path, returned without waiting for the job to finish.
  if (!Try(error, [&] {
        manager_->callMethod(method)
            .onInterface(kManagerInterface)
            .withTimeout(kCallTimeout)
            .withArguments(unit, std::string("replace"))
            .storeResultsTo(job);
      })) {
    return std::nullopt;
  }
  return job;
}

std::optional<sdbus::ObjectPath> SystemdClient::StartUnit(const std::string& unit,
                                                          SystemdError* error) {
  return Control("StartUnit", unit, error);
}

std::optional<sdbus::ObjectPath> SystemdClient::StopUnit(const std::string& unit,
                                                         SystemdError* error) {
  return Control("StopUnit", unit, error);
}

}  // namespace orv::service
