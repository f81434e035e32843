// The views of a real tidewater process, over a private bus, on a seeded
// store.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <sdbus-c++/sdbus-c++.h>
#include <pugixml.hpp>

#include "orv/service/testing/tidewater_process.h"
#include "orv/service/testing/views_seed.h"
#include "orv/service/views/update_cache.h"
#include "orv/testsupport/dbus_daemon.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service::views {
namespace {

using testing::AddGroup;
using testing::AddModel;
using testing::DumpManagement;
using testing::Number;
using testing::TerminalPath;
using testing::Text;
using testing::WriteKey;

constexpr const char* kXmlReg = "org.orv.Tidewater.IOrvXmlReg";
constexpr const char* kGroup = "org.orv.Tidewater.IOrvGroupInterface";
// Bounds every WaitFor poll. A wait that never succeeds costs a full minute before its assertion
// reports.
constexpr auto kPatience = std::chrono::seconds(60);

// Each search restarts one byte past the last match, so matches may overlap: "aaa" holds "aa"
// twice. An empty `what` matches at every position, including the end.
int CountOf(const std::string& text, std::string_view what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits until `done` holds; false after the deadline.
bool WaitFor(const std::function<bool()>& done) {
  // `done` is checked before the deadline, so a condition that already holds returns at once. Once
  // the deadline passes, `done` is not checked again.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Members are destroyed in reverse order: both proxies go first, then the process, then the bus
// and the store. Each test therefore starts from a freshly seeded store and a fresh process.
class ViewsBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TIDEWATER_CHECK_INTERVAL_MS", "500", 1);
    // Model numbers used below: KX-41 is 10, KX-21 is 3 and PC is 32. Lab is added for two models,
    // and GroupViewsListOnceAndWriteBack expects it listed once.
    AddModel("KX-41", 10);
    AddModel("KX-21", 3);
    AddModel("PC", 32);
    AddGroup("KX-41", "Lab");
    AddGroup("PC", "Lab");
    AddGroup("PC", "Office");
    // 25 terminals, 008000000000 through 008000000018 (i printed as two hex digits), named t0 to
    // t24, model 10, group Lab.
    for (int i = 0; i < 25; ++i) {
      WriteKey(TerminalPath(fmt::format("0080000000{:02X}", i)),
               {Text("Terminal Name", fmt::format("t{}", i)), Number("Model", 10),
                Text("Portal Group", "Lab")});
    }
    // The 26th terminal: model 3 with a 40-character name, in a group ("Gone") that no AddGroup
    // call made.
    WriteKey(TerminalPath("00900000FFFF"), {Text("Terminal Name", std::string(40, 'L')),
                                            Number("Model", 3), Text("Portal Group", "Gone")});
    // Software rows for models 10, 32 and 3. The first two carry numeric versions and the third a
    // text version, so SoftwareViewsAndPolicy can compare how each is formatted.
    WriteKey(std::string(core::schema::kManagedSoftware) + "\\Setup Viewer",
             {Number("Model", 10), Number("Software ID", 7), Number("Major Version", 2),
              Number("Minor Version", 1), Number("Minor Build", 45)});
    WriteKey(std::string(core::schema::kManagedSoftware) + "\\Setup Agent",
             {Number("Model", 32), Number("Software ID", 7), Number("Major Version", 2),
              Number("Minor Version", 1), Number("Minor Build", 45)});
    WriteKey(std::string(core::schema::kManagedSoftware) + "\\Setup Notes",
             {Number("Model", 3), Number("Software ID", 1), Text("Version", "beta 3")});

    // Started only after all seeding, so its first build sees every key. Setup then waits until
    // all 25 + 1 = 26 terminals are counted under selector -1.
    tidewater_ = std::make_unique<service::testing::TidewaterProcess>(TIDEWATER_BINARY);
    xmlreg_ = tidewater_->Proxy("OrvXmlReg");
    group_ = tidewater_->Proxy("OrvGroupInterface");
    ASSERT_TRUE(WaitFor([&] { return Count(-1) == 26; }));
  }
  void TearDown() override { unsetenv("TIDEWATER_CHECK_INTERVAL_MS"); }

  // The selector is a model number, as the tests use it: 10 gives 25, an unknown 200 gives 0, and
  // -1 counts every model.
  std::int32_t Count(std::int32_t selector) {
    std::int32_t count = 0;
    xmlreg_->callMethod("ORVGetTermCount")
        .onInterface(kXmlReg)
        .withArguments(selector)
        .storeResultsTo(count);
    return count;
  }
  // Asks for records [min, max) of the selector's model. `proxy` lets another thread use its own
  // connection instead of xmlreg_.
  std::string Page(const char* method, std::int32_t selector, std::int32_t min, std::int32_t max,
                   sdbus::IProxy* proxy = nullptr) {
    std::string out;
    (proxy != nullptr ? proxy : xmlreg_.get())
        ->callMethod(method)
        .onInterface(kXmlReg)
        .withArguments(selector, min, max)
        .storeResultsTo(out);
    return out;
  }
  std::string Text0(sdbus::IProxy& proxy, const char* iface, const char* method) {
    std::string out;
    proxy.callMethod(method).onInterface(iface).storeResultsTo(out);
    return out;
  }
  // The reply is the empty string when the update succeeds or is quietly ignored. Refusals throw
  // instead.
  std::string UpdateRecord(const std::string& xml) {
    std::string out;
    xmlreg_->callMethod("ORVXmlUpdateManagedTerminalList")
        .onInterface(kXmlReg)
        .withArguments(xml)
        .storeResultsTo(out);
    return out;
  }
  // Returns the D-Bus error name, or "" if the call succeeds. Exceptions other than sdbus::Error
  // pass through.
  std::string ErrorOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const sdbus::Error& e) {
      return e.getName();
    }
    return "";
  }

  testsupport::TempStore store_;
  testsupport::DBusDaemon bus_;
  std::unique_ptr<service::testing::TidewaterProcess> tidewater_;
  std::unique_ptr<sdbus::IProxy> xmlreg_;
  std::unique_ptr<sdbus::IProxy> group_;
};

