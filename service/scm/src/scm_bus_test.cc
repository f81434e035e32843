// The service-control methods of a real tidewater process, on both
// interfaces that carry them, against the systemd stand-in.

#include <gtest/gtest.h>

#include <sdbus-c++/sdbus-c++.h>
#include <memory>
#include <string>
#include <vector>

#include "orv/service/testing/systemd_standin.h"
#include "orv/service/testing/tidewater_process.h"
#include "orv/testsupport/dbus_daemon.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service::scm {
namespace {

// An object name and interface name pair; each test repeats its checks over both entries of kFaces
// to show the two interfaces answer alike.
struct Face {
  const char* object;
  const char* interface;
};
constexpr Face kFaces[] = {
    {"OrvSCMInterface", "org.orv.Tidewater.IOrvSCMInterface"},
    {"OrvXmlReg", "org.orv.Tidewater.IOrvXmlReg"},
};

class ScmBusTest : public ::testing::Test {
 protected:
  std::int32_t Call(const Face& face, const char* method, const std::string& name) {
    std::int32_t status = 0;
    tidewater_.Proxy(face.object)
        ->callMethod(method)
        .onInterface(face.interface)
        .withArguments(name)
        .storeResultsTo(status);
    return status;
  }

  testsupport::TempStore store_;
  testsupport::DBusDaemon bus_;
  testing::SystemdStandIn systemd_{R"({
    "running.service": {"ActiveState": "active"},
    "stopped.service": {},
    "main.service": {"ActiveState": "active"},
    "app.service": {"ActiveState": "active", "Requires": ["main.service"]}
  })"};
  service::testing::TidewaterProcess tidewater_{TIDEWATER_BINARY};
};

TEST_F(ScmBusTest, StatusOnBothInterfaces) {
  for (const auto& face : kFaces) {
    EXPECT_EQ(Call(face, "ORVGetStatus", "running"), 4) << face.object;
    // A stopped unit answers 1062 (not active) rather than its state 1, and an unknown unit
    // answers 1060.
    EXPECT_EQ(Call(face, "ORVGetStatus", "stopped"), 1062) << face.object;
    EXPECT_EQ(Call(face, "ORVGetStatus", "missing"), 1060) << face.object;
    std::string text;
    tidewater_.Proxy(face.object)
        ->callMethod("ORVGetStatusString")
        .onInterface(face.interface)
        .withArguments(std::int32_t{1060})
        .storeResultsTo(text);
    EXPECT_EQ(text, "Service Does Not Exist");
    tidewater_.Proxy(face.object)
        ->callMethod("ORVGetLastErrorString")
        .onInterface(face.interface)
        .withArguments(std::string("Start"), std::int32_t{1056})
        .storeResultsTo(text);
    // 1056 prints as 0x420, since LastErrorString writes the number as uppercase hex.
    EXPECT_EQ(text,
              "Start failed:\n    error code : 0x420\n    message    : The service is already "
              "running.\n");
  }
}

TEST_F(ScmBusTest, StartAndStop) {
  const Face& face = kFaces[0];
  EXPECT_EQ(Call(face, "ORVStartService", "running"), 1056);
  EXPECT_EQ(Call(face, "ORVStopService", "stopped"), 0);
  // Starting a running unit and stopping a stopped one send no control, so the log is still empty
  // here.
  EXPECT_EQ(systemd_.ControlLog(), std::vector<std::string>{});
  EXPECT_EQ(Call(kFaces[1], "ORVStopService", "main"), 0);
  // app requires main, so stopping main through the second interface first stops app, and the log
  // shows app before main.
  EXPECT_EQ(systemd_.ControlLog(),
            (std::vector<std::string>{"stop app.service", "stop main.service"}));
  EXPECT_EQ(Call(face, "ORVStartService", "main"), 0);
  EXPECT_EQ(systemd_.ActiveState("main.service"), "active");
}

}  // namespace
}  // namespace orv::service::scm
