/*
 * Tests TerminalCache against terminal keys seeded into a temporary store. It covers paging and
 * counts per selector, the exact record and row text, escaping, overlong names and fields, the
 * empty store, and whether pages stay whole while generations are swapped. Mac builds distinct
 * 12-character key names, CountOf counts substring hits, and WellFormed parses a page with
 * pugixml. Each test seeds its keys first and then calls Rebuild, because the cache shows the
 * store only as of its last rebuild.
 */
#include "orv/service/views/terminal_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "orv/service/testing/views_seed.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service::views {
namespace {

using testing::Number;
using testing::TerminalPath;
using testing::Text;
using testing::WriteKey;

// Six uppercase hex digits follow a fixed prefix; for example, Mac(20) is "00AA00000014".
std::string Mac(int i) { return fmt::format("00AA00{:06X}", i); }

// Resumes one byte after each hit, so overlapping occurrences are counted too.
int CountOf(const std::string& page, std::string_view element) {
  int n = 0;
  for (std::size_t at = page.find(element); at != std::string::npos;
       at = page.find(element, at + 1)) {
    ++n;
  }
  return n;
}

bool WellFormed(const std::string& xml) {
  pugi::xml_document doc;
  return doc.load_string(xml.c_str());
}

class TerminalCacheTest : public ::testing::Test {
 protected:
  testsupport::TempStore store_;
  TerminalCache cache_;
};

// Seeds 25 model-10 terminals, one model-32 terminal and one terminal without a Model value.
TEST_F(TerminalCacheTest, PagesCountTheWholeSelector) {
  for (int i = 0; i < 25; ++i) {
    WriteKey(TerminalPath(Mac(i)),
             {Text("Terminal Name", fmt::format("t{}", i)), Number("Model", 10)});
  }
  WriteKey(TerminalPath("00BB00000001"), {Number("Model", 32)});
  WriteKey(TerminalPath("00BB00000002"), {Text("Terminal Name", "no model")});
  cache_.Rebuild();

  struct Case {
    std::int32_t selector, min, max;
    int entries;
    std::string_view size;
  };
  // Each case gives the expected number of entries and the size attribute, which is the selector's
  // total, not the page length. For example, selector 10 with [20, 30) returns 5 of 25, a max of
  // the largest int32 is clamped to all 25, and selector -1 holds all 26 terminals that have a
  // Model value.
  const Case cases[] = {
      {10, 0, 10, 10, "25"},  {10, 20, 30, 5, "25"}, {10, 30, 40, 0, "25"},
      {10, -5, 3, 3, "25"},   {10, 7, 2, 0, "25"},   {10, 0, 0x7fffffff, 25, "25"},
      {-1, 0, 100, 26, "26"}, {32, 0, 10, 1, "1"},   {10, -10, -1, 0, "25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("selector {} [{}, {})", c.selector, c.min, c.max));
    const std::string records = cache_.RecordPage(c.selector, c.min, c.max);
    const std::string rows = cache_.RowPage(c.selector, c.min, c.max);
    EXPECT_TRUE(records.starts_with(fmt::format("<orvTermGroup size=\"{}\" >", c.size)));
    EXPECT_TRUE(records.ends_with("</orvTermGroup>"));
    EXPECT_EQ(CountOf(records, "<orvRegKey "), c.entries);
    EXPECT_EQ(CountOf(rows, "<orvTableEntry>"), c.entries);
    EXPECT_TRUE(WellFormed(records));
    EXPECT_TRUE(WellFormed(rows));
  }
  // Positions follow the enumeration order of the keys.
  EXPECT_NE(cache_.RecordPage(10, 20, 21).find(Mac(20)), std::string::npos);

  EXPECT_EQ(cache_.Count(-1), 26);  // the terminal without "Model" is left out
  EXPECT_EQ(cache_.Count(10), 25);
  // A selector with no entries returns an empty string, not an empty group.
  EXPECT_EQ(cache_.Count(3), 0);
  EXPECT_EQ(cache_.RecordPage(3, 0, 10), "");
  EXPECT_EQ(cache_.RowPage(3, 0, 10), "");
}

// Values appear in stored order with their type names. A multi-string joins its parts with "|" and
// keeps the empty last part. Binary data is shown as a fixed placeholder, and an unrecognised type
// code as UNKNOWN with an empty value.
TEST_F(TerminalCacheTest, RecordAndRowAreByteExact) {
  WriteKey(TerminalPath("0080640A0B0C"),
           {Text("Terminal Name", "KIOSK-7"),
            Text("IP addr", "10.1.2.3"),
            Number("Model", 10),
            Text("OS", "1001"),
            Text("ContactTime", "2024-01-02 03:04:05"),
            {"Multi", store::kMultiString, std::string("a\0b\0\0", 5)},
            {"Blob", store::kBinary, "xyz"},
            {"Odd", 9, "zz"}});
  cache_.Rebuild();
  EXPECT_EQ(cache_.RecordPage(10, 0, 1),
            "<orvTermGroup size=\"1\" ><orvRegKey name=\"0080640A0B0C\" >"
            "<orvRegValue name=\"Terminal Name\" type=\"REG_SZ\" value=\"KIOSK-7\" />"
            "<orvRegValue name=\"IP addr\" type=\"REG_SZ\" value=\"10.1.2.3\" />"
            "<orvRegValue name=\"Model\" type=\"REG_DWORD\" value=\"10\" />"
            "<orvRegValue name=\"OS\" type=\"REG_SZ\" value=\"1001\" />"
            "<orvRegValue name=\"ContactTime\" type=\"REG_SZ\" value=\"2024-01-02 03:04:05\" />"
            "<orvRegValue name=\"Multi\" type=\"REG_MULTI_SZ\" value=\"a|b|\" />"
            "<orvRegValue name=\"Blob\" type=\"REG_BINARY\" value=\"ORV NOT IMPLEMENTED\" />"
            "<orvRegValue name=\"Odd\" type=\"UNKNOWN\" value=\"\" />"
            "</orvRegKey></orvTermGroup>");
  // Selector -1 reaches the same terminal; its row lists the key name third, between the IP
  // address and the OS.
  EXPECT_EQ(cache_.RowPage(-1, 0, 1),
            "<orvTermGroup size=\"1\" ><orvTableEntry>KIOSK-7;10.1.2.3;0080640A0B0C;1001;"
            "2024-01-02 03:04:05</orvTableEntry></orvTermGroup>");
}

// A 40-character name leaves the row's name field empty, while a 31-character IP address still
// fits; the record keeps the full name.
TEST_F(TerminalCacheTest, LongFieldEmptiesTheRowButNotTheRecord) {
  const std::string name(40, 'N');
  WriteKey(
      TerminalPath("000000000001"),
      {Text("Terminal Name", name), Text("IP addr", std::string(31, '1')), Number("Model", 3)});
  cache_.Rebuild();
  EXPECT_NE(cache_.RowPage(3, 0, 1).find("<orvTableEntry>;" + std::string(31, '1') + ";"),
            std::string::npos);
  EXPECT_NE(cache_.RecordPage(3, 0, 1).find("value=\"" + name + "\""), std::string::npos);
}

// Attribute values escape &, <, > and double quotes, while row text escapes &, < and > but keeps
// quotes as they are. The control byte in Note's value must not stop the page from parsing.
TEST_F(TerminalCacheTest, MarkupInStoredTextIsEscaped) {
  WriteKey(TerminalPath("0000000000A1"), {Text("Terminal Name", "R&D <lab> \"x\""),
                                          Text("Note\"<&", "a\x01z"), Number("Model", 3)});
  cache_.Rebuild();
  const std::string records = cache_.RecordPage(3, 0, 1);
  const std::string rows = cache_.RowPage(3, 0, 1);
  EXPECT_TRUE(WellFormed(records)) << records;
  EXPECT_TRUE(WellFormed(rows)) << rows;
  EXPECT_NE(records.find("value=\"R&amp;D &lt;lab&gt; &quot;x&quot;\""), std::string::npos);
  EXPECT_NE(records.find("name=\"Note&quot;&lt;&amp;\""), std::string::npos);
  EXPECT_NE(rows.find("<orvTableEntry>R&amp;D &lt;lab&gt; \"x\";"), std::string::npos);

  pugi::xml_document doc;
  doc.load_string(records.c_str());
  // Parsing the escaped attribute must give back the original stored text.
  EXPECT_STREQ(
      doc.child("orvTermGroup").child("orvRegKey").child("orvRegValue").attribute("value").value(),
      "R&D <lab> \"x\"");
}

// The 40-character middle key is longer than the name capacity and is passed over, yet the key
// enumerated after it is still counted.
TEST_F(TerminalCacheTest, AnOverlongKeyDoesNotHideLaterTerminals) {
  WriteKey(TerminalPath("0000000000A1"), {Number("Model", 3)});
  WriteKey(TerminalPath(std::string(40, 'B')), {Number("Model", 3)});
  WriteKey(TerminalPath("0000000000C1"), {Number("Model", 3)});
  cache_.Rebuild();
  EXPECT_EQ(cache_.Count(3), 2);
}

// With no terminals key at all, counts are 0 and pages are empty strings.
TEST_F(TerminalCacheTest, EmptyStoreGivesEmptyViews) {
  cache_.Rebuild();
  EXPECT_EQ(cache_.Count(-1), 0);
  EXPECT_EQ(cache_.RecordPage(-1, 0, 10), "");
}

// A reader paging while tables are swapped sees one whole generation per
// page, never a mix.
TEST(TerminalCacheConcurrency, ReadersNeverSeeATornPage) {
  // Two readers page all 40 model-10 terminals while the main thread rewrites every name and
  // rebuilds 20 times; a page mixing gen0 and gen1 names would have been cut from two generations.
  testsupport::TempStore store;
  TerminalCache cache;
  for (int i = 0; i < 40; ++i) {
    WriteKey(TerminalPath(Mac(i)), {Text("Terminal Name", "gen0"), Number("Model", 10)});
  }
  cache.Rebuild();

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<int> pages{0};
  auto reader = [&] {
    while (!stop.load()) {
      const std::string page = cache.RecordPage(10, 0, 40);
      const int gen0 = CountOf(page, "gen0");
      const int gen1 = CountOf(page, "gen1");
      if (!((gen0 == 40 && gen1 == 0) || (gen0 == 0 && gen1 == 40))) ++torn;
      ++pages;
    }
  };
  std::thread r1(reader);
  std::thread r2(reader);
  for (int round = 0; round < 20; ++round) {
    const char* gen = (round % 2 == 0) ? "gen1" : "gen0";
    for (int i = 0; i < 40; ++i) {
      WriteKey(TerminalPath(Mac(i)), {Text("Terminal Name", gen)});
    }
    cache.Rebuild();
  }
  while (pages.load() < 100) std::this_thread::yield();
  stop = true;
  r1.join();
  r2.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace orv::service::views
