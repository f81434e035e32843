/*
 * Checks ToUtf8Text for both text targets from one table. For every row it also checks that the
 * output passes IsUtf8Text, that repairing it again changes nothing, and that input counts as
 * valid exactly when repair leaves it unchanged.
 */
#include "orv/core/stored_text.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::core {
namespace {

using namespace std::string_literals;

// One row per stored text; the columns are what each target makes of it.
TEST(StoredText, EachTargetRepairsItsOwnWay) {
  struct Case {
    const char* label;
    std::string stored;
    std::string dbus;
    std::string xml;
  };
  // Where the targets differ, D-Bus re-encodes unusable bytes one at a time, using its table for
  // 0x80 to 0x9F. XML keeps whole decodable sequences and replaces characters it cannot carry with
  // U+FFFD.
  const Case cases[] = {
      {"ascii", "plain", "plain", "plain"},
      {"utf-8", "h\xC3\xA9 \xE2\x82\xAC", "h\xC3\xA9 \xE2\x82\xAC", "h\xC3\xA9 \xE2\x82\xAC"},
      {"latin-1 byte", "caf\xE9", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"C1 byte: 1252 euro or Latin-1 control", "\x80", "\xE2\x82\xAC", "\xC2\x80"},
      {"truncated sequence", "a\xE2\x82", "a\xC3\xA2\xE2\x80\x9A", "a\xC3\xA2\xC2\x82"},
      {"noncharacter: bytes alone or one U+FFFD", "\xEF\xBF\xBE", "\xC3\xAF\xC2\xBF\xC2\xBE",
       "\xEF\xBF\xBD"},
      {"noncharacter U+FDD0: XML keeps it", "\xEF\xB7\x90", "\xC3\xAF\xC2\xB7\xC2\x90",
       "\xEF\xB7\x90"},
      {"control: D-Bus keeps it", "a\x01", "a\x01", "a\xEF\xBF\xBD"},
      {"tab, line feed, carriage return", "\t\n\r", "\t\n\r", "\t\n\r"},
      {"NUL", "a\0b"s, "a\xEF\xBF\xBD"s + "b", "a\xEF\xBF\xBD"s + "b"},
      {"replacement character itself", "\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ToUtf8Text(c.stored, TextTarget::kDBus), c.dbus);
    EXPECT_EQ(ToUtf8Text(c.stored, TextTarget::kXml), c.xml);
    for (const auto target : {TextTarget::kDBus, TextTarget::kXml}) {
      const std::string once = ToUtf8Text(c.stored, target);
      EXPECT_TRUE(IsUtf8Text(once, target));
      EXPECT_EQ(ToUtf8Text(once, target), once);
      // Valid input is exactly the input that repair returns unchanged.
      EXPECT_EQ(IsUtf8Text(c.stored, target), once == c.stored);
    }
  }
}

}  // namespace
}  // namespace orv::core
