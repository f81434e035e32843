// The views area's bindings, called through the method table without a bus.

#include <gtest/gtest.h>

#include <string>

#include "orv/service/caches.h"
#include "orv/service/surface.h"
#include "orv/service/testing/views_seed.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service {
namespace {

class ViewsAreaTest : public ::testing::Test {
 protected:
  // Registering in the constructor gives every test a table whose caches have already been handed
  // to state_.
  ViewsAreaTest() : table_(state_) { RegisterViewsArea(table_); }

  // Each call runs on a fresh instance of the interface.
  Reply Call(Interface iface, std::string_view method, std::vector<Value> args) {
    auto instance = table_.NewInstance(iface);
    return table_.Invoke(iface, method, *instance, std::move(args));
  }

  // Declared first, so the temporary store exists before the state and table are built and
  // outlives them.
  testsupport::TempStore store_;
  ServiceState state_;
  MethodTable table_;
};

TEST_F(ViewsAreaTest, RecordUpdateRepliesAndClearsTheBulkFlag) {
  struct Case {
    std::string xml;
    ReplyStatus status;
  };
  // Malformed text is not a failure and replies OK with an empty string. A bad key name, or a
  // value element as root, replies with a failure.
  const Case cases[] = {
      {"<orvRegKey name=\"000000000001\" ><orvRegValue name=\"Model\" type=\"REG_DWORD\" "
       "value=\"3\" /></orvRegKey>",
       ReplyStatus::kOk},
      {"not xml", ReplyStatus::kOk},
      {"<orvRegKey name=\"A\\B\" />", ReplyStatus::kFail},
      {"<orvRegValue name=\"Model\" type=\"REG_DWORD\" value=\"3\" />", ReplyStatus::kFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    const Reply reply = Call(Interface::kXmlReg, "ORVXmlUpdateManagedTerminalList", {c.xml});
    EXPECT_EQ(reply.status, c.status) << reply.message;
    if (c.status == ReplyStatus::kOk) {
      EXPECT_EQ(std::get<std::string>(reply.out), "");
    }
    // The flag must be clear after every reply, failed ones included.
    EXPECT_FALSE(state_.bulk_update_in_progress.load());
  }
}

TEST_F(ViewsAreaTest, CachesReachTheRebuildSeam) {
  views::testing::AddModel("KX-21", 3);
  views::testing::WriteKey(views::testing::TerminalPath("000000000001"),
                           {views::testing::Number("Model", 3)});
  ASSERT_NE(state_.terminal_cache(), nullptr);
  ASSERT_NE(state_.software_update_cache(), nullptr);
  // Terminal views are served from the cache, so the seeded terminal is not counted until the
  // cache is rebuilt.
  EXPECT_EQ(std::get<std::int32_t>(Call(Interface::kXmlReg, "ORVGetTermCount", {-1}).out), 0);
  state_.RebuildTerminalCache();
  state_.RebuildSoftwareUpdateCache();
  EXPECT_EQ(std::get<std::int32_t>(Call(Interface::kXmlReg, "ORVGetTermCount", {-1}).out), 1);
  EXPECT_FALSE(std::get<std::string>(Call(Interface::kXmlReg, "ORVGetUpdateTime", {}).out).empty());
  // A policy write that does not come back as written turns into a failed reply.
  EXPECT_EQ(Call(Interface::kXmlReg, "ORVSetDOCKPolicy", {std::string("nope"), 1}).status,
            ReplyStatus::kFail);
}

}  // namespace
}  // namespace orv::service
