/*
 * Tests UpdateManagedTerminal, which takes one orvRegKey XML record naming a terminal and writes
 * its orvRegValue children under Managed Terminals in a temporary store. Small helpers build the
 * XML, WriteKey seeds existing values, and DumpManagement renders stored values as path, bracketed
 * name, type number and raw data so they can be compared exactly. The cases cover creating a new
 * key, merging into an existing one, and refusing bad records without touching the store. They
 * also check which outcomes count as failures.
 */
#include "orv/service/views/terminal_update.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "orv/service/testing/views_seed.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service::views {
namespace {

using testing::DumpManagement;
using testing::Number;
using testing::TerminalPath;
using testing::Text;
using testing::WriteKey;

// Wraps value elements that are already formatted in a key element; the key name and values go in
// unescaped, so callers pass XML-ready text.
std::string Record(std::string_view key, std::string_view values) {
  return fmt::format("<orvRegKey name=\"{}\" >{}</orvRegKey>", key, values);
}
std::string Sz(std::string_view name, std::string_view value) {
  return fmt::format("<orvRegValue name=\"{}\" type=\"REG_SZ\" value=\"{}\" />", name, value);
}
// Builds a REG_DWORD value whose number is given as text, as the record carries it.
std::string Dw(std::string_view name, std::string_view value) {
  return fmt::format("<orvRegValue name=\"{}\" type=\"REG_DWORD\" value=\"{}\" />", name, value);
}

class TerminalUpdateTest : public ::testing::Test {
 protected:
  testsupport::TempStore store_;
};

TEST_F(TerminalUpdateTest, NewKeyIsCreatedWithItsValues) {
  // Per the expected dump, leading digits decide a DWORD: "12abc" is stored as 12 and "abc" as 0.
  // The &amp; is unescaped to &, and the value whose type is written reg_sz in lowercase is left
  // out.
  const auto outcome = UpdateManagedTerminal(Record(
      "0080640A0B0C", Sz("Terminal Name", "K&amp;7") + Dw("Model", "12abc") + Dw("OS", "abc") +
                          Sz("Empty", "") +
                          "<orvRegValue name=\"Multi\" type=\"REG_MULTI_SZ\" value=\"a\" />" +
                          "<orvRegValue name=\"Odd\" type=\"reg_sz\" value=\"x\" />"));
  ASSERT_EQ(outcome.result, RecordResult::kWritten) << outcome.detail;
  // Type numbers in the dump are 1 for REG_SZ, 4 for REG_DWORD and 7 for REG_MULTI_SZ. DWORDs are
  // four little-endian bytes, and both the empty REG_SZ and the REG_MULTI_SZ end up with no data.
  EXPECT_EQ(DumpManagement(core::schema::kManagedTerminals),
            std::string("Managed Terminals\\0080640A0B0C [Terminal Name] 1 K&7\n") +
                "Managed Terminals\\0080640A0B0C [Model] 4 " + std::string("\x0c\0\0\0", 4) + "\n" +
                "Managed Terminals\\0080640A0B0C [OS] 4 " + std::string(4, '\0') + "\n" +
                "Managed Terminals\\0080640A0B0C [Empty] 1 \n" +
                "Managed Terminals\\0080640A0B0C [Multi] 7 \n");
}

TEST_F(TerminalUpdateTest, ExistingKeyChangesOnlyTheNamedValues) {
  WriteKey(TerminalPath("000000000001"),
           {Text("Terminal Name", "old"), Text("Portal Group", "Lab"), Number("Model", 3)});
  // Value names match ignoring case: both "terminal name" and "Terminal Name" hit the stored
  // value, the later one wins, and the stored spelling is kept.
  const auto outcome = UpdateManagedTerminal(Record(
      "000000000001",
      Sz("terminal name", "first") + Sz("IP addr", "10.0.0.9") + Sz("Terminal Name", "new")));
  ASSERT_EQ(outcome.result, RecordResult::kWritten) << outcome.detail;
  // Untouched values keep their bytes, including the trailing NUL that WriteKey stored for Portal
  // Group. The new IP addr value is appended after them without a NUL.
  EXPECT_EQ(DumpManagement(TerminalPath("000000000001")),
            std::string("Managed Terminals\\000000000001 [Terminal Name] 1 new\n") +
                "Managed Terminals\\000000000001 [Portal Group] 1 Lab" + std::string(1, '\0') +
                "\n" + "Managed Terminals\\000000000001 [Model] 4 " + std::string("\x03\0\0\0", 4) +
                "\n" + "Managed Terminals\\000000000001 [IP addr] 1 10.0.0.9\n");
}

// Every bad record leaves the database exactly as it was.
TEST_F(TerminalUpdateTest, BadRecordsWriteNothing) {
  WriteKey(TerminalPath("000000000001"), {Text("Terminal Name", "keep"), Number("Model", 3)});
  // Snapshot of the whole management tree; every refused case is compared against it.
  const std::string before = DumpManagement();

  struct Case {
    std::string name;
    std::string xml;
    RecordResult result;
  };
  // The long name is 32 characters and the oversized value is 2 << 20 = 2 097 152 bytes. A value
  // element without a type reports kNoName. The record with an external entity is still written,
  // with the entity left unresolved.
  const std::vector<Case> cases = {
      {"not xml", "<orvRegKey name=\"000000000001\" >", RecordResult::kNotWellFormed},
      {"empty text", "", RecordResult::kNoRootElement},
      {"two roots", Record("000000000001", "") + Record("000000000002", ""),
       RecordResult::kNotWellFormed},
      {"value as root", Sz("Terminal Name", "x"), RecordResult::kValueAsRoot},
      {"other root", "<foo name=\"000000000001\" />", RecordResult::kNotAKey},
      {"root without name", "<orvRegKey>" + Sz("A", "b") + "</orvRegKey>", RecordResult::kNoName},
      {"empty name", Record("", Sz("A", "b")), RecordResult::kEmptyName},
      {"backslash", Record("A\\B", Sz("A", "b")), RecordResult::kBadName},
      {"long name", Record(std::string(32, 'A'), Sz("A", "b")), RecordResult::kBadName},
      {"nested key", Record("000000000001", Sz("A", "b") + Record("SUB", Sz("C", "d"))),
       RecordResult::kBadContent},
      {"text content", Record("000000000001", Sz("A", "b") + "hello"), RecordResult::kBadContent},
      {"value without type",
       Record("000000000001", Sz("A", "b") + "<orvRegValue name=\"C\" value=\"d\" />"),
       RecordResult::kNoName},
      {"value with empty name", Record("000000000001", Sz("A", "b") + Sz("", "d")),
       RecordResult::kBadContent},
      {"too large", Record("000000000001", Sz("A", std::string(2 << 20, 'x'))),
       RecordResult::kTooLarge},
      {"entity",
       "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" +
           Record("000000000001", Sz("Terminal Name", "&e;")),
       RecordResult::kWritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = UpdateManagedTerminal(c.xml);
    EXPECT_EQ(outcome.result, c.result) << outcome.detail;
    // The entity case writes a value, so only refusals are held to the snapshot.
    if (c.result != RecordResult::kWritten) {
      EXPECT_EQ(DumpManagement(), before);
    }
  }
  // The external entity is never expanded.
  EXPECT_EQ(DumpManagement(TerminalPath("000000000001")).find("root:"), std::string::npos);
}

// Malformed text and an empty key name are outcomes that are not failures, while a bad name or a
// store error is; the views area turns only failures into a failed reply.
TEST(TerminalUpdateResults, FailuresAreTheRefusals) {
  EXPECT_FALSE(IsFailure(RecordResult::kWritten));
  EXPECT_FALSE(IsFailure(RecordResult::kNotWellFormed));
  EXPECT_FALSE(IsFailure(RecordResult::kEmptyName));
  EXPECT_TRUE(IsFailure(RecordResult::kBadName));
  EXPECT_TRUE(IsFailure(RecordResult::kStoreFailure));
}

}  // namespace
}  // namespace orv::service::views