TEST_F(ViewsBusTest, TerminalPages) {
  struct Case {
    std::int32_t min, max;
    int records;
  };
  // There are 25 records: [0,10) gives 10, [20,30) only 20..24, so 5, and [30,40) none. Every page
  // still opens with the group and its full size of 25.
  for (const Case c : {Case{0, 10, 10}, Case{20, 30, 5}, Case{30, 40, 0}}) {
    SCOPED_TRACE(fmt::format("[{}, {})", c.min, c.max));
    const std::string page = Page("ORVGetTermXml", 10, c.min, c.max);
    EXPECT_TRUE(page.starts_with("<orvTermGroup size=\"25\" >")) << page;
    EXPECT_EQ(CountOf(page, "<orvRegKey "), c.records);
    EXPECT_EQ(CountOf(Page("ORVGetTermTableXml", 10, c.min, c.max), "<orvTableEntry>"), c.records);
  }
  EXPECT_EQ(Count(10), 25);
  // A model with no terminals yields no group element at all, just the empty string.
  EXPECT_EQ(Count(200), 0);
  EXPECT_EQ(Page("ORVGetTermXml", 200, 0, 10), "");
  EXPECT_EQ(Page("ORVGetTermTableXml", 200, 0, 10), "");

  // A 40-character name: empty in the row, whole in the record.
  EXPECT_EQ(Page("ORVGetTermTableXml", 3, 0, 10),
            "<orvTermGroup size=\"1\" ><orvTableEntry>;;00900000FFFF;;</orvTableEntry>"
            "</orvTermGroup>");
  // The record view keeps the full 40 characters that the row left empty.
  EXPECT_NE(Page("ORVGetTermXml", 3, 0, 10).find(std::string(40, 'L')), std::string::npos);
}

TEST_F(ViewsBusTest, GroupViewsListOnceAndWriteBack) {
  // Lab is seeded for two models yet appears once, and the groups come out in order.
  EXPECT_EQ(Text0(*group_, kGroup, "ORVGroupGetManagementGroups"),
            "<orvMgmtGroupName value=\"Lab\" /><orvMgmtGroupName value=\"Office\" />");
  const std::string by_group = Text0(*group_, kGroup, "ORVGroupGetManagedModelsByGroup");
  EXPECT_TRUE(by_group.starts_with("<orvMgmtGrp value=\"Lab\" ><orvMgmtMT value=\"10\" >"));
  // All 26 seeded terminals appear, including the one in the unknown group.
  EXPECT_EQ(CountOf(by_group, "<orvMgmtTermInfo>"), 26);
  EXPECT_NE(by_group.find("<orvMgmtGrp value=\"UNASSIGNED\" ><orvMgmtMT value=\"3\" >"
                          "<orvMgmtTermInfo>00900000FFFF;UNASSIGNED;;;3;KX-21;"),
            std::string::npos);
  store::Key terminal;
  ASSERT_EQ(
      core::schema::OpenManagement(TerminalPath("00900000FFFF"), store::Access::kRead, &terminal),
      store::Status::kOk);
  // Reading the key after the calls above shows that the unknown group was written back to the
  // store as UNASSIGNED.
  EXPECT_EQ(core::schema::ReadText(terminal, core::schema::kPortalGroup, 255), "UNASSIGNED");
}

