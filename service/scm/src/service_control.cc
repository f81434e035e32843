#include "orv/service/scm/service_control.h"

#include <sdbus-c++/sdbus-c++.h>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orv/service/diag.h"
#include "orv/service/scm/status_text.h"
#include "orv/service/systemd_client.h"

namespace orv::service::scm {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A failed step: the error number it gives.
struct Failure {
  std::int32_t number;
};

template <typename T>
struct Result {
  std::optional<T> value;
  std::int32_t error = 0;
  [[nodiscard]] bool ok() const { return value.has_value(); }
};

// One connection to systemd for the length of one method; each failure
// becomes the error number of the request it belongs to.
class Systemd {
 public:
  Systemd() {
    SystemdError error;
    client_ = SystemdClient::Connect(&error);
    if (!client_) LogLine("Cannot reach the service manager: %s", error.Text().c_str());
  }

  [[nodiscard]] bool connected() const { return client_ != nullptr; }

  // The unit's object path; loads the unit when systemd has not yet.
  Result<sdbus::ObjectPath> Load(const std::string& unit, Request request) {
    SystemdError error;
    return Of(client_->LoadUnit(unit, &error), error, request);
  }

  // "StartUnit" or "StopUnit".
  Result<sdbus::ObjectPath> Control(std::string_view method, const std::string& unit,
                                    Request request) {
    SystemdError error;
    return Of(
        method == "StartUnit" ? client_->StartUnit(unit, &error) : client_->StopUnit(unit, &error),
        error, request);
  }

  template <typename T>
  Result<T> Property(const sdbus::ObjectPath& unit, const char* name, Request request) {
    SystemdError error;
    return Of(client_->UnitProperty<T>(unit, name, &error), error, request);
  }

  // The unit's state number (ActiveState, FreezerState, queued job).
  Result<std::int32_t> State(const sdbus::ObjectPath& unit, Request request) {
    const auto active = Property<std::string>(unit, "ActiveState", request);
    if (!active.ok()) return {std::nullopt, active.error};
    // Both are optional refinements: older managers lack FreezerState.
    const auto freezer = Property<std::string>(unit, "FreezerState", request);
    std::string job_type;
    const auto job =
        Property<sdbus::Struct<std::uint32_t, sdbus::ObjectPath>>(unit, "Job", request);
    if (job.ok() && std::get<0>(*job.value) != 0) job_type = JobType(std::get<1>(*job.value));
    return {StateNumber(*active.value, freezer.value.value_or(""), job_type), 0};
  }

 private:
  std::string JobType(const sdbus::ObjectPath& job) {
    SystemdError error;
    // A job whose type cannot be read: assume it is under way.
    return client_->JobProperty<std::string>(job, "JobType", &error).value_or("start");
  }

  template <typename T>
  static Result<T> Of(std::optional<T> value, const SystemdError& error, Request request) {
    if (value) return {std::move(value), 0};
    return {std::nullopt, ErrorNumberOf(error.name, request)};
  }

  std::unique_ptr<SystemdClient> client_;
};

bool IsStopped(std::int32_t state) { return state == kStopped; }

// Loads a unit that must exist; nullopt when it does not or cannot be read.
std::optional<sdbus::ObjectPath> OpenUnit(Systemd& systemd, const std::string& unit,
                                          Request request, std::int32_t* error) {
  const auto path = systemd.Load(unit, request);
  if (!path.ok()) {
    *error = path.error;
    return std::nullopt;
  }
  const auto load_state = systemd.Property<std::string>(*path.value, "LoadState", request);
  if (!load_state.ok()) {
    *error = load_state.error;
    return std::nullopt;
  }
  if (*load_state.value == "not-found") {
    *error = kErrorNoSuchService;
    return std::nullopt;
  }
  return path.value;
}

// Units that must stop before `unit` can: those that require it or are
// bound to it, and theirs in turn, deepest first.
std::optional<std::vector<std::string>> Dependents(Systemd& systemd,
                                                   const sdbus::ObjectPath& unit) {
  std::vector<std::string> order;
  std::set<std::string> seen;
  bool failed = false;
  auto visit = [&](auto&& self, const sdbus::ObjectPath& path) -> void {
    for (const char* property : {"RequiredBy", "BoundBy"}) {
      const auto names = systemd.Property<std::vector<std::string>>(path, property, Request::kStop);
      if (!names.ok()) {
        // Stand-ins and older managers may lack BoundBy; RequiredBy must be there.
        if (std::string_view(property) == "RequiredBy") failed = true;
        continue;
      }
      for (const auto& name : *names.value) {
        if (!seen.insert(name).second) continue;
        const auto dependent = systemd.Load(name, Request::kStop);
        if (dependent.ok()) self(self, *dependent.value);
        order.push_back(name);
      }
    }
  };
  visit(visit, unit);
  if (failed) return std::nullopt;
  return order;
}

}  // namespace

