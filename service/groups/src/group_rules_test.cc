/*
 * Unit tests of the group rules: the escaped detail elements, which names pass the group and
 * model-key checks, directory joining with or without a trailing slash, case-insensitive id
 * comparison, and byte trimming that keeps whole UTF-8 characters.
 */
#include "orv/service/groups/group_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::service::groups {
namespace {

TEST(GroupRules, DetailElements) {
  EXPECT_EQ(ConfigDetail("KX-41", "Sales"), "<orvConfigDetail url=\"/Groups/KX-41/Sales\" />");
  EXPECT_EQ(UpdateDetail("KX-41", "Sales"),
            "<orvUpdateDetail url=\"/Groups/KX-41/Sales/Config.dat\" />");
  // Names from the store cannot break the element.
  EXPECT_EQ(ConfigDetail("A&B", "x\"<y>"),
            "<orvConfigDetail url=\"/Groups/A&amp;B/x&quot;&lt;y>\" />");
}

TEST(GroupRules, NamesThatStayInTheirTree) {
  struct Case {
    std::string name;
    bool group_ok;
    bool model_ok;
  };
  // Each row gives the expected answer of both checks, and only "a\\b" differs between them. The
  // embedded-NUL name is built with an explicit length of 3, because a plain literal would end at
  // the NUL.
  const Case cases[] = {
      {"Sales", true, true},  {"Sales Floor 2", true, true},
      {"..x", true, true},    {"", false, false},
      {".", false, false},    {"..", false, false},
      {"../x", false, false}, {"a/b", false, false},
      {"/abs", false, false}, {std::string("a\0b", 3), false, false},
      {"a\\b", false, true},  // a store path separator: one key per group only
  };
  for (const auto& c : cases) {
    // Streaming the name into the failure message labels which row failed.
    EXPECT_EQ(IsSafeGroupName(c.name), c.group_ok) << c.name;
    EXPECT_EQ(IsSafeModelKey(c.name), c.model_ok) << c.name;
  }
}

TEST(GroupRules, GroupDirectory) {
  EXPECT_EQ(GroupDirectory("/opt/k", "KX-41", "Sales"), "/opt/k/Groups/KX-41/Sales");
  EXPECT_EQ(GroupDirectory("/opt/k/", "PC", "Lab"), "/opt/k/Groups/PC/Lab");
}

TEST(GroupRules, CompareIgnoringCase) {
  EXPECT_TRUE(EqualsIgnoreCase("0080641A2B3C", "0080641a2b3c"));
  // A string one character shorter is unequal, so the lengths must match as well as the letters.
  EXPECT_FALSE(EqualsIgnoreCase("0080641A2B3C", "0080641A2B3"));
  EXPECT_FALSE(EqualsIgnoreCase("a", "b"));
}

TEST(GroupRules, CutTextKeepsWholeCharacters) {
  EXPECT_EQ(CutText("abc", 5), "abc");
  EXPECT_EQ(CutText("abcdef", 3), "abc");
  EXPECT_EQ(CutText("ab\xC3\xA9", 3), "ab");  // never half of "é"
  EXPECT_EQ(CutText("ab\xC3\xA9", 4), "ab\xC3\xA9");
}

}  // namespace
}  // namespace orv::service::groups
