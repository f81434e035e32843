/*
 * Calls the Tidewater D-Bus service on the session or system bus picked by ChosenBus. Each call
 * runs on a Lane, one bus connection with proxies for the registry, group and log objects.
 * WithLane takes a lane from the idle pool or builds one, and afterwards returns it unless the
 * failure showed its connection is gone. mutex_ guards only the pool, so concurrent calls run on
 * separate lanes. Every sdbus failure comes back as a ServiceResult rather than an exception.
 */
#include "orv/portal/tidewater.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include <sdbus-c++/sdbus-c++.h>

#include "orv/core/bus_choice.h"
#include "orv/service/dbus_client.h"

namespace orv::portal {

namespace {

namespace Reg = service::api::IOrvXmlReg;
namespace Grp = service::api::IOrvGroupInterface;
namespace Log = service::api::IOrvLogInterface;

// Idle lanes beyond this count are closed instead of kept.
constexpr std::size_t kMaxIdleLanes = 16;

bool UseSessionBus() { return core::ChosenBus() == core::Bus::kSession; }

// Missing methods, interfaces or objects map to kUnknownMethod; bus, connection and sdbus-c++
// errors map to kUnavailable, which makes WithLane drop the lane; anything else is kFailed. The
// error text keeps both name and message.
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

// timeout_ is applied to each method call made through the lanes.
TidewaterClient::TidewaterClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

TidewaterClient::~TidewaterClient() = default;

template <typename Fn>
ServiceResult TidewaterClient::WithLane(Fn&& fn) {
  std::unique_ptr<Lane> lane;
  {
    std::lock_guard lock(mutex_);
    // The most recently returned lane is reused first.
    if (!idle_.empty()) {
      lane = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  ServiceResult result;
  try {
    // Building the lane inside try means a connection that cannot be made is reported like a
    // failed call.
    if (!lane) {
      lane = std::make_unique<Lane>();
      lane->connection = UseSessionBus() ? sdbus::createSessionBusConnection()
                                         : sdbus::createSystemBusConnection();
      const std::string bus_name(service::kBusName);
      lane->xmlreg = sdbus::createProxy(*lane->connection, bus_name, std::string(Reg::kObjectPath));
      lane->group = sdbus::createProxy(*lane->connection, bus_name, std::string(Grp::kObjectPath));
      lane->log = sdbus::createProxy(*lane->connection, bus_name, std::string(Log::kObjectPath));
    }
    result = fn(*lane);
  } catch (const sdbus::Error& e) {
    result = FromError(e);
    // A lane whose connection broke is not reused; a plain method error
    // leaves it healthy.
    if (result.status == ServiceStatus::kUnavailable) lane.reset();
  } catch (const std::exception& e) {
    // Any other exception also counts as unavailable and discards the lane.
    result.status = ServiceStatus::kUnavailable;
    result.error = e.what();
    lane.reset();
  }
  if (lane) {
    std::lock_guard lock(mutex_);
    // With the pool full, the lane is destroyed when this function returns.
    if (idle_.size() < kMaxIdleLanes) idle_.push_back(std::move(lane));
  }
  return result;
}

namespace {

// Wraps a reply string in an otherwise default-constructed result.
ServiceResult Text(std::string text) {
  ServiceResult r;
  r.text = std::move(text);
  return r;
}

}  // namespace

// Sends the rebuilt record XML as xmlID and returns the reply text unchanged.
ServiceResult TidewaterClient::UpdateManagedTerminalList(const std::string& record_xml) {
  return WithLane([&](Lane& l) {
    return Text(
        Reg::Client(*l.xmlreg, timeout_).ORVXmlUpdateManagedTerminalList({.xmlID = record_xml}));
  });
}

ServiceResult TidewaterClient::GetUpdateXmlByModel(std::int32_t model) {
  return WithLane([&](Lane& l) {
    return Text(Reg::Client(*l.xmlreg, timeout_).ORVGetUpdateXMLByModel({.model = model}));
  });
}

ServiceResult TidewaterClient::GetUpdateTime() {
  return WithLane(
      [&](Lane& l) { return Text(Reg::Client(*l.xmlreg, timeout_).ORVGetUpdateTime()); });
}

ServiceResult TidewaterClient::GroupGetEnvironment(const std::string& id) {
  return WithLane([&](Lane& l) {
    return Text(Grp::Client(*l.group, timeout_).ORVGroupGetEnvironment({.id = id}));
  });
}

ServiceResult TidewaterClient::GroupCheckForReferenceTerminal(std::int32_t mt,
                                                              const std::string& id) {
  return WithLane([&](Lane& l) {
    return Text(
        Grp::Client(*l.group, timeout_).ORVGroupCheckForReferenceTerminal({.mt = mt, .id = id}));
  });
}

// The log method's reply carries no text, so success is a default result.
ServiceResult TidewaterClient::LogWriteEntry(const std::string& entry_xml) {
  return WithLane([&](Lane& l) {
    Log::Client(*l.log, timeout_).ORVLogWriteEntry({.inXml = entry_xml});
    return ServiceResult{};
  });
}

}  // namespace orv::portal
