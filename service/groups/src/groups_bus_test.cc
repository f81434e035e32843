// The group operations of a real tidewater process, over a private bus.

#include <gtest/gtest.h>

#include <sdbus-c++/sdbus-c++.h>
#include <filesystem>
#include <string>

#include "orv/service/testing/group_seed.h"
#include "orv/service/testing/tidewater_process.h"
#include "orv/testsupport/dbus_daemon.h"

namespace orv::service::groups {
namespace {

namespace fs = std::filesystem;
// The D-Bus interface name that every helper call passes.
constexpr const char* kInterface = "org.orv.Tidewater.IOrvGroupInterface";

class GroupsBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store is seeded before the process is started.
    seed_.AddModel("KX-41", 10);
    seed_.AddModel("PC", 32);
    tidewater_ = std::make_unique<service::testing::TidewaterProcess>(TIDEWATER_BINARY);
    // bus_ is declared before tidewater_ and group_, so the private daemon is up before the
    // process starts and is destroyed after both of them.
    group_ = tidewater_->Proxy("OrvGroupInterface");
  }

  std::string Text(const char* method, const std::string& a) {
    std::string out;
    // storeResultsTo makes the call and reads one string reply.
    group_->callMethod(method).onInterface(kInterface).withArguments(a).storeResultsTo(out);
    return out;
  }
  void Void(const char* method, const std::string& a) {
    group_->callMethod(method).onInterface(kInterface).withArguments(a);
  }
  std::string Check(const std::string& id) {
    std::string out;
    group_->callMethod("ORVGroupCheckForReferenceTerminal")
        .onInterface(kInterface)
        .withArguments(std::int32_t{10}, id)
        .storeResultsTo(out);
    return out;
  }

  testing::GroupSeed seed_;
  testsupport::DBusDaemon bus_;
  std::unique_ptr<service::testing::TidewaterProcess> tidewater_;
  std::unique_ptr<sdbus::IProxy> group_;
};

TEST_F(GroupsBusTest, ReferenceTerminalRoundTrip) {
  group_->callMethod("ORVGroupSetReferenceTerminal")
      .onInterface(kInterface)
      .withArguments(std::string("Sales"), std::int32_t{10}, std::string("0080641A2B3C"));
  // The stored id is matched exactly as written: the same spelling gives the detail element, and
  // the lowercase spelling on the next line gives an empty string.
  EXPECT_EQ(Check("0080641A2B3C"), "<orvConfigDetail url=\"/Groups/KX-41/Sales\" />");
  EXPECT_EQ(Check("0080641a2b3c"), "");
  // A reset does match ignoring case: the lowercase id clears the uppercase entry, and the process
  // logs "Found them to be equal".
  Void("ORVGroupResetReferenceTerminal", "0080641a2b3c");
  EXPECT_EQ(Check("0080641A2B3C"), "");
  // Setting the reference also created the group's directory under the installation root.
  EXPECT_TRUE(fs::is_directory(seed_.root() / "Groups/KX-41/Sales"));
  EXPECT_NE(tidewater_->Output().find("Found them to be equal"), std::string::npos);
}

TEST_F(GroupsBusTest, EnvironmentAndManagedModel) {
  Void("ORVCreateGroup", "Sales");
  seed_.AddTerminal("0000000000A1", 10, "UNASSIGNED");
  // The terminal starts outside any group, so its environment is empty.
  EXPECT_EQ(Text("ORVGroupGetEnvironment", "0000000000A1"), "");
  std::string group;
  group_->callMethod("ORVGroupSetManagedModel")
      .onInterface(kInterface)
      .withArguments(std::string("0000000000a1"), std::string("Sales"))
      .storeResultsTo(group);
  EXPECT_EQ(group, "Sales");
  // The detail names KX-41, the model key seeded with number 10, together with the group just set.
  EXPECT_EQ(Text("ORVGroupGetEnvironment", "0000000000A1"),
            "<orvUpdateDetail url=\"/Groups/KX-41/Sales/Config.dat\" />");
  Void("ORVGroupDelete", "Sales");
  EXPECT_EQ(Text("ORVGroupGetEnvironment", "0000000000A1"), "");
  // The delete leaves no Sales directory under PC either.
  EXPECT_FALSE(fs::exists(seed_.root() / "Groups/PC/Sales"));
}

TEST_F(GroupsBusTest, NamesLeavingTheTreeAreRefusedButAnswered) {
  // "../x" under Groups/KX-41 would resolve to Groups/x, so this file still existing shows the
  // delete was refused.
  testing::GroupSeed::Touch(seed_.root() / "Groups/x/keep");
  for (const char* name : {"../x", "a/b"}) {
    Void("ORVCreateGroup", name);  // a normal reply: the method reports success
    Void("ORVGroupDelete", name);
  }
  EXPECT_TRUE(fs::exists(seed_.root() / "Groups/x/keep"));
  // "a/b" would have created Groups/KX-41/a.
  EXPECT_FALSE(fs::exists(seed_.root() / "Groups/KX-41/a"));
  EXPECT_NE(tidewater_->Output().find("Refusing group name \"../x\""), std::string::npos);
}

TEST_F(GroupsBusTest, UpdateTimeFollowsTheSoftwareCache) {
  // The time is set first, so the reads below see a non-empty time.
  group_->callMethod("ORVGroupSetUpdateTime").onInterface(kInterface);
  std::string group_time;
  group_->callMethod("ORVGroupGetUpdateTime")
      .onInterface(kInterface)
      .withArguments(std::int32_t{0}, std::string())
      .storeResultsTo(group_time);
  std::string xmlreg_time;
  tidewater_->Proxy("OrvXmlReg")
      ->callMethod("ORVGetUpdateTime")
      .onInterface("org.orv.Tidewater.IOrvXmlReg")
      .storeResultsTo(xmlreg_time);
  EXPECT_EQ(group_time.size(), 15U);
  // Both interfaces read the same software update cache, so the two times agree.
  EXPECT_EQ(group_time, xmlreg_time);
}

}  // namespace
}  // namespace orv::service::groups
