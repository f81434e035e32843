#include <gtest/gtest.h>

#include "orv/portal/log.h"

namespace orv::portal {
namespace {

// Text from clients reaches the log, so nothing in it may split a line,
// move the cursor or pose as another line.
TEST(LogTest, EscapesWhatATerminalOrAParserWouldAct) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"GET /a b 200", "GET /a b 200"},
      {"x\ny", "x\\ny"},
      {"x\r\ndockportal: forged", "x\\r\\ndockportal: forged"},
      {"tab\there", "tab\\there"},
      {"bell\a esc\x1b[2J del\x7f", "bell\\x07 esc\\x1b[2J del\\x7f"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"Software\\Orv", "Software\\Orv"},
      {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
       "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"c1 \xc2\x9b", "c1 \\xc2\\x9b"},
      {"lone \x9b", "lone \\x9b"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"rlo \xe2\x80\xae ls \xe2\x80\xa8", "rlo \\xe2\\x80\\xae ls \\xe2\\x80\\xa8"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendEscaped(c.in, &out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

}  // namespace
}  // namespace orv::portal
