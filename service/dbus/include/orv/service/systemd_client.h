#pragma once

// systemd's manager (org.freedesktop.systemd1) over D-Bus, for registration
// (installing the unit) and service control alike. The bus is core::ChosenBus()
// (bus_choice.h): the system bus, the session bus with TIDEWATER_BUS=session.
// Every call names its failure: the D-Bus error name and message.

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace orv::service {

struct SystemdError {
  std::string name;
  std::string message;
  [[nodiscard]] std::string Text() const { return name + ": " + message; }
};

class SystemdClient {
 public:
  // nullptr (and `error`) when the bus cannot be opened. Reaching the
  // manager is not checked here: see Ping.
  static std::unique_ptr<SystemdClient> Connect(SystemdError* error);

  bool Ping(SystemdError* error);
  bool Reload(SystemdError* error);
  // EnableUnitFiles([file], runtime false, force true).
  bool EnableUnitFile(const std::string& file, SystemdError* error);
  // DisableUnitFiles([unit], runtime false).
  bool DisableUnitFile(const std::string& unit, SystemdError* error);
  // The unit's object path; loads the unit when systemd has not yet.
  std::optional<sdbus::ObjectPath> LoadUnit(const std::string& unit, SystemdError* error);
  // StartUnit / StopUnit with mode "replace": the job's path.
  std::optional<sdbus::ObjectPath> StartUnit(const std::string& unit, SystemdError* error);
  std::optional<sdbus::ObjectPath> StopUnit(const std::string& unit, SystemdError* error);

  // A property of org.freedesktop.systemd1.Unit on the unit at `path`.
  template <typename T>
  std::optional<T> UnitProperty(const sdbus::ObjectPath& path, const char* name,
                                SystemdError* error) {
    return Property<T>(path, kUnitInterface, name, error);
  }
  // A property of org.freedesktop.systemd1.Job on the job at `path`.
  template <typename T>
  std::optional<T> JobProperty(const sdbus::ObjectPath& path, const char* name,
                               SystemdError* error) {
    return Property<T>(path, kJobInterface, name, error);
  }

 private:
  static constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
  static constexpr const char* kJobInterface = "org.freedesktop.systemd1.Job";

  explicit SystemdClient(std::unique_ptr<sdbus::IConnection> connection);
  std::optional<sdbus::ObjectPath> Control(const char* method, const std::string& unit,
                                           SystemdError* error);

  template <typename T>
  std::optional<T> Property(const sdbus::ObjectPath& path, const char* iface, const char* name,
                            SystemdError* error) {
    try {
      const auto proxy = sdbus::createProxy(*connection_, "org.freedesktop.systemd1", path);
      return proxy->getProperty(name).onInterface(iface).template get<T>();
    } catch (const sdbus::Error& e) {
      *error = {e.getName(), e.getMessage()};
      return std::nullopt;
    }
  }

  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> manager_;
};

}  // namespace orv::service
