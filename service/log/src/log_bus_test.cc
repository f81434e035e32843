// The activity log methods of a real tidewater process, over a private bus.

#include <gtest/gtest.h>

#include <sdbus-c++/sdbus-c++.h>
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "orv/core/schema.h"
#include "orv/service/testing/tidewater_process.h"
#include "orv/testsupport/dbus_daemon.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service::log {
namespace {

constexpr const char* kInterface = "org.orv.Tidewater.IOrvLogInterface";

std::string Request(const std::string& task, const std::string& dir, const std::string& id) {
  return "<orvLogWriteEntry task=\"" + task + "\" dir=\"" + dir +
         "\" term=\"T1\" ip=\"10.1.2.3\" id=\"" + id + "\"/>";
}

class LogBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store::Key management;
    ASSERT_EQ(core::schema::CreateManagement("", store::Access::kFull, &management),
              store::Status::kOk);
    core::schema::WriteText(management, core::schema::kInstallationDirectory, dir_.path().string());
    // The management key and its InstallationDirectory are written before the process is started,
    // so they already exist when the process begins.
    tidewater_ = std::make_unique<service::testing::TidewaterProcess>(TIDEWATER_BINARY);
    log_ = tidewater_->Proxy("OrvLogInterface");
  }

  void Write(const std::string& xml) {
    log_->callMethod("ORVLogWriteEntry").onInterface(kInterface).withArguments(xml);
  }
  // Each entry counts as two lines, a date and an action, so three writes report 6.
  std::int32_t GetLogFile() {
    std::int32_t lines = 0;
    log_->callMethod("ORVDOCKGetLogFile").onInterface(kInterface).storeResultsTo(lines);
    return lines;
  }
  std::string Text(const char* method) {
    std::string out;
    log_->callMethod(method).onInterface(kInterface).storeResultsTo(out);
    return out;
  }

  testsupport::TempStore store_;
  testsupport::TempDir dir_;
  testsupport::DBusDaemon bus_;
  // Declared after bus_ and the temporary store, so the proxy and the process are destroyed before
  // the bus daemon and the store.
  std::unique_ptr<service::testing::TidewaterProcess> tidewater_;
  std::unique_ptr<sdbus::IProxy> log_;
};

TEST_F(LogBusTest, WriteReadAndClear) {
  Write(Request("Config", "in", "1"));
  Write(Request("Config", "out", "2"));
  Write(Request("Config", "In", "3"));
  ASSERT_EQ(GetLogFile(), 6);
  const std::string actions[] = {"Config  <-  1 T1(10.1.2.3)", "Config  ->  2 T1(10.1.2.3)",
                                 "Config  ->  3 T1(10.1.2.3)"};
  for (const auto& action : actions) {
    // Each entry takes two calls. The first returns the 21-character date line "HH:MM:SS -
    // DD/MM/YYYY" and the second returns the action. "In" is not exactly "in", so the third
    // entry's arrow points outward.
    EXPECT_EQ(Text("ORVDOCKGetNextLogData").size(), 21U);
    EXPECT_EQ(Text("ORVDOCKGetNextLogData"), action);
  }
  // After the sixth line the call returns an empty string rather than an error.
  EXPECT_EQ(Text("ORVDOCKGetNextLogData"), "");

  std::string range;
  // The range 1..3 is half-open over zero-based entries. It returns the second and third entries,
  // renumbered from 1, with ">" escaped as &gt; in this view.
  log_->callMethod("ORVLogGetDataByRange")
      .onInterface(kInterface)
      .withArguments(std::int32_t{1}, std::int32_t{3})
      .storeResultsTo(range);
  EXPECT_NE(range.find("min=\"1\" max=\"3\" >\n<orvDOCKLogEntry id=\"LogEntry_1\" action=\"Config  "
                       "-&gt;  2 T1(10.1.2.3)\""),
            std::string::npos)
      << range;
  EXPECT_NE(range.find("LogEntry_2\" action=\"Config  -&gt;  3"), std::string::npos);

  log_->callMethod("ORVDOCKClearLogFile").onInterface(kInterface);
  EXPECT_EQ(GetLogFile(), 0);
}

TEST_F(LogBusTest, MissingAttributeFails) {
  try {
    // The request has no id attribute, so the service answers with its Fail error.
    Write("<orvLogWriteEntry task=\"a\" dir=\"in\" term=\"T1\" ip=\"1\"/>");
    FAIL() << "no error";
  } catch (const sdbus::Error& e) {
    EXPECT_EQ(e.getName(), "org.orv.Tidewater.Error.Fail");
  }
  EXPECT_EQ(GetLogFile(), 0);  // the file was rewritten, nothing added
}

TEST_F(LogBusTest, ViewIsWellFormedWhateverTheEntriesHold) {
  // The entities decode to a&b <c> "q". The whole-log view must escape them again so that pugixml
  // can load the result, and the parsed action keeps the double spaces around the arrow.
  Write(
      "<orvLogWriteEntry task=\"a&amp;b &lt;c&gt; &quot;q&quot;\" dir=\"in\" term=\"T\" "
      "ip=\"1\" id=\"2\"/>");
  ASSERT_EQ(GetLogFile(), 2);
  const std::string xml = Text("ORVDOCKGetLogXml");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
  EXPECT_STREQ(doc.child("orvSERVER")
                   .child("orvDOCKLog")
                   .child("orvDOCKLogEntry")
                   .attribute("action")
                   .value(),
               "a&b <c> \"q\"  <-  2 T(1)");
}

TEST_F(LogBusTest, EachConnectionHasItsOwnLines) {
  Write(Request("Config", "in", "1"));
  ASSERT_EQ(GetLogFile(), 2);
  // A proxy on a separate connection reaches another service instance. That instance has not
  // loaded any lines, while the first instance still has its own lines to hand out.
  const auto other = service::testing::TidewaterProcess::ProxyOnNewConnection("OrvLogInterface");
  std::string next;
  other->callMethod("ORVDOCKGetNextLogData").onInterface(kInterface).storeResultsTo(next);
  EXPECT_EQ(next, "");  // nothing loaded on that instance yet
  EXPECT_EQ(Text("ORVDOCKGetNextLogData").size(), 21U);
}

}  // namespace
}  // namespace orv::service::log
