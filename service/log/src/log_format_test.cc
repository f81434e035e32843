/*
 * Unit tests for the log formatting helpers: record encoding and the decoding of damaged bytes,
 * the line bound, the date and action lines, request parsing, and the two XML views. Each test
 * builds its input in memory and compares exact strings, so any change to spacing, numbering or
 * escaping in the views shows up here.
 */
#include "orv/service/log/log_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::service::log {
namespace {

TEST(LogRecords, EncodesLengthTextAndNul) {
  std::string out;
  AppendRecord(&out, "abc");
  // The explicit length of 8 keeps the embedded NULs, which a plain literal would stop at.
  EXPECT_EQ(out, std::string("\x04\x00\x00\x00"
                             "abc\x00",
                             8));
  out.clear();
  AppendRecord(&out, std::string(300, 'x'));
  ASSERT_EQ(out.size(), 4U + 301U);
  // 301 is 0x012D, so the low byte is 45 and the next byte is 1.
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 301 % 256);
  EXPECT_EQ(static_cast<unsigned char>(out[1]), 301 / 256);
  EXPECT_EQ(out.back(), '\0');
}

TEST(LogRecords, RoundTrip) {
  // The empty line round-trips as a record of length 1, and 70000 characters need the third length
  // byte, since 70001 is 0x011171.
  const std::vector<std::string> lines = {"09:05:07 - 03/12/2002", "", "Config  <-  7 T1(10.1.2.3)",
                                          std::string(70000, 'y')};
  EXPECT_EQ(DecodeRecords(EncodeRecords(lines)), lines);
}