TEST_F(ViewsBusTest, SoftwareViewsAndPolicy) {
  const std::string dock = Text0(*xmlreg_, kXmlReg, "ORVGetDOCKXml");
  EXPECT_NE(dock.find("<orvMODULE id=\"orvSvr1_MS_MOD10_Sw7\"\tmodel=\"10\" name=\"Viewer\" "
                      "size=\"0\" version=\"v2.1 b0.45\"\tpolicy=\"-1\""),
            std::string::npos)
      << dock;
  EXPECT_NE(dock.find("name=\"Agent\" size=\"0\" version=\"2.1.0.45\""), std::string::npos);
  EXPECT_NE(dock.find("name=\"Notes\" size=\"0\" version=\"beta 3\""), std::string::npos);

  // Model 99 has no software, so the reply ends with an empty managed-software element.
  std::string by_model;
  xmlreg_->callMethod("ORVGetDockXmlByModel")
      .onInterface(kXmlReg)
      .withArguments(std::int32_t{99})
      .storeResultsTo(by_model);
  EXPECT_TRUE(
      by_model.ends_with("<orvManagedSoftware id=\"orvSvr1_MS\" >\n"
                         "</orvManagedSoftware>\n\n</orvSERVER>\n"));

  // The update cache follows a policy write within moments.
  ASSERT_TRUE(WaitFor([&] { return !Text0(*xmlreg_, kXmlReg, "ORVGetUpdateTime").empty(); }));
  const std::string time_before = Text0(*xmlreg_, kXmlReg, "ORVGetUpdateTime");
  // The update time counts whole seconds: let the clock move past it.
  ASSERT_TRUE(
      WaitFor([&] { return FormatUpdateTime(std::chrono::system_clock::now()) != time_before; }));
  auto set_policy = [&](const std::string& id, std::int32_t value) {
    xmlreg_->callMethod("ORVSetDOCKPolicy").onInterface(kXmlReg).withArguments(id, value);
  };
  // The update XML names this module with its own id prefix (ORV_MS_...), not the dock id that was
  // set.
  set_policy("orvSvr1_MS_MOD10_Sw7", 2);
  ASSERT_TRUE(WaitFor([&] {
    return Text0(*xmlreg_, kXmlReg, "ORVGetUpdateXML")
               .find(
                   "ORV_MS_MOD10_Sw7\"\tmodel=\"10\" "
                   "name=\"Viewer\" size=\"0\" version="
                   "\"v2.1 b0.45\"\tpolicy=\"2\"") != std::string::npos;
  }));
  EXPECT_NE(Text0(*xmlreg_, kXmlReg, "ORVGetUpdateTime"), time_before);

  // An id with a trailing suffix is still accepted. The by-model update view shows the module
  // under the model name prefix.
  set_policy("orvSvr1_MS_MOD10_Sw7_x", 3);
  ASSERT_TRUE(WaitFor([&] {
    std::string xml;
    xmlreg_->callMethod("ORVGetUpdateXMLByModel")
        .onInterface(kXmlReg)
        .withArguments(std::int32_t{10})
        .storeResultsTo(xml);
    return xml.find(
               "<orvMODULE id=\"KX-41_MOD10_Sw7\"\tmodel=\"10\" name=\"Viewer\" size=\"0\" "
               "version=\"v2.1 b0.45\"\tpolicy=\"3\"") != std::string::npos;
  }));
  // Refused ids: one missing the model part, one missing the software part, and one naming
  // software 99, which does not exist.
  for (const char* bad : {"orvSvr1_MS_Sw7", "orvSvr1_MS_MOD10", "orvSvr1_MS_MOD10_Sw99"}) {
    EXPECT_EQ(ErrorOf([&] { set_policy(bad, 1); }), "org.orv.Tidewater.Error.Fail") << bad;
  }
}

