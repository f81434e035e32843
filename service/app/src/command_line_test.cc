/*
 * Checks FindSwitch on lines covering case, both switch characters, trailing text, partial names
 * and a path holding '/', then checks that JoinArguments builds the line the search reads.
 */
#include "orv/service/command_line.h"

#include <gtest/gtest.h>

namespace orv::service {
namespace {

TEST(CommandLine, FindsTheSwitchAsTheLastThingOnTheLine) {
  struct Case {
    const char* line;
    Switch expected;
  };
  // "--RegServer" matches through its second '-', and in "/tmp/x -UnregServer" the '/' positions
  // leave remainders that match nothing, so only the last '-' matches; "-RegServer " fails on its
  // trailing blank.
  const Case cases[] = {
      {"-RegServer", Switch::kRegServer},
      {"/regserver", Switch::kRegServer},
      {"-SERVICE", Switch::kService},
      {"/UnregServer", Switch::kUnregServer},
      {"", Switch::kNone},
      {"RegServer", Switch::kNone},
      {"-RegServer extra", Switch::kNone},
      {"-foo -Service", Switch::kService},
      {"--RegServer", Switch::kRegServer},
      {"/tmp/x -UnregServer", Switch::kUnregServer},
      {"-Reg", Switch::kNone},
      {"-RegServer ", Switch::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(FindSwitch(c.line), c.expected) << c.line;
  // argv[0] is skipped and the rest are joined with single blanks, so "/Service" ends the line and
  // is found.
  const char* argv[] = {"tidewater", "-foo", "/Service"};
  EXPECT_EQ(JoinArguments(3, argv), "-foo /Service");
  EXPECT_EQ(FindSwitch(JoinArguments(3, argv)), Switch::kService);
}

}  // namespace
}  // namespace orv::service
