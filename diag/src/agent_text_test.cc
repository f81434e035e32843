/*
 * Unit tests for the agent text rules, comparing outputs with hand-computed values: state texts,
 * data filtering, handshake arithmetic with its overflow and division checks, number parsing, and
 * the outcome of agent messages.
 */
#include "orv/diag/agent_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace orv::diag {
namespace {

TEST(StateDisplayTextTest, TextsOfTheStates) {
  EXPECT_EQ(StateDisplayText(0, "x"), "Default. Closed");
  EXPECT_EQ(StateDisplayText(4, "x"), "Resolving host");
  EXPECT_EQ(StateDisplayText(6, "x"), "Connecting");
  // State 7 has no case in StateDisplayText, so it gives nullopt like the unknown state 10.
  EXPECT_EQ(StateDisplayText(7, "x"), std::nullopt);
  EXPECT_EQ(StateDisplayText(8, "x"), "Peer is closing the connection");
  EXPECT_EQ(StateDisplayText(9, "10.0.0.1"),
            "There has been an error recieving data from 10.0.0.1.");
  EXPECT_EQ(StateDisplayText(10, "x"), std::nullopt);
}

TEST(FilterShowDataTest, RemovesPromptEchoesTelnetAndEveryGreaterThan) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"HKLM>Software", "HKLMSoftware"},
      {"Password:lanternfish\r\n> regdump\r\nkey=1", "\r\n\r\nkey=1"},
      {"> ps\r\n1 init", "\r\n1 init"},
      {std::string("\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x01") + "hi", "hi"},
      // "> ps" goes before ">": "> psx" loses both, not only ">".
      {"> psx", "x"},
      // Removal is one pass per text: a password split by ">" stays joined.
      {"lantern>fish", "lanternfish"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FilterShowData(c.in, "lanternfish"), c.out) << c.in;
  }
  // An empty password word removes nothing beyond the fixed echoes.
  EXPECT_EQ(FilterShowData("abc", ""), "abc");
  EXPECT_EQ(FilterShowData("my-word here", "my-word"), " here");
}

TEST(HandshakeAnswerTest, ComputesAndReportsOverflow) {
  const HandshakeConstants k{100, 7, 5};
  // 900 / 7 truncates to 128, so the expected answer is 133.
  EXPECT_EQ(std::get<std::int32_t>(HandshakeAnswer(1000, k)), (1000 - 100) / 7 + 5);
  // Truncation toward zero for a negative difference.
  EXPECT_EQ(std::get<std::int32_t>(HandshakeAnswer(1, k)), -99 / 7 + 5);
  const auto min = std::numeric_limits<std::int32_t>::min();
  const auto max = std::numeric_limits<std::int32_t>::max();
  // 1 minus INT32_MIN is beyond the 32-bit range at the difference step.
  EXPECT_EQ(std::get<RuntimeError>(HandshakeAnswer(1, {min, 1, 0})).number, 6);
  // The difference fits, but adding 1 to INT32_MAX overflows the sum.
  EXPECT_EQ(std::get<RuntimeError>(HandshakeAnswer(max, {0, 1, 1})).number, 6);
  // INT32_MIN divided by -1 is the one quotient that leaves the range.
  EXPECT_EQ(std::get<RuntimeError>(HandshakeAnswer(min, {0, -1, 0})).number, 6);
  // Divisor 0 gives error 11 once the difference has passed its check.
  EXPECT_EQ(std::get<RuntimeError>(HandshakeAnswer(5, {0, 0, 0})).number, 11);
}

TEST(ParseNumberTest, ReadsDecimalNumbersOnly) {
  EXPECT_EQ(ParseNumber(" 42 "), 42.0);
  EXPECT_EQ(ParseNumber("-5"), -5.0);
  // Values beyond the 32-bit range still parse; ProcessPCMessage then refuses to answer them.
  EXPECT_EQ(ParseNumber("2147483648"), 2147483648.0);
  EXPECT_EQ(ParseNumber("1.5e2"), 150.0);
  EXPECT_EQ(ParseNumber("abc"), std::nullopt);
  EXPECT_EQ(ParseNumber(""), std::nullopt);
  // Rejected by the first-character check, before from_chars could read it.
  EXPECT_EQ(ParseNumber("inf"), std::nullopt);
  EXPECT_EQ(ParseNumber("12 34"), std::nullopt);
  // from_chars stops at "x" after the "0", so the end check rejects it.
  EXPECT_EQ(ParseNumber("0x10"), std::nullopt);
}

TEST(ProcessPCMessageTest, ChallengeAnswerAndResults) {
  const HandshakeConstants k{10, 2, 1};
  struct Case {
    const char* message;
    const char* answer;
    const char* shown;
    int error;
    PcResult result;
  };
  // With {10, 2, 1}: "HELLO 12.5" rounds to 12 and (12 - 10) / 2 + 1 = 2; "HELLO0" and "HELLO -5"
  // are not positive and "HELLO 2147483648" is too large, so none of them gets an answer or an
  // error.
  const Case cases[] = {
      {"HELLO 30", "CONNECT 11", " 30", 0, PcResult::kNone},
      {"HELLO0", "", "0", 0, PcResult::kNone},
      {"HELLO -5", "", " -5", 0, PcResult::kNone},
      {"HELLO 2147483648", "", " 2147483648", 0, PcResult::kNone},
      {"HELLO abc", "", " abc", 13, PcResult::kNone},
      {"HELLO", "", "", 13, PcResult::kNone},
      // Rounds halves to even like a 32-bit conversion.
      {"HELLO 12.5", "CONNECT 2", " 12.5", 0, PcResult::kNone},
      {"CONNECTED", "TCPREBOOT", "CONNECTED", 0, PcResult::kNone},
      {"REBOOT OK", "", "REBOOT OK", 0, PcResult::kRebootOk},
      {"REBOOT FAILED", "", "REBOOT FAILED", 0, PcResult::kRebootFailed},
      {"SHELLED OK", "", "SHELLED OK", 0, PcResult::kShelledOk},
      {"SHELL FAILED", "", "SHELL FAILED", 0, PcResult::kShellFailed},
      {"file content", "", "file content", 0, PcResult::kNone},
  };
  for (const Case& c : cases) {
    // "TCPREBOOT" is expected as the answer only for the message holding "CONNECTED".
    const PcMessageOutcome out = ProcessPCMessage(c.message, "TCPREBOOT", k);
    EXPECT_EQ(out.answer, c.answer) << c.message;
    EXPECT_EQ(out.message, c.shown) << c.message;
    EXPECT_EQ(out.error ? out.error->number : 0, c.error) << c.message;
    EXPECT_EQ(out.result, c.result) << c.message;
  }
}

TEST(ProcessPCMessageTest, HandshakeOverflowIsAnError) {
  const HandshakeConstants k{std::numeric_limits<std::int32_t>::min(), 1, 0};
  // 5 minus INT32_MIN overflows the difference, so error 6 comes back and no CONNECT answer is
  // set.
  const PcMessageOutcome out = ProcessPCMessage("HELLO 5", "", k);
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ(out.error->number, 6);
  EXPECT_EQ(out.answer, "");
}

}  // namespace
}  // namespace orv::diag
