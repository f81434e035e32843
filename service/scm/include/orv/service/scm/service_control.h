#pragma once

// Querying, starting and stopping services through systemd's D-Bus API
// (org.freedesktop.systemd1). A service name names a unit: "foo" is
// "foo.service". The bus is the one the service serves on (bus_choice.h:
// the system bus; the session bus with TIDEWATER_BUS=session, where tests
// run a stand-in), reached through systemd_client.h.
//
// systemd reports no wait hint or check point, so a fixed wait hint stands
// in: polls one tenth of it apart, at least 1000 ms and at most 10000 ms.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace orv::service::scm {

struct Timing {
  std::chrono::milliseconds wait_hint{10000};
  std::chrono::milliseconds stop_limit{30000};
};

// Poll interval for a wait hint: a tenth of it, within 1000..10000 ms.
std::chrono::milliseconds PollInterval(std::chrono::milliseconds wait_hint);

class ServiceControl {
 public:
  explicit ServiceControl(Timing timing = {}) : timing_(timing) {}

  // ORVGetStatus: the state 1..7, or an error number (1060 no such
  // service, 1062 not running, ...).
  [[nodiscard]] std::int32_t GetStatus(std::string_view service_name) const;
  // ORVStartService: 0 when it runs, else the state reached or an error
  // number; 1 when the service cannot be opened.
  [[nodiscard]] std::int32_t Start(std::string_view service_name) const;
  // ORVStopService: 0 when stopped (its active dependents first), -2 after
  // 30 s, else an error number; 1 when the service cannot be opened.
  [[nodiscard]] std::int32_t Stop(std::string_view service_name) const;

 private:
  Timing timing_;
};

}  // namespace orv::service::scm
