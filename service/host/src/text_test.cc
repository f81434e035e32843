/*
 * A table test of ToWire: each stored byte string must become the expected wire string, which
 * IsWireText must then accept.
 */
#include "orv/service/text.h"

#include <gtest/gtest.h>

namespace orv::service {
namespace {

TEST(WireText, ValidUtf8PassesAndEverythingElseIsRepaired) {
  using namespace std::string_literals;
  struct Case {
    const char* label;
    std::string stored;
    std::string wire;
  };
  const Case cases[] = {
      {"ascii", "plain", "plain"},
      {"utf-8", "h\xC3\xA9llo \xE2\x82\xAC", "h\xC3\xA9llo \xE2\x82\xAC"},
      {"latin-1 byte", "caf\xE9", "caf\xC3\xA9"},
      {"windows-1252 euro", "\x80", "\xE2\x82\xAC"},
      {"undefined 1252 byte keeps its C1 value", "\x81", "\xC2\x81"},
      {"mixed keeps the valid sequence", "\xC3\xA9-\xE9", "\xC3\xA9-\xC3\xA9"},
      {"truncated sequence", "a\xE2\x82", "a\xC3\xA2\xE2\x80\x9A"},
      {"overlong slash", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"surrogate refused by D-Bus", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"noncharacter refused by D-Bus", "\xEF\xBF\xBE", "\xC3\xAF\xC2\xBF\xC2\xBE"},
      {"NUL", "a\0b"s,
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string wire = ToWire(c.stored);
    EXPECT_EQ(wire, c.wire);
    // Checks that every repaired result is itself accepted as wire text.
    EXPECT_TRUE(IsWireText(wire));
  }
}

}  // namespace
}  // namespace orv::service