TEST_F(ViewsBusTest, RecordUpdates) {
  // A new key is created; it reaches the cached views after the check
  // interval at the latest.
  EXPECT_EQ(UpdateRecord("<orvRegKey name=\"00A0C9000001\" ><orvRegValue name=\"Model\" "
                         "type=\"REG_DWORD\" value=\"32\" /><orvRegValue name=\"Terminal Name\" "
                         "type=\"REG_SZ\" value=\"new &amp; shiny\" /></orvRegKey>"),
            "");
  // The new key carries model 32, which no seeded terminal has, so a count of 1 means the cache
  // picked it up.
  ASSERT_TRUE(WaitFor([&] { return Count(32) == 1; }));
  // The value was sent as "&amp;" and comes back escaped again in the row.
  EXPECT_NE(Page("ORVGetTermTableXml", 32, 0, 1).find("<orvTableEntry>new &amp; shiny;"),
            std::string::npos);

  // An existing key changes only the values the record names.
  EXPECT_EQ(UpdateRecord("<orvRegKey name=\"008000000001\" ><orvRegValue name=\"IP addr\" "
                         "type=\"REG_SZ\" value=\"10.9.9.9\" /></orvRegKey>"),
            "");
  store::Key terminal;
  ASSERT_EQ(
      core::schema::OpenManagement(TerminalPath("008000000001"), store::Access::kRead, &terminal),
      store::Status::kOk);
  EXPECT_EQ(core::schema::ReadText(terminal, "IP addr", 255), "10.9.9.9");
  EXPECT_EQ(core::schema::ReadText(terminal, "Terminal Name", 255), "t1");
  EXPECT_EQ(core::schema::ReadText(terminal, "Portal Group", 255), "Lab");

  // Bad records leave the database as it was: the quiet ends reply
  // with the empty string, refusals with the error.
  const std::string before = DumpManagement();
  EXPECT_EQ(UpdateRecord("this is not xml"), "");
  EXPECT_EQ(UpdateRecord("<orvRegKey name=\"\" ><orvRegValue name=\"A\" type=\"REG_SZ\" "
                         "value=\"b\" /></orvRegKey>"),
            "");
  // A value with no key, a key name with a backslash, and a record padded with 3 << 20 = 3,145,728
  // spaces.
  for (const std::string& bad :
       {std::string("<orvRegValue name=\"Model\" type=\"REG_DWORD\" value=\"1\" />"),
        std::string("<orvRegKey name=\"A\\B\" />"),
        "<orvRegKey name=\"X\" >" + std::string(3 << 20, ' ') + "</orvRegKey>"}) {
    EXPECT_EQ(ErrorOf([&] { UpdateRecord(bad); }), "org.orv.Tidewater.Error.Fail");
  }
  EXPECT_EQ(DumpManagement(), before);
}

// Pages read while the cache is rebuilt over and over are always whole: the
// size matches the records, and every record is complete.
TEST_F(ViewsBusTest, PagesStayWholeDuringRebuilds) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<int> pages{0};
  std::thread reader([&] {
    // The reader uses its own connection, so its page calls run beside the main thread's Count
    // calls.
    auto proxy = service::testing::TidewaterProcess::ProxyOnNewConnection("OrvXmlReg");
    while (!stop.load()) {
      const std::string page = Page("ORVGetTermXml", 10, 0, 1000, proxy.get());
      pugi::xml_document doc;
      const bool ok = doc.load_string(page.c_str());
      // A missing element or attribute reads as size 0.
      const int size = doc.child("orvTermGroup").attribute("size").as_int();
      int records = 0;
      for (const auto& key : doc.child("orvTermGroup").children("orvRegKey")) {
        ++records;
        // Every seeded or added terminal has exactly three values, so any other child count is a
        // torn record.
        if (std::distance(key.children().begin(), key.children().end()) != 3) ++bad;
      }
      if (!ok || size != records) ++bad;
      ++pages;
    }
  });
  // 60 more model-10 terminals, 008100000000 through 00810000003B. Each write can start a rebuild
  // while the reader is paging.
  for (int i = 0; i < 60; ++i) {
    WriteKey(TerminalPath(fmt::format("0081000000{:02X}", i)),
             {Text("Terminal Name", "more"), Number("Model", 10), Text("Portal Group", "Lab")});
  }
  // 25 + 60 = 85 records, and the reader must have checked more than 50 pages.
  ASSERT_TRUE(WaitFor([&] { return Count(10) == 85 && pages.load() > 50; }));
  // The thread is joined before `bad` is read, so its final count is complete.
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace orv::service::views
