/*
 * Checks the pure helpers of the service-control text layer against fixed tables. The tables map
 * status numbers to display text, error codes to a formatted failure message, systemd state
 * triples and D-Bus error names to those same numbers, bare names to unit names, and a timeout to
 * a polling period. Each table-driven loop streams the failing input into the assertion message,
 * so a mismatch names its own case.
 */
#include "orv/service/scm/status_text.h"

#include <gtest/gtest.h>

#include "orv/service/scm/service_control.h"

namespace orv::service::scm {
namespace {

// Numbers 1 to 7, 1058, 1060 and 1062 get fixed texts. Every other value, including zero, a
// negative and 1056, falls through to the "Unknown Error No." text with the number in decimal.
TEST(StatusText, StatusStrings) {
  struct Case {
    std::int32_t status;
    const char* text;
  };
  const Case cases[] = {
      {1, "Service Stopped"},
      {2, "Service Start Pending"},
      {3, "Service Stop Pending"},
      {4, "Service Running"},
      {5, "Service Continue Pending"},
      {6, "Service Pause Pending"},
      {7, "Service Paused"},
      {1058, "Service Disabled"},
      {1060, "Service Does Not Exist"},
      {1062, "Service Not Active"},
      {0, "Unknown Error No. : 0"},
      {-2, "Unknown Error No. : -2"},
      {1056, "Unknown Error No. : 1056"},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusString(c.status), c.text) << c.status;
}

TEST(StatusText, LastErrorString) {
  // 1060 prints in hex as 0x424 (4*256 + 2*16 + 4), and the message line comes from the project's
  // own table.
  EXPECT_EQ(
      LastErrorString("Start", 1060),
      "Start failed:\n    error code : 0x424\n    message    : The service does not exist.\n");
  // The first 36 characters end after four hex digits, so only the leading FFFF of -2's hex form
  // is checked, not how many digits follow.
  EXPECT_EQ(LastErrorString("Stop", -2).substr(0, 36), "Stop failed:\n    error code : 0xFFFF");
  // Numbers of our own table first, then the C library's messages.
  EXPECT_NE(LastErrorString("x", 2).find("message    : No such file or directory\n"),
            std::string::npos);
}

// The three strings are ActiveState, FreezerState and the pending job type. In these cases a
// freezer state wins over "active", a pending stop or start wins over the state, "reloading"
// counts as running, and "failed" or an unknown state counts as stopped.
TEST(StatusText, StateNumbers) {
  struct Case {
    const char* active;
    const char* freezer;
    const char* job;
    std::int32_t state;
  };
  const Case cases[] = {
      {"active", "running", "", 4},   {"reloading", "", "", 4},        {"active", "frozen", "", 7},
      {"active", "freezing", "", 6},  {"active", "thawing", "", 5},    {"active", "", "stop", 3},
      {"activating", "", "start", 2}, {"deactivating", "", "stop", 3}, {"inactive", "", "", 1},
      {"failed", "", "", 1},          {"inactive", "", "start", 2},    {"something-new", "", "", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StateNumber(c.active, c.freezer, c.job), c.state) << c.active << "/" << c.job;
  }
}

// OnlyByDependency maps by request: 1058 for a start and 1052 for a stop. Any name not in the
// table gives 1064.
TEST(StatusText, ErrorNumbers) {
  struct Case {
    const char* name;
    Request request;
    std::int32_t number;
  };
  const Case cases[] = {
      {"org.freedesktop.systemd1.NoSuchUnit", Request::kQuery, 1060},
      {"org.freedesktop.systemd1.UnitMasked", Request::kStart, 1058},
      {"org.freedesktop.systemd1.OnlyByDependency", Request::kStart, 1058},
      {"org.freedesktop.systemd1.OnlyByDependency", Request::kStop, 1052},
      {"org.freedesktop.DBus.Error.AccessDenied", Request::kStop, 5},
      {"org.freedesktop.DBus.Error.InvalidArgs", Request::kQuery, 123},
      {"org.freedesktop.DBus.Error.ServiceUnknown", Request::kQuery, 1722},
      {"org.example.Whatever", Request::kStart, 1064},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorNumberOf(c.name, c.request), c.number) << c.name;
}

// The suffix is added unless the name already ends in a recognised unit type. "a.b" shows that a
// dot alone is not enough, and spaces are kept as they are.
TEST(StatusText, UnitNames) {
  EXPECT_EQ(UnitName("foo"), "foo.service");
  EXPECT_EQ(UnitName("foo.service"), "foo.service");
  EXPECT_EQ(UnitName("foo.socket"), "foo.socket");
  EXPECT_EQ(UnitName("Kestrel Management Service"), "Kestrel Management Service.service");
  EXPECT_EQ(UnitName("a.b"), "a.b.service");
  EXPECT_EQ(UnitName(""), ".service");  // not a valid unit name: refused by the manager
}

// Zero yields 1000 ms, 30 s yields a tenth (3000 ms), and 500 s yields 10000 ms rather than a
// tenth of it, so the result is bounded at both ends.
TEST(StatusText, PollInterval) {
  using std::chrono::milliseconds;
  EXPECT_EQ(PollInterval(milliseconds(0)), milliseconds(1000));
  EXPECT_EQ(PollInterval(milliseconds(30000)), milliseconds(3000));
  EXPECT_EQ(PollInterval(milliseconds(500000)), milliseconds(10000));
}

}  // namespace
}  // namespace orv::service::scm