TEST(LogRecords, DecodesDamagedFiles) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // Traced through DecodeRecords: "text stops at its NUL" has length 6 over ab\0cd\0 and keeps
  // "ab". "length past the end" claims 16 bytes, but only xyz remains. "torn length" leaves two
  // bytes after a\0, too few for a length.
  const Case cases[] = {
      {"empty", "", {}},
      {"text stops at its NUL",
       std::string("\x06\x00\x00\x00"
                   "ab\x00"
                   "cd\x00",
                   10),
       {"ab"}},
      {"length past the end",
       std::string("\x03\x00\x00\x00"
                   "ab\x00"
                   "\x10\x00\x00\x00"
                   "xyz",
                   14),
       {"ab", "xyz"}},
      {"torn length",
       std::string("\x02\x00\x00\x00"
                   "a\x00"
                   "\x01\x00",
                   8),
       {"a"}},
      {"huge length",
       std::string("\xff\xff\xff\xff"
                   "abc",
                   7),
       {"abc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeRecords(c.bytes), c.lines) << c.what;
}

// Cutting 800 lines drops "0" and "1" from the front, and a log below the bound is left alone.
TEST(LogBound, CutsToNewest798Lines) {
  std::vector<std::string> lines;
  lines.reserve(800);
  for (int i = 0; i < 800; ++i) lines.push_back(std::to_string(i));
  CutToBound(&lines);
  ASSERT_EQ(lines.size(), 798U);
  EXPECT_EQ(lines.front(), "2");
  EXPECT_EQ(lines.back(), "799");
  std::vector<std::string> short_log = {"a", "b"};
  CutToBound(&short_log);
  EXPECT_EQ(short_log.size(), 2U);
}

TEST(LogEntry, DateLine) {
  std::tm t{};
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  t.tm_mday = 3;
  // tm_mon counts from 0 and tm_year from 1900, so 11 and 102 print as 12 and 2002.
  t.tm_mon = 11;
  t.tm_year = 102;
  EXPECT_EQ(FormatDateLine(t), "09:05:07 - 03/12/2002");
  // Only the length of the current time is checked, since its value changes from run to run.
  EXPECT_EQ(CurrentDateLine().size(), 21U);
}

TEST(LogEntry, ActionLineArrow) {
  struct Case {
    const char* dir;
    const char* line;
  };
  // Only the exact "in" gets "<-"; the capital "In" and the empty string fall back to "->".
  const Case cases[] = {
      {"in", "Config  <-  7 T1(10.1.2.3)"},
      {"out", "Config  ->  7 T1(10.1.2.3)"},
      {"In", "Config  ->  7 T1(10.1.2.3)"},
      {"", "Config  ->  7 T1(10.1.2.3)"},
  };
  for (const auto& c : cases) {
    const EntryRequest request{"Config", c.dir, "T1", "10.1.2.3", "7"};
    EXPECT_EQ(FormatActionLine(request), c.line) << c.dir;
  }
}

TEST(LogEntry, ParsesRequests) {
  struct Case {
    const char* xml;
    RequestStatus status;
  };
  // The second request has no id, and the unterminated tag and the empty string both fail to
  // parse.
  const Case cases[] = {
      {R"(<orvLogWriteEntry task="Config" dir="in" term="T1" ip="10.1.2.3" id="7"/>)",
       RequestStatus::kOk},
      {R"(<orvLogWriteEntry task="Config" dir="in" term="T1" ip="10.1.2.3"/>)",
       RequestStatus::kMissingAttribute},
      {R"(<other task="a" dir="in" term="T1" ip="x" id="7"/>)", RequestStatus::kOtherRoot},
      {R"(<orvLogWriteEntry task="a")", RequestStatus::kNotWellFormed},
      {"", RequestStatus::kNotWellFormed},
  };
  for (const auto& c : cases) {
    EntryRequest request;
    EXPECT_EQ(ParseEntryRequest(c.xml, &request), c.status) << c.xml;
  }
  EntryRequest request;
  ASSERT_EQ(
      ParseEntryRequest(R"(<orvLogWriteEntry task="a &amp; b" dir="out" term="T" ip="1" id="2"/>)",
                        &request),
      RequestStatus::kOk);
  // Entities in attributes arrive decoded.
  EXPECT_EQ(request.task, "a & b");
}

constexpr const char* kServer = "<orvSERVER id=\"orvSvr1\" name=\"host\">\n";

TEST(LogViews, WholeLog) {
  // Two entries plus "odd", which the view drops. The whole view escapes "<" but leaves ">" as it
  // is.
  const std::vector<std::string> lines = {"d1", "a1", "d2", "a2 <x>", "odd"};
  EXPECT_EQ(LogXml(kServer, "orvSvr1", lines),
            "<orvSERVER id=\"orvSvr1\" name=\"host\">\n"
            "<orvDOCKLog id=\"orvSvr1_LOG\" >\n"
            "<orvDOCKLogEntry id=\"LogEntry_1\" action=\"a1\" date=\"d1\" ></orvDOCKLogEntry>\n"
            "<orvDOCKLogEntry id=\"LogEntry_2\" action=\"a2 &lt;x>\" date=\"d2\" >"
            "</orvDOCKLogEntry>\n"
            "</orvDOCKLog></orvSERVER>");
}

TEST(LogViews, RangeNumbersFromOne) {
  std::vector<std::string> lines;
  for (int k = 0; k < 6; ++k) {
    lines.push_back("d" + std::to_string(k));
    lines.push_back("a" + std::to_string(k));
  }
  // Entries 2 and 3 of the six come out numbered 1 and 2.
  EXPECT_EQ(LogRangeXml(kServer, "orvSvr1", lines, 2, 4),
            "<orvSERVER id=\"orvSvr1\" name=\"host\">\n"
            "<orvDOCKLog id=\"orvSvr1_LOG\" min=\"2\" max=\"4\" >\n"
            "<orvDOCKLogEntry id=\"LogEntry_1\" action=\"a2\" date=\"d2\" ></orvDOCKLogEntry>\n"
            "<orvDOCKLogEntry id=\"LogEntry_2\" action=\"a3\" date=\"d3\" ></orvDOCKLogEntry>\n"
            "</orvDOCKLog></orvSERVER>");
}

TEST(LogViews, RangeOutsideLoadedEntries) {
  const std::vector<std::string> lines = {"d0", "a0", "d1", "a1", "odd"};
  struct Case {
    int min, max;
    int entries;
  };
  // With two entries, -5..1 clamps to entry 0, 1..100 to entry 1, and 2..3, 3..1 and -10..-1 are
  // empty, while 0..2 covers both.
  const Case cases[] = {{-5, 1, 1}, {1, 100, 1}, {2, 3, 0}, {3, 1, 0}, {-10, -1, 0}, {0, 2, 2}};
  for (const auto& c : cases) {
    const std::string xml = LogRangeXml(kServer, "orvSvr1", lines, c.min, c.max);
    int found = 0;
    for (auto p = xml.find("<orvDOCKLogEntry"); p != std::string::npos;
         p = xml.find("<orvDOCKLogEntry", p + 1)) {
      ++found;
    }
    EXPECT_EQ(found, c.entries) << c.min << ".." << c.max;
    // The header echoes min and max without clamping them.
    EXPECT_NE(xml.find("min=\"" + std::to_string(c.min) + "\" max=\"" + std::to_string(c.max)),
              std::string::npos);
  }
}

TEST(LogViews, MarkupInTextsStaysWellFormed) {
  // The control character \x01 comes out as the bytes EF BF BD, which is U+FFFD. The range view
  // differs from the whole view only in escaping ">".
  const std::vector<std::string> lines = {"d\"1", "a & <b> \"c\"\x01"};
  const std::string whole = LogXml(kServer, "orvSvr1", lines);
  EXPECT_NE(whole.find("action=\"a &amp; &lt;b> &quot;c&quot;\xEF\xBF\xBD\" date=\"d&quot;1\""),
            std::string::npos)
      << whole;
  const std::string range = LogRangeXml(kServer, "orvSvr1", lines, 0, 1);
  EXPECT_NE(range.find("action=\"a &amp; &lt;b&gt; &quot;c&quot;\xEF\xBF\xBD\""), std::string::npos)
      << range;
}

}  // namespace
}  // namespace orv::service::log
