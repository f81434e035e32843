/*
 * Checks expansion and reference detection against variables set by ScopedEnv: one with a value,
 * one set but empty, one unset, and a crowded environment.
 */
#include "orv/support/env_strings.h"

#include <gtest/gtest.h>

#include "test_env.h"

namespace orv::support {
namespace {

class EnvStringsTest : public ::testing::Test {
 protected:
  testing::ScopedEnv env_{{{"ORV_X", "abc"}, {"ORV_EMPTY", ""}, {"ORV_MISSING", nullptr}}};
};

TEST_F(EnvStringsTest, Expand) {
  // The cases cover names matched ignoring case, an empty value vanishing, an unset variable kept
  // literally, and stray or lone '%' signs left as they are.
  const std::pair<const char*, const char*> cases[] = {
      {"%ORV_X%/file", "abc/file"},
      {"%orv_x%", "abc"},
      {"%ORV_X%%ORV_X%", "abcabc"},
      {"%ORV_EMPTY%.", "."},
      {"%ORV_MISSING%/file", "%ORV_MISSING%/file"},
      {"%ORV_MISSING%ORV_X%", "%ORV_MISSINGabc"},
      {"100%", "100%"},
      {"%%", "%%"},
      {"a % b %ORV_X%", "a % b abc"},
      {"no references", "no references"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ExpandEnvStrings(in), want) << in;
}

TEST_F(EnvStringsTest, ExpansionPastTheBufferIsReturnedWhole) {
  // ExpandEnvStrings appends into a string that grows as needed, so a value twice
  // kExpandBufferChars long comes back whole.
  const std::string big(2 * kExpandBufferChars, 'v');
  testing::ScopedEnv more(testing::ScopedEnv::Vars{{"ORV_BIG", big.c_str()}});
  EXPECT_EQ(ExpandEnvStrings("<%ORV_BIG%>"), "<" + big + ">");
}

TEST_F(EnvStringsTest, HasEnvReference) {
  const std::pair<const char*, bool> cases[] = {
      {"%ORV_X%\\file", true},  {"x%orv_x%y", true},
      {"%ORV_MISSING%", false}, {"%ORV_X", false},
      {"50%", false},           {"%%", false},
      {"% ORV_X %", false},     {"%ORV_MISSING% %ORV_X%", true},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(HasEnvReference(in), want) << in;
}

TEST_F(EnvStringsTest, OnlyTheFirstEntriesCount) {
  // A variable behind kEnvReferenceScanLimit others is not looked at.
  std::vector<std::pair<std::string, const char*>> vars;
  for (std::size_t i = 0; i < kEnvReferenceScanLimit; ++i) {
    vars.emplace_back("ORV_FILL" + std::to_string(i), "x");
  }
  vars.emplace_back("ORV_LATE", "y");
  testing::ScopedEnv crowded(vars);
  // The test expects detection to miss the variable placed after kEnvReferenceScanLimit others.
  // Expansion's Lookup scans the whole environment, so the same variable still expands.
  EXPECT_FALSE(HasEnvReference("%ORV_LATE%"));
  EXPECT_TRUE(HasEnvReference("%ORV_FILL0%"));
  EXPECT_EQ(ExpandEnvStrings("%ORV_LATE%"), "y");
}

}  // namespace
}  // namespace orv::support
