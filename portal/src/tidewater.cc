#include "orv/portal/tidewater.h"

#include <cstdlib>
#include <cstring>

#include <sdbus-c++/sdbus-c++.h>

#include "orv/core/bus_choice.h"

namespace orv::portal {

namespace {

constexpr const char* kBusName = "org.orv.Tidewater";
constexpr const char* kXmlRegPath = "/org/orv/Tidewater/OrvXmlReg";
constexpr const char* kGroupPath = "/org/orv/Tidewater/OrvGroupInterface";
constexpr const char* kLogPath = "/org/orv/Tidewater/OrvLogInterface";
constexpr const char* kXmlRegIface = "org.orv.Tidewater.IOrvXmlReg";
constexpr const char* kGroupIface = "org.orv.Tidewater.IOrvGroupInterface";
constexpr const char* kLogIface = "org.orv.Tidewater.IOrvLogInterface";
constexpr std::size_t kMaxIdleLanes = 16;

bool UseSessionBus() { return core::ChosenBus() == core::Bus::kSession; }

ServiceResult FromError(const sdbus::Error& e) {
  ServiceResult r;
  const auto& name = e.getName();
  if (name == "org.freedesktop.DBus.Error.UnknownMethod" ||
      name == "org.freedesktop.DBus.Error.UnknownInterface" ||
      name == "org.freedesktop.DBus.Error.UnknownObject") {
    r.status = ServiceStatus::kUnknownMethod;
  } else if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
             name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
             name == "org.freedesktop.DBus.Error.NoReply" ||
             name == "org.freedesktop.DBus.Error.Disconnected" ||
             name == "org.freedesktop.DBus.Error.FileNotFound" ||
             name == "org.freedesktop.DBus.Error.NoServer" || name.rfind("System.Error.", 0) == 0 ||
             name == "org.sdbuscpp.Error") {
    r.status = ServiceStatus::kUnavailable;
  } else if (name == "org.orv.Tidewater.Error.Fail" && e.getMessage() == "not implemented") {
    r.status = ServiceStatus::kUnknownMethod;  // a method this service build leaves out
  } else {
    r.status = ServiceStatus::kFailed;
  }
  r.error = name + ": " + e.getMessage();
  return r;
}

}  // namespace

struct TidewaterClient::Lane {
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<sdbus::IProxy> xmlreg;
  std::unique_ptr<sdbus::IProxy> group;
  std::unique_ptr<sdbus::IProxy> log;
  bool broken = false;
};

TidewaterClient::TidewaterClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

TidewaterClient::~TidewaterClient() = default;

template <typename Fn>
ServiceResult TidewaterClient::WithLane(Fn&& fn) {
  std::unique_ptr<Lane> lane;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      lane = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  ServiceResult result;
  try {
    if (!lane) {
      lane = std::make_unique<Lane>();
      lane->connection = UseSessionBus() ? sdbus::createSessionBusConnection()
                                         : sdbus::createSystemBusConnection();
      lane->xmlreg = sdbus::createProxy(*lane->connection, kBusName, kXmlRegPath);
      lane->group = sdbus::createProxy(*lane->connection, kBusName, kGroupPath);
      lane->log = sdbus::createProxy(*lane->connection, kBusName, kLogPath);
    }
    result = fn(*lane);
  } catch (const sdbus::Error& e) {
    result = FromError(e);
    // A lane whose connection broke is not reused; a plain method error
    // leaves it healthy.
    if (result.status == ServiceStatus::kUnavailable) lane.reset();
  } catch (const std::exception& e) {
    result.status = ServiceStatus::kUnavailable;
    result.error = e.what();
    lane.reset();
  }
  if (lane) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdleLanes) idle_.push_back(std::move(lane));
  }
  return result;
}

namespace {

template <typename... Args>
ServiceResult CallText(sdbus::IProxy& proxy, const char* iface, const char* method,
                       std::chrono::milliseconds timeout, const Args&... args) {
  auto call = proxy.createMethodCall(iface, method);
  if constexpr (sizeof...(args) > 0) (call << ... << args);
  auto reply = proxy.callMethod(
      call, std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
  ServiceResult r;
  reply >> r.text;
  return r;
}

template <typename... Args>
ServiceResult CallVoid(sdbus::IProxy& proxy, const char* iface, const char* method,
                       std::chrono::milliseconds timeout, const Args&... args) {
  auto call = proxy.createMethodCall(iface, method);
  if constexpr (sizeof...(args) > 0) (call << ... << args);
  proxy.callMethod(call, std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
  return {};
}

}  // namespace

ServiceResult TidewaterClient::UpdateManagedTerminalList(const std::string& record_xml) {
  return WithLane([&](Lane& l) {
    return CallText(*l.xmlreg, kXmlRegIface, "ORVXmlUpdateManagedTerminalList", timeout_,
                    record_xml);
  });
}

ServiceResult TidewaterClient::GetUpdateXmlByModel(std::int32_t model) {
  return WithLane([&](Lane& l) {
    return CallText(*l.xmlreg, kXmlRegIface, "ORVGetUpdateXMLByModel", timeout_, model);
  });
}

ServiceResult TidewaterClient::GetUpdateTime() {
  return WithLane(
      [&](Lane& l) { return CallText(*l.xmlreg, kXmlRegIface, "ORVGetUpdateTime", timeout_); });
}

ServiceResult TidewaterClient::GroupGetEnvironment(const std::string& id) {
  return WithLane([&](Lane& l) {
    return CallText(*l.group, kGroupIface, "ORVGroupGetEnvironment", timeout_, id);
  });
}

ServiceResult TidewaterClient::GroupCheckForReferenceTerminal(std::int32_t mt,
                                                              const std::string& id) {
  return WithLane([&](Lane& l) {
    return CallText(*l.group, kGroupIface, "ORVGroupCheckForReferenceTerminal", timeout_, mt, id);
  });
}

ServiceResult TidewaterClient::LogWriteEntry(const std::string& entry_xml) {
  return WithLane([&](Lane& l) {
    return CallVoid(*l.log, kLogIface, "ORVLogWriteEntry", timeout_, entry_xml);
  });
}

}  // namespace orv::portal
