#include "orv/service/scm/service_control.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orv/service/scm/status_text.h"
#include "orv/service/testing/systemd_standin.h"

namespace orv::service::scm {
namespace {

using Controls = std::vector<std::string>;

// Units: running, stopped, failing, masked, manual-only, slow starter, a
// stop that never ends, and a main service with an active and an inactive
// dependent.
constexpr const char* kUnits = R"({
  "running.service": {"ActiveState": "active"},
  "stopped.service": {},
  "failed.service": {"ActiveState": "failed"},
  "frozen.service": {"ActiveState": "active", "FreezerState": "frozen"},
  "starting.service": {"ActiveState": "activating"},
  "masked.service": {"LoadState": "masked"},
  "manual.service": {"RefuseManualStart": true},
  "breaks.service": {"StartResult": "failed"},
  "slow.service": {"StartDelayMs": 1500},
  "stuck.service": {"ActiveState": "active", "StopDelayMs": -1},
  "main.service": {"ActiveState": "active"},
  "app.service": {"ActiveState": "active", "Requires": ["main.service"]},
  "web.service": {"ActiveState": "active", "Requires": ["app.service"]},
  "idle.service": {"Requires": ["main.service"]}
})";

class ServiceControlTest : public ::testing::Test {
 protected:
  testsupport::DBusDaemon bus_;
  testing::SystemdStandIn systemd_{kUnits};
  ServiceControl control_;
};

TEST_F(ServiceControlTest, Status) {
  struct Case {
    const char* name;
    std::int32_t status;
  };
  // "failed" and "masked" are not active, so they read as stopped and GetStatus reports 1062;
  // "frozen" is active with FreezerState frozen, so 7; an empty name becomes ".service" and is
  // expected to answer 123.
  const Case cases[] = {
      {"running", 4},  {"running.service", 4}, {"stopped", 1062}, {"failed", 1062}, {"frozen", 7},
      {"starting", 2}, {"masked", 1062},       {"missing", 1060}, {"", 123},
  };
  for (const auto& c : cases) EXPECT_EQ(control_.GetStatus(c.name), c.status) << c.name;
  EXPECT_EQ(systemd_.ControlLog(), Controls{});
}

TEST_F(ServiceControlTest, Start) {
  struct Case {
    const char* name;
    std::int32_t result;
  };
  // "breaks" gets its start request but ends stopped, so Start returns the state it reached, 1;
  // "missing" cannot be opened, and Start turns that into 1 as well.
  const Case cases[] = {
      {"running", 1056},  // already running: no control sent
      {"stopped", 0},    {"slow", 0},    {"breaks", 1}, {"masked", 1058},
      {"manual", 1058},  {"missing", 1},  // cannot be opened: shown as "Service Stopped"
  };
  for (const auto& c : cases) EXPECT_EQ(control_.Start(c.name), c.result) << c.name;
  // Only these three starts reach the log; "slow" takes 1500 ms, so Start polls every 1000 ms (a
  // tenth of the 10 s hint) until it runs.
  EXPECT_EQ(systemd_.ControlLog(),
            (Controls{"start stopped.service", "start slow.service", "start breaks.service"}));
  EXPECT_EQ(systemd_.ActiveState("stopped.service"), "active");
}

TEST_F(ServiceControlTest, StopOfStoppedServiceSendsNothing) {
  EXPECT_EQ(control_.Stop("stopped"), 0);
  // A failed unit with no queued job maps to state 1, so Stop returns 0 at once without sending a
  // stop.
  EXPECT_EQ(control_.Stop("failed"), 0);
  EXPECT_EQ(control_.Stop("missing"), 1);
  EXPECT_EQ(systemd_.ControlLog(), Controls{});
}

TEST_F(ServiceControlTest, StopStopsActiveDependentsFirst) {
  // web requires app, which requires main, so the dependents are stopped deepest first; idle also
  // requires main but is inactive, so it gets no stop request.
  EXPECT_EQ(control_.Stop("main"), 0);
  EXPECT_EQ(systemd_.ControlLog(),
            (Controls{"stop web.service", "stop app.service", "stop main.service"}));
  for (const char* unit : {"main.service", "app.service", "web.service", "idle.service"}) {
    EXPECT_EQ(systemd_.ActiveState(unit), "inactive") << unit;
  }
}

TEST_F(ServiceControlTest, StopThatNeverEndsTimesOut) {
  // A 10 s hint gives 1 s polls, and the 1.5 s limit is passed after about two polls; stuck never
  // finishes stopping, so Stop returns -2 after its single stop request.
  const ServiceControl quick(
      Timing{std::chrono::milliseconds(10000), std::chrono::milliseconds(1500)});
  EXPECT_EQ(quick.Stop("stuck"), -2);
  EXPECT_EQ(systemd_.ControlLog(), Controls{"stop stuck.service"});
}

TEST(ServiceControlWithoutManager, NothingAnswers) {
  const testsupport::DBusDaemon bus;
  const ServiceControl control;
  EXPECT_EQ(control.GetStatus("running"), 1722);
  EXPECT_EQ(control.Start("running"), 1);
  EXPECT_EQ(control.Stop("running"), 1);
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Keeps any earlier value so the destructor can restore it, or unset the variable if it was
  // absent; a null value unsets it for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // Copies are deleted so that only one object restores the variable.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// TIDEWATER_BUS=session alone (as the DBusDaemon sets it) moves every
// control to the session bus. The system bus here is an address nobody
// listens on, so a call that went there would answer 1722 (or 1 for start
// and stop) instead of reaching the stand-in.
TEST_F(ServiceControlTest, SessionBusChoiceAloneReachesTheStandInNeverTheSystemBus) {
  const ScopedEnv no_system_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orv-system-bus");
  ASSERT_STREQ(std::getenv("TIDEWATER_BUS"), "session");
  struct Case {
    const char* what;
    std::function<std::int32_t()> call;
    std::int32_t result;
    // The log accumulates across cases because all three share one fixture, so each entry includes
    // the earlier controls.
    Controls controls;  // all the stand-in received so far
  };
  const Case cases[] = {
      {"status", [&] { return control_.GetStatus("running"); }, 4, {}},
      {"start", [&] { return control_.Start("stopped"); }, 0, {"start stopped.service"}},
      {"stop",
       [&] { return control_.Stop("running"); },
       0,
       {"start stopped.service", "stop running.service"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(systemd_.ControlLog(), c.controls);
  }
}

}  // namespace
}  // namespace orv::service::scm
