// The group methods as the surface runs them, with the views area's real
// software update cache behind the update time.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "orv/service/caches.h"
#include "orv/service/groups/group_interface.h"
#include "orv/service/surface.h"
#include "orv/service/testing/group_seed.h"
#include "orv/service/views/update_cache.h"

namespace orv::service {
namespace {

// "%Y%m%d.%H%M%S"
bool IsUpdateTime(const std::string& text) {
  // Accepts exactly 15 characters with a dot at index 8 and digits everywhere else, as in
  // "20000101.000000".
  if (text.size() != 15 || text[8] != '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != 8 && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

class GroupsAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache is set on the service state before any call, so the update time methods read this
    // test's cache.
    service_.SetSoftwareUpdateCache(cache_);
    RegisterGroupsArea(table_);
    instance_ = table_.NewInstance(Interface::kGroup);
    seed_.AddModel("KX-41", 10);
  }

  std::string UpdateTime() {
    // The binding ignores both arguments, so any values do.
    const Reply reply = table_.Invoke(Interface::kGroup, "ORVGroupGetUpdateTime", *instance_,
                                      {std::int32_t{0}, std::string("x")});
    EXPECT_EQ(reply.status, ReplyStatus::kOk);
    return std::get<std::string>(reply.out);
  }

  groups::testing::GroupSeed seed_;
  // service_ is declared before table_, which is constructed from it, so member order makes sure
  // it exists first.
  ServiceState service_;
  std::shared_ptr<views::SoftwareUpdateCache> cache_ =
      std::make_shared<views::SoftwareUpdateCache>();
  MethodTable table_{service_};
  std::shared_ptr<Instance> instance_;
};

TEST_F(GroupsAreaTest, UpdateTimeMovesOnSetAndOnReset) {
  // A fixed past time makes every later move detectable.
  cache_->SetUpdateTime("20000101.000000");
  EXPECT_EQ(UpdateTime(), "20000101.000000");

  EXPECT_EQ(table_.Invoke(Interface::kGroup, "ORVGroupSetUpdateTime", *instance_, {}).status,
            ReplyStatus::kOk);
  EXPECT_TRUE(IsUpdateTime(UpdateTime()));
  EXPECT_NE(UpdateTime(), "20000101.000000");

  cache_->SetUpdateTime("20000101.000000");
  // The reply is not checked here; the unchanged time on the next line is what shows the call did
  // nothing.
  table_.Invoke(Interface::kGroup, "ORVGroupResetReferenceTerminal", *instance_, {std::string("")});
  EXPECT_EQ(UpdateTime(), "20000101.000000");  // an empty id does nothing at all
  // A non-empty id makes the reset report true, so the handler stamps the current time.
  EXPECT_EQ(table_
                .Invoke(Interface::kGroup, "ORVGroupResetReferenceTerminal", *instance_,
                        {std::string("0080641A2B3C")})
                .status,
            ReplyStatus::kOk);
  EXPECT_TRUE(IsUpdateTime(UpdateTime()));
  EXPECT_NE(UpdateTime(), "20000101.000000");
}

TEST_F(GroupsAreaTest, EveryGroupOperationIsBound) {
  // The nine names match the nine Implement calls in RegisterGroupsArea; a name without a binding
  // would fail the non-null check.
  for (const char* method :
       {"ORVGroupCheckForReferenceTerminal", "ORVGroupGetUpdateTime",
        "ORVGroupResetReferenceTerminal", "ORVGroupSetReferenceTerminal", "ORVGroupGetEnvironment",
        "ORVCreateGroup", "ORVGroupDelete", "ORVGroupSetManagedModel", "ORVGroupSetUpdateTime"}) {
    EXPECT_NE(table_.Find(Interface::kGroup, method), nullptr) << method;
  }
}

TEST_F(GroupsAreaTest, InstancesKeepTheirOwnModelTables) {
  // A second instance is made before the call, which shows the model table lives in each instance
  // and not in the table or the service.
  const auto other = table_.NewInstance(Interface::kGroup);
  table_.Invoke(Interface::kGroup, "ORVCreateGroup", *instance_, {std::string("Sales")});
  EXPECT_EQ(instance_->State<groups::GroupInterface>().model_table().size(), 1U);
  EXPECT_TRUE(other->State<groups::GroupInterface>().model_table().empty());
}

}  // namespace
}  // namespace orv::service