milliseconds PollInterval(milliseconds wait_hint) {
  return std::clamp(wait_hint / 10, milliseconds(1000), milliseconds(10000));
}

std::int32_t ServiceControl::GetStatus(std::string_view service_name) const {
  Systemd systemd;
  if (!systemd.connected()) return kErrorManagerUnreachable;
  std::int32_t error = 0;
  const auto unit = OpenUnit(systemd, UnitName(service_name), Request::kQuery, &error);
  if (!unit) return error;
  const auto state = systemd.State(*unit, Request::kQuery);
  if (!state.ok()) return state.error;
  // Asking a stopped service for its status fails with "not active".
  return IsStopped(*state.value) ? kErrorNotActive : *state.value;
}

std::int32_t ServiceControl::Start(std::string_view service_name) const {
  Systemd systemd;
  if (!systemd.connected()) return kStopped;
  const std::string name = UnitName(service_name);
  std::int32_t error = 0;
  const auto unit = OpenUnit(systemd, name, Request::kStart, &error);
  if (!unit) return kStopped;

  const auto before = systemd.State(*unit, Request::kStart);
  if (!before.ok()) return before.error;
  if (*before.value != kStopped && *before.value != kStartPending) return kErrorAlreadyRunning;
  const auto job = systemd.Control("StartUnit", name, Request::kStart);
  if (!job.ok()) return job.error;
  auto state = systemd.State(*unit, Request::kStart);
  if (!state.ok()) return state.error;

  // No check point ever advances, so waiting ends one wait hint after the start.
  const auto started = Clock::now();
  while (*state.value == kStartPending) {
    std::this_thread::sleep_for(PollInterval(timing_.wait_hint));
    const auto next = systemd.State(*unit, Request::kStart);
    if (!next.ok()) break;
    state = next;
    if (Clock::now() - started > timing_.wait_hint) break;
  }
  return *state.value == kRunning ? kSuccess : *state.value;
}

std::int32_t ServiceControl::Stop(std::string_view service_name) const {
  Systemd systemd;
  if (!systemd.connected()) return kStopped;
  const std::string name = UnitName(service_name);
  std::int32_t error = 0;
  const auto unit = OpenUnit(systemd, name, Request::kStop, &error);
  if (!unit) return kStopped;
  const auto dependents = Dependents(systemd, *unit);
  if (!dependents) return kStopped;
  const auto started = Clock::now();
  const auto poll = PollInterval(timing_.wait_hint);

  // Waits for a unit to report stopped: 0, -2 past the limit, or the error
  // of a failed query.
  auto wait_stopped = [&](const sdbus::ObjectPath& path) -> std::int32_t {
    for (;;) {
      const auto state = systemd.State(path, Request::kStop);
      if (!state.ok()) return state.error;
      if (IsStopped(*state.value)) return kSuccess;
      if (Clock::now() - started > timing_.stop_limit) return kStopTimedOut;
      std::this_thread::sleep_for(poll);
    }
  };

  auto state = systemd.State(*unit, Request::kStop);
  if (!state.ok()) return state.error;
  if (IsStopped(*state.value)) return kSuccess;  // no control sent
  while (*state.value == kStopPending) {
    if (Clock::now() - started > timing_.stop_limit) return kStopTimedOut;
    std::this_thread::sleep_for(poll);
    state = systemd.State(*unit, Request::kStop);
    if (!state.ok()) return state.error;
    if (IsStopped(*state.value)) return kSuccess;
  }

  for (const auto& dependent : *dependents) {
    const auto path = systemd.Load(dependent, Request::kStop);
    if (!path.ok()) return path.error;
    const auto dependent_state = systemd.State(*path.value, Request::kStop);
    if (!dependent_state.ok()) return dependent_state.error;
    if (IsStopped(*dependent_state.value)) continue;
    const auto job = systemd.Control("StopUnit", dependent, Request::kStop);
    if (!job.ok()) return job.error;
    const std::int32_t waited = wait_stopped(*path.value);
    if (waited != kSuccess) return waited;
  }

  const auto job = systemd.Control("StopUnit", name, Request::kStop);
  if (!job.ok()) return job.error;
  return wait_stopped(*unit);
}

}  // namespace orv::service::scm
