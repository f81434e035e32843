/*
 * Unit tests for the text helpers. The expected strings trace CR and tab handling, word splitting,
 * host acceptance and the console mirror's incremental output.
 */
#include "orv/diag/text_util.h"

#include <gtest/gtest.h>

namespace orv::diag {
namespace {

TEST(CleanRshOutputTest, RemovesTabsAndLeadingBlanks) {
  // Each input line loses its tabs and leading spaces, a "\r\n" ending is kept as one line end,
  // and the unterminated "d" still gets "\r\n".
  EXPECT_EQ(CleanRshOutput("  a\tb\n\t  c \r\nd"), "ab\r\nc \r\nd\r\n");
  EXPECT_EQ(CleanRshOutput("x\n\ny\n"), "x\r\n\r\ny\r\n");
  EXPECT_EQ(CleanRshOutput(""), "");
}

TEST(RshArgumentsTest, SplitsTheCommandIntoWords) {
  using V = std::vector<std::string>;
  EXPECT_EQ(RshArguments("/bin/rsh", "10.0.0.1", " log"), (V{"/bin/rsh", "10.0.0.1", "log"}));
  EXPECT_EQ(RshArguments("rsh", "h", "password p w  reboot"),
            (V{"rsh", "h", "password", "p", "w", "reboot"}));
  // Characters a command processor would act on are plain text here.
  EXPECT_EQ(RshArguments("rsh", "h & x", "version > f"), (V{"rsh", "h & x", "version", ">", "f"}));
}

// Rejected hosts cover option-like prefixes, a leading dot, embedded spaces, newlines, slashes,
// shell characters and a NUL byte.
TEST(RemoteShellHostTest, OnlyAddressesAndNamesTheClientCannotTakeForAnOption) {
  const struct {
    std::string_view host;
    bool ok;
  } cases[] = {
      {"10.1.2.3", true},
      {"127.0.0.32", true},
      {"term-7.example.net", true},
      {"TERM7", true},
      {"-x", false},
      {"-oProxyCommand=touch", false},
      {"--", false},
      {"", false},
      {".hidden", false},
      {"10.1.2.3 -l root", false},
      {"host\nname", false},
      {"a/b", false},
      {"h&x", false},
      {std::string_view("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsRemoteShellHost(c.host), c.ok) << c.host;
  // 254 characters is one past the 253-character limit.
  EXPECT_FALSE(IsRemoteShellHost(std::string(254, 'a')));
}

TEST(ConsoleMirrorTest, WritesGrowthAndRestartsOnReplacement) {
  ConsoleMirror m;
  // The trailing CR is held back, so only "Pinging x" appears. The next snapshot's "\n" completes
  // it as a single line end.
  EXPECT_EQ(m.Update("Pinging x\r"), "Pinging x");
  EXPECT_EQ(m.Update("Pinging x\r\nReply"), "\nReply");
  EXPECT_EQ(m.Update("Pinging x\r\nReply\r\n"), "\n");
  // Replaced text is written whole.
  EXPECT_EQ(m.Update("new"), "new");
  // "other" does not extend "new", so it is written whole on a new line.
  EXPECT_EQ(m.Update("other"), "\nother");
  EXPECT_EQ(m.Update(""), "");
  // Update("") cleared the shown text without writing anything, and "other" left the output
  // mid-line, so "z" starts with a newline.
  EXPECT_EQ(m.Update("z"), "\nz");
  EXPECT_EQ(m.Finish(), "\n");
  EXPECT_EQ(m.Finish(), "");
}

}  // namespace
}  // namespace orv::diag
