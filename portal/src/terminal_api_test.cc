#include "orv/portal/terminal_api.h"

#include <gtest/gtest.h>

namespace orv::portal {
namespace {

TEST(TerminalRecordTest, RewritesARecordForTheService) {
  const auto r = CheckTerminalRecord(
      "<orvRegKey name=\"0080641a2b3c\">\n"
      "  <orvRegValue name=\"Terminal Name\" type=\"REG_SZ\" value=\"T&amp;1\"/>\n"
      "  <orvRegValue name=\"Model\" type=\"REG_SZ\" value=\"10\"/>\n"
      "  <orvRegValue name=\"Configuration Group\" value=\"Sales\"/>\n"
      "</orvRegKey>",
      "2026-12-13 01:02:03");
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.terminal_key, "0080641A2B3C");
  EXPECT_EQ(r.xml,
            "<orvRegKey name=\"0080641A2B3C\" >"
            "<orvRegValue name=\"Terminal Name\" type=\"REG_SZ\" value=\"T&amp;1\" />"
            "<orvRegValue name=\"Model\" type=\"REG_DWORD\" value=\"10\" />"
            "<orvRegValue name=\"Configuration Group\" type=\"REG_SZ\" value=\"Sales\" />"
            "<orvRegValue name=\"ContactTime\" type=\"REG_SZ\" value=\"2026-12-13 01:02:03\" />"
            "</orvRegKey>");
  const auto own_time = CheckTerminalRecord(
      "<orvRegKey name=\"0080641A2B3C\"><orvRegValue name=\"ContactTime\" type=\"REG_SZ\" "
      "value=\"then\"/></orvRegKey>",
      "now");
  EXPECT_NE(own_time.xml.find("value=\"then\""), std::string::npos);
  EXPECT_EQ(own_time.xml.find("value=\"now\""), std::string::npos);
}

TEST(TerminalRecordTest, RefusesWhatATerminalMayNotWrite) {
  const std::string long_text(255, 'x');
  auto record = [](const std::string& inner) {
    return "<orvRegKey name=\"0080641A2B3C\">" + inner + "</orvRegKey>";
  };
  const std::string cases[] = {
      "not xml",
      "<orvRegValue name=\"Model\" type=\"REG_DWORD\" value=\"1\"/>",
      "<orvRegKey name=\"..\"/>",
      "<orvRegKey name=\"00806\"/>",
      record(R"(<orvRegValue name="Portal Group" type="REG_SZ" value="Admins"/>)"),
      record(R"(<orvRegValue name="PrevSWVersionCode" type="REG_SZ" value="1"/>)"),
      record(R"(<orvRegKey name="Sub"/>)"),
      record(R"(<orvRegValue name="Model" type="REG_DWORD" value="ten"/>)"),
      record(R"(<orvRegValue name="OS" type="REG_BINARY" value="1"/>)"),
      record(R"(<orvRegValue name="OS" value="1"/><orvRegValue name="OS" value="2"/>)"),
      record(R"(<orvRegValue name="Terminal Name" value=")" + long_text + R"("/>)"),
  };
  for (const auto& c : cases) {
    const auto r = CheckTerminalRecord(c, "now");
    EXPECT_FALSE(r.error.empty()) << c;
    EXPECT_TRUE(r.xml.empty());
  }
}

TEST(LogEntryTest, NeedsAllFiveAttributes) {
  const auto ok = CheckLogEntry(
      "<orvLogWriteEntry task=\"Config\" dir=\"in\" term=\"T1\" ip=\"10.1.2.3\" id=\"7\"/>");
  ASSERT_TRUE(ok.error.empty()) << ok.error;
  EXPECT_EQ(ok.xml,
            "<orvLogWriteEntry task=\"Config\" dir=\"in\" term=\"T1\" ip=\"10.1.2.3\" id=\"7\" />");
  EXPECT_FALSE(
      CheckLogEntry("<orvLogWriteEntry task=\"a\" dir=\"in\" term=\"T\" ip=\"i\"/>").error.empty());
  EXPECT_FALSE(
      CheckLogEntry("<other task=\"a\" dir=\"in\" term=\"T\" ip=\"i\" id=\"1\"/>").error.empty());
}

}  // namespace
}  // namespace orv::portal
