/*
 * Table-driven checks of the text primitives. Comparisons fold only A-Z and are tested in both
 * argument orders. Decoding accepts only well-formed UTF-8, and every accepted sequence
 * round-trips through AppendUtf8. Escaping touches only the chosen specials and forbidden
 * controls, and appends after what the output already holds.
 */
#include "orv/base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::base {
namespace {

TEST(TextCase, AsciiOnlyComparisons) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"RegServer", "regserver", true},
      {"0080641A2B3C", "0080641a2b3c", true},
      {"", "", true},
      {"a", "b", false},
      {"abc", "ab", false},
      // '@' and '`' sit next to the letters; only A-Z fold.
      {"@", "`", false},
      {"[", "{", false},
      // UTF-8 letters are compared byte for byte, not folded.
      {"\xC3\x84", "\xC3\xA4", false},
      {"\xC3\x84", "\xC3\x84", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // Each pair is also compared in reverse to show the comparison is symmetric, including the
    // length mismatch.
    EXPECT_EQ(EqualsIgnoreCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_TRUE(StartsWithIgnoreCase("HTTPS://host", "https://"));
  EXPECT_FALSE(StartsWithIgnoreCase("http", "https"));
  // The first match is at 0, not the upper-case one at 8.
  EXPECT_EQ(FindIgnoreCase("path=/x;PATH=/y", "Path="), 0U);
  EXPECT_EQ(FindIgnoreCase("xxPATH", "path"), 2U);
  EXPECT_EQ(FindIgnoreCase("pat", "path"), std::string_view::npos);
  EXPECT_EQ(FindIgnoreCase("abc", ""), 0U);
  EXPECT_EQ(AsciiUppered("ab:c\xC3\xA4z"), "AB:C\xC3\xA4Z");
  EXPECT_EQ(AsciiLowered("AB:C\xC3\x84Z"), "ab:c\xC3\x84z");
}

TEST(TextUtf8, DecodesOnlyWellFormedSequences) {
  struct Case {
    std::string_view bytes;
    std::size_t len;
    char32_t cp;
  } cases[] = {
      {std::string_view("\0", 1), 1, 0},
      {"A", 1, 'A'},
      {"\xC3\xA4", 2, 0xE4},
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xEF\xBF\xBE", 3, 0xFFFE},  // a noncharacter is still well-formed
      {"\xC0\x80", 0, 0},           // overlong NUL
      {"\xC1\xBF", 0, 0},           // overlong
      {"\xE0\x9F\xBF", 0, 0},       // overlong
      {"\xF0\x8F\xBF\xBF", 0, 0},   // overlong
      {"\xED\xA0\x80", 0, 0},       // surrogate
      {"\xF4\x90\x80\x80", 0, 0},   // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", 0, 0},
      {"\x80", 0, 0},      // stray continuation
      {"\xE2\x82", 0, 0},  // truncated
      {"\xE2\x28\xA1", 0, 0},
      {"\xFF", 0, 0},
  };
  for (const auto& c : cases) {
    char32_t cp = 0xDEAD;
    // A length of 0 marks a rejected sequence; cp is compared only for accepted ones.
    EXPECT_EQ(DecodeUtf8(c.bytes, 0, &cp), c.len) << testing::PrintToString(c.bytes);
    if (c.len > 0) {
      EXPECT_EQ(cp, c.cp);
      std::string back;
      AppendUtf8(&back, cp);
      // Re-encoding must give back the exact input bytes.
      EXPECT_EQ(back, c.bytes);
    }
  }
  char32_t cp = 0;
  // Decoding starts at the given offset; at the end of the string it yields 0.
  EXPECT_EQ(DecodeUtf8("ab\xC3\xA4", 2, &cp), 2U);
  EXPECT_EQ(DecodeUtf8("ab", 2, &cp), 0U);
}

TEST(TextXml, EscapesChosenSpecialsAndReplacesForbiddenControls) {
  struct Case {
    std::string_view text;
    unsigned escapes;
    std::string_view forbidden;
    std::string_view want;
  } cases[] = {
      {"a&b<c>d\"e", 0, "?", "a&amp;b&lt;c>d\"e"},
      {"a&b<c>d\"e", kXmlEscapeGt, "?", "a&amp;b&lt;c&gt;d\"e"},
      {"a&b<c>d\"e", kXmlEscapeQuot, "?", "a&amp;b&lt;c>d&quot;e"},
      {"a&b<c>d\"e", kXmlEscapeGt | kXmlEscapeQuot, "?", "a&amp;b&lt;c&gt;d&quot;e"},
      {std::string_view("x\0\x01\x1F\t\n\ry", 8), 0, "?", "x???\t\n\ry"},
      {"\x0B", 0, "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"\xC3\xA4\x7F\xFF", 0, "?", "\xC3\xA4\x7F\xFF"},  // other bytes pass as they are
      {"", 0, "?", ""},
  };
  for (const auto& c : cases) {
    // Starting from "<" shows the function appends, and that what out already held is not escaped
    // again.
    std::string out = "<";
    AppendXmlEscaped(&out, c.text, c.escapes, c.forbidden);
    EXPECT_EQ(out, "<" + std::string(c.want)) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace orv::base
