/*
 * Tests CheckTerminalRecord and CheckLogEntry. One well-formed record is traced to its exact
 * output, and tables of records and log entries must be refused. Address and text values are tried
 * one at a time against the stored form expected for each. Refused records are checked both for a
 * non-empty error and for empty xml.
 */
#include "orv/portal/terminal_api.h"

#include <gtest/gtest.h>

namespace orv::portal {
namespace {

// Shows the rewrite end to end: the lowercase key comes back uppercased, "&amp;" is decoded by the
// parser and escaped again, Model sent as REG_SZ becomes REG_DWORD, the untyped Configuration
// Group gets REG_SZ, and ContactTime from the second argument is appended last.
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
  // When the terminal supplies its own ContactTime, that value is kept and the caller's time is
  // not added.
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
  // Each case fails at a different check: unparsable text, a root that is not orvRegKey, two names
  // that are not terminal keys, value names outside the accepted set, a nested element, a
  // non-numeric Model, a text value typed REG_BINARY, a duplicate name, and a value one byte past
  // the 254-byte cap.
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
  // Every refusal must leave xml empty, not only set an error.
  for (const auto& c : cases) {
    const auto r = CheckTerminalRecord(c, "now");
    EXPECT_FALSE(r.error.empty()) << c;
    EXPECT_TRUE(r.xml.empty());
  }
}

TEST(TerminalRecordTest, ChecksAddressesAndText) {
  auto record = [](const std::string& name, const std::string& value) {
    return "<orvRegKey name=\"0080641A2B3C\"><orvRegValue name=\"" + name +
           "\" type=\"REG_SZ\" value=\"" + value + "\"/></orvRegKey>";
  };
  // Each case becomes a record with a single REG_SZ value under the given name.
  struct Case {
    const char* name;
    std::string value;   // as written in the XML
    const char* stored;  // nullptr: refused
  };
  // Character references such as "&#10;" are decoded by the parser before the checks run, so those
  // cases exercise the control-character rule. Addresses with extra text, signs, spaces, hex or
  // the wrong number of parts are refused, while leading zeros are dropped.
  const Case cases[] = {
      {"IP addr", "10.1.2.3", "10.1.2.3"},
      {"IP addr", "0.0.0.0", "0.0.0.0"},
      {"IP addr", "255.255.255.255", "255.255.255.255"},
      {"IP addr", "010.001.002.003", "10.1.2.3"},  // leading zeros mean decimal here
      {"IP addr", "01.2.3.4", "1.2.3.4"},
      {"IP addr", "-oProxyCommand=touch pwned", nullptr},
      {"IP addr", "-1.2.3.4", nullptr},
      {"IP addr", "1.2.3", nullptr},
      {"IP addr", "1.2.3.4.5", nullptr},
      {"IP addr", "256.1.1.1", nullptr},
      {"IP addr", "1.2.3.0004", nullptr},
      {"IP addr", "1.2.3.4 ", nullptr},
      {"IP addr", " 1.2.3.4", nullptr},
      {"IP addr", "1.2..4", nullptr},
      {"IP addr", "1.2.3.4.", nullptr},
      {"IP addr", "0x1.2.3.4", nullptr},
      {"IP addr", "", nullptr},
      {"IP addr", "host.example", nullptr},
      {"Subnet Mask", "255.255.255.0", "255.255.255.0"},
      {"Subnet Mask", "255.255.255.0; rm -rf /", nullptr},
      {"Subnet Mask", "+255.0.0.0", nullptr},
      {"Terminal Name", "Till 4 - Caf\xC3\xA9", "Till 4 - Caf\xC3\xA9"},
      {"Terminal Name", "Till&#10;4", nullptr},
      {"Terminal Name", "Till&#9;4", nullptr},
      {"Terminal Name", "Till&#13;4", nullptr},
      {"Terminal Name", "Till\x7F", nullptr},
      {"Terminal Comment",
       "a\xC2\x85"
       "b",
       nullptr},  // U+0085, a C1 line break
      {"Terminal Comment",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},  // no-break space is text
      {"Serial Number", "SN&#27;[2J", nullptr},
      // Malformed UTF-8 and surrogates would reach the service rewritten.
      {"Terminal Name", "Till \xFE\xFF", nullptr},
      {"Terminal Name", "Caf\xE9", nullptr},
      {"Terminal Name", "Till &#xD800;", nullptr},
      {"Terminal Name", "\xED\xA0\x80", nullptr},
      {"ContactTime", "2026-01-02&#10;x", nullptr},
  };
  for (const auto& c : cases) {
    const auto r = CheckTerminalRecord(record(c.name, c.value), "now");
    // A refused case must also produce no xml; the message names the case that went wrong.
    if (c.stored == nullptr) {
      EXPECT_FALSE(r.error.empty()) << c.name << ": " << c.value;
      EXPECT_TRUE(r.xml.empty()) << c.name << ": " << c.value;
      continue;
    }
    ASSERT_TRUE(r.error.empty()) << c.name << ": " << c.value << ": " << r.error;
    // The accepted value must appear with its name and REG_SZ type, which also checks that
    // addresses are stored in their canonical form.
    EXPECT_NE(r.xml.find("name=\"" + std::string(c.name) + "\" type=\"REG_SZ\" value=\"" +
                         c.stored + "\""),
              std::string::npos)
        << r.xml;
  }
}

// The valid entry's id comes back exactly as sent, with no case change.
TEST(LogEntryTest, RefusesControlCharactersAndGivesTheId) {
  const auto ok = CheckLogEntry(
      "<orvLogWriteEntry task=\"Config\" dir=\"in\" term=\"T1\" ip=\"10.1.2.3\" "
      "id=\"0080641a2b3c\"/>");
  ASSERT_TRUE(ok.error.empty()) << ok.error;
  EXPECT_EQ(ok.id, "0080641a2b3c");
  // Each bad value is placed in one attribute at a time, the other four set to "v", so every
  // attribute is shown to get the same checks: LF, tab, ESC, DEL, malformed UTF-8, a surrogate
  // reference and a C1 byte pair.
  for (const char* attr : {"task", "dir", "term", "ip", "id"}) {
    for (const char* bad : {"a&#10;b", "a&#9;b", "a&#27;b", "a&#127;b",
                            "a\xFE\xFF\xF0"
                            "b",
                            "a&#xDFFF;b",
                            "a\xC2\x9B"
                            "b"}) {
      std::string xml = "<orvLogWriteEntry";
      for (const char* a : {"task", "dir", "term", "ip", "id"}) {
        xml += std::string(" ") + a + "=\"" + (a == std::string_view(attr) ? bad : "v") + "\"";
      }
      xml += "/>";
      EXPECT_FALSE(CheckLogEntry(xml).error.empty()) << xml;
    }
  }
}

// The output lists the attributes in fixed order with a space before "/>"; an entry without id, or
// with another root name, is refused.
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
