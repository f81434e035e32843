#pragma once

// Calls into the management service `tidewater` over D-Bus (system bus, or
// the session bus when TIDEWATER_BUS=session). Each lane is one bus
// connection with its own service instances; lanes are pooled so that
// concurrent HTTP workers never share a connection. Names, paths and
// argument order come from the service's generated client
// (orv/service/dbus_client.h).

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orv::portal {

enum class ServiceStatus {
  kOk,
  kUnavailable,    // no bus, or nobody owns org.orv.Tidewater
  kUnknownMethod,  // the service does not offer the method
  kFailed,         // the method reported an error
};

struct ServiceResult {
  ServiceStatus status = ServiceStatus::kOk;
  std::string text;   // the method's text result
  std::string error;  // D-Bus error name and message
};

class TidewaterClient {
 public:
  explicit TidewaterClient(std::chrono::milliseconds timeout);
  ~TidewaterClient();
  TidewaterClient(const TidewaterClient&) = delete;
  TidewaterClient& operator=(const TidewaterClient&) = delete;

  ServiceResult UpdateManagedTerminalList(const std::string& record_xml);
  ServiceResult GetUpdateXmlByModel(std::int32_t model);
  ServiceResult GetUpdateTime();
  ServiceResult GroupGetEnvironment(const std::string& id);
  ServiceResult GroupCheckForReferenceTerminal(std::int32_t mt, const std::string& id);
  ServiceResult LogWriteEntry(const std::string& entry_xml);

  struct Lane;

 private:
  template <typename Fn>
  ServiceResult WithLane(Fn&& fn);

  std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Lane>> idle_;
};

}  // namespace orv::portal
