/*
 * Tests the XML export and import of store keys against a fixed text dialect, each test owning its
 * own TempStore through the fixture. Export checks pin down the exact text produced for every
 * value type, for nested keys, for the one-line CompactRecord form and for bad roots or missing
 * keys. Import checks run table-driven XML through ImportRegistryXml under a base key, then read
 * back one value to see what was written or skipped and which ImportStatus came back. Further
 * tests cover stopped imports, overwriting, a round trip and very deep or very large input.
 */
#include "orv/core/registry_xml.h"

#include <gtest/gtest.h>

#include <string>

#include "orv/testsupport/temp_store.h"

namespace orv::core {
namespace {

using store::Access;
using store::Root;
using store::Status;

constexpr std::string_view kBase = "Software\\Test";

class RegistryXmlTest : public ::testing::Test {
 protected:
  // Creates the key under the local-machine root with full access; a failure is recorded as a test
  // failure, but the default-constructed key is still returned.
  store::Key CreateKey(std::string_view path) {
    store::Key key;
    EXPECT_EQ(store::Create(Root::kLocalMachine, path, Access::kFull, &key), Status::kOk);
    return key;
  }
  // {type, data} of a value, or type 99 when missing.
  std::pair<std::uint32_t, std::string> Read(std::string_view path, std::string_view name) {
    // Reads with a capacity of 1 << 20 (1 048 576) bytes; a key that cannot be opened counts as
    // missing, just like an absent value.
    store::Key key;
    if (store::Open(Root::kLocalMachine, path, Access::kRead, &key) != Status::kOk) {
      return {99, {}};
    }
    std::uint32_t type = 0;
    std::string data;
    if (key.ReadValue(name, 1 << 20, &type, &data) != Status::kOk) return {99, {}};
    return {type, data};
  }
  bool Exists(std::string_view path) {
    store::Key key;
    return store::Open(Root::kLocalMachine, path, Access::kRead, &key) == Status::kOk;
  }
  // Writes one value named v into Software\One and exports that key, so each expected text differs
  // only in the value's type name and value text.
  std::string ExportOneValue(std::uint32_t type, std::string_view data) {
    store::Key key = CreateKey("Software\\One");
    EXPECT_EQ(key.WriteValue("v", type, data), Status::kOk);
    return ExportRegistryXml("HKEY_LOCAL_MACHINE", "Software", "One");
  }

  // Lives as long as the fixture, and gtest builds a new fixture for every test.
  testsupport::TempStore store_;
};

// Packs u into four bytes, least significant first: Dword(10) is 0A 00 00 00, and
// Dword(4294967295) is four FF bytes.
std::string Dword(std::uint32_t u) {
  return {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
          static_cast<char>((u >> 16) & 0xFF), static_cast<char>(u >> 24)};
}

struct ExportCase {
  const char* label;
  std::uint32_t type;
  std::string data;
  const char* type_name;
  const char* value_text;
};

TEST_F(RegistryXmlTest, ExportsEachValueKindAsTheDialectSays) {
  using namespace std::string_literals;
  // Each row gives the raw stored bytes and what the export must show: strings end at their first
  // NUL and have &, <, > and quotes escaped, DWORDs print as signed so 4294967295 becomes -1,
  // multi strings become each item followed by a bar, several types export a fixed placeholder
  // text, REG_NONE exports an empty value, and codes 9 and 10 export as UNKNOWN.
  const ExportCase cases[] = {
      {"string is escaped", store::kString, "x<y&z>", "REG_SZ", "x&lt;y&amp;z&gt;"},
      {"string ends at its first NUL", store::kString, "abc\0def\0"s, "REG_SZ", "abc"},
      {"quote is escaped for well-formedness", store::kString, "say \"hi\"", "REG_SZ",
       "say &quot;hi&quot;"},
      {"control character replaced", store::kString, "a\x01z", "REG_SZ", "a\xEF\xBF\xBDz"},
      {"expand string not expanded", store::kExpandString, "%HOME%\\x", "REG_EXPAND_SZ",
       "%HOME%\\x"},
      {"dword signed", store::kDword, Dword(4294967295U), "REG_DWORD", "-1"},
      {"dword positive", store::kDword, Dword(10), "REG_DWORD", "10"},
      {"multi string with bars", store::kMultiString, "a\0b\0\0"s, "REG_MULTI_SZ", "a|b|"},
      {"empty multi string", store::kMultiString, "", "REG_MULTI_SZ", ""},
      {"multi string escaped", store::kMultiString, "a&b\0\0"s, "REG_MULTI_SZ", "a&amp;b|"},
      {"binary", store::kBinary, "\x01\x02", "REG_BINARY", "ORV NOT IMPLEMENTED"},
      {"big endian", store::kDwordBigEndian, Dword(1), "REG_DWORD_BIG_ENDIAN",
       "ORV NOT IMPLEMENTED"},
      {"link", store::kLink, "x", "REG_LINK", "ORV NOT IMPLEMENTED"},
      {"resource list", store::kResourceList, "x", "REG_RESOURCE_LIST", "ORV NOT IMPLEMENTED"},
      {"none", store::kNone, "junk", "REG_NONE", ""},
      {"code 9 unknown", store::kFullResourceDescriptor, "x", "UNKNOWN", ""},
      {"code 10 unknown", store::kResourceRequirementsList, "x", "UNKNOWN", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Every single-value key exports as an opening tag with a blank before >, the value element on
    // its own line, one empty line, then the closing tag.
    const std::string expected =
        std::string("<orvRegKey name=\"One\" >\n<orvRegValue name=\"v\" type=\"") + c.type_name +
        "\" value=\"" + c.value_text + "\"></orvRegValue>\n\n</orvRegKey>\n";
    EXPECT_EQ(ExportOneValue(c.type, c.data), expected);
  }
  // Code 11 has no row above; ExportTypeName maps it to UNKNOWN as well.
  EXPECT_EQ(ExportTypeName(11), "UNKNOWN");
}

TEST_F(RegistryXmlTest, ExpandedLayoutPutsValuesBeforeSubkeysDepthFirst) {
  store::Key k = CreateKey("Software\\K");
  ASSERT_EQ(k.WriteValue("Name", store::kString, "v"), Status::kOk);
  store::Key s = CreateKey("Software\\K\\S");
  ASSERT_EQ(s.WriteValue("Model", store::kDword, Dword(10)), Status::kOk);
  CreateKey("Software\\K\\S\\Deep");
  CreateKey("Software\\K\\a \"q\" & <b>");
  // Values come first, each group followed by an empty line, then subkeys, each exported in full
  // before the next; a "q" & <b> comes before S although S was created first, and in that name >
  // stays unescaped while the quotes, & and < are escaped.
  EXPECT_EQ(ExportRegistryXml("HKEY_LOCAL_MACHINE", "Software", "K"),
            "<orvRegKey name=\"K\" >\n"
            "<orvRegValue name=\"Name\" type=\"REG_SZ\" value=\"v\"></orvRegValue>\n\n"
            "<orvRegKey name=\"a &quot;q&quot; &amp; &lt;b>\" >\n"
            "</orvRegKey>\n"
            "<orvRegKey name=\"S\" >\n"
            "<orvRegValue name=\"Model\" type=\"REG_DWORD\" value=\"10\"></orvRegValue>\n\n"
            "<orvRegKey name=\"Deep\" >\n"
            "</orvRegKey>\n"
            "</orvRegKey>\n"
            "</orvRegKey>\n");
}

TEST_F(RegistryXmlTest, CompactLayoutHasValuesOnlyWithoutLineFeeds) {
  store::Key k = CreateKey("Software\\T\\0080641A2B3C");
  ASSERT_EQ(k.WriteValue("IP addr", store::kString, std::string("10.0.0.1\0", 9)), Status::kOk);
  ASSERT_EQ(k.WriteValue("Model", store::kDword, Dword(10)), Status::kOk);
  CreateKey("Software\\T\\0080641A2B3C\\Sub");
  // CompactRecord writes the values as self-closing elements on one line, drops the string's
  // trailing NUL and leaves out the subkey Sub.
  EXPECT_EQ(CompactRecord(k, "0080641A2B3C"),
            "<orvRegKey name=\"0080641A2B3C\" >"
            "<orvRegValue name=\"IP addr\" type=\"REG_SZ\" value=\"10.0.0.1\" />"
            "<orvRegValue name=\"Model\" type=\"REG_DWORD\" value=\"10\" />"
            "</orvRegKey>");
}

// The root name must match HKEY_LOCAL_MACHINE exactly, so an abbreviation or lower case gives an
// empty string, while the path and key name still match when their case differs.
TEST_F(RegistryXmlTest, ExportOfMissingKeyOrUnknownRootIsEmpty) {
  CreateKey("Software\\There");
  EXPECT_EQ(ExportRegistryXml("HKEY_LOCAL_MACHINE", "Software", "Missing"), "");
  EXPECT_EQ(ExportRegistryXml("HKLM", "Software", "There"), "");
  EXPECT_EQ(ExportRegistryXml("hkey_local_machine", "Software", "There"), "");
  EXPECT_NE(ExportRegistryXml("HKEY_LOCAL_MACHINE", "software", "THERE"), "");
}

struct ImportCase {
  const char* label;
  std::string xml;
  ImportStatus status;
  // Expected afterwards: value at path below the base key; type 99 = missing.
  const char* path;
  const char* name;
  std::uint32_t type;
  std::string data;
};

TEST_F(RegistryXmlTest, ImportFollowsTheDialectRules) {
  using namespace std::string_literals;
  // The rows show this: DWORD text is read as atol would and keeps the low 32 bits. REG_SZ data is
  // stored without a terminator, and other accepted types store no data. Unknown or wrongly cased
  // type names skip the value yet return kOk. XML that is not well formed writes nothing. An empty
  // value name ends the import with kOk, and a missing attribute ends it with kMissingAttribute;
  // earlier writes stay either way. Elements with other names are skipped, and entity references
  // stay as literal text.
  const ImportCase cases[] = {
      {"root element names a key below the base",
       R"(<orvRegKey name="T1"><orvRegValue name="Model" type="REG_DWORD" value="10"/></orvRegKey>)",
       ImportStatus::kOk, "T1", "Model", store::kDword, Dword(10)},
      {"atol stops at the first non-digit",
       R"(<orvRegKey name="T"><orvRegValue name="v" type="REG_DWORD" value="12abc"/></orvRegKey>)",
       ImportStatus::kOk, "T", "v", store::kDword, Dword(12)},
      {"atol without digits gives 0",
       R"(<orvRegKey name="T"><orvRegValue name="v" type="REG_DWORD" value="abc"/></orvRegKey>)",
       ImportStatus::kOk, "T", "v", store::kDword, Dword(0)},
      {"atol skips blanks and takes a sign",
       R"(<orvRegKey name="T"><orvRegValue name="v" type="REG_DWORD" value="  -5x"/></orvRegKey>)",
       ImportStatus::kOk, "T", "v", store::kDword, Dword(static_cast<std::uint32_t>(-5))},
      {"unsigned text keeps the low 32 bits",
       R"(<orvRegKey name="T"><orvRegValue name="v" type="REG_DWORD" value="4294967295"/></orvRegKey>)",
       ImportStatus::kOk, "T", "v", store::kDword, Dword(0xFFFFFFFFU)},
      {"string without terminator",
       R"(<orvRegKey name="T"><orvRegValue name="v" type="REG_SZ" value="a&lt;b"/></orvRegKey>)",
       ImportStatus::kOk, "T", "v", store::kString, "a<b"},
      {"empty string",
       R"(<orvRegKey name="T"><orvRegValue name="v" type="REG_SZ" value=""/></orvRegKey>)",
       ImportStatus::kOk, "T", "v", store::kString, ""},
      {"other accepted type stores no data",
       R"(<orvRegKey name="T"><orvRegValue name="v" type="REG_MULTI_SZ" value="a|b|"/></orvRegKey>)",
       ImportStatus::kOk, "T", "v", store::kMultiString, ""},
      {"code 10 accepted",
       R"(<orvRegKey name="T"><orvRegValue name="v" type="REG_RESOURCE_REQUIREMENTS_LIST" value="x"/></orvRegKey>)",
       ImportStatus::kOk, "T", "v", store::kResourceRequirementsList, ""},
      {"type names are case-sensitive",
       R"(<orvRegKey name="T"><orvRegValue name="v" type="reg_sz" value="x"/></orvRegKey>)",
       ImportStatus::kOk, "T", "v", 99, ""},
      {"UNKNOWN is not accepted",
       R"(<orvRegKey name="T"><orvRegValue name="v" type="UNKNOWN" value=""/></orvRegKey>)",
       ImportStatus::kOk, "T", "v", 99, ""},
      {"not well-formed writes nothing",
       R"(<orvRegKey name="T"><orvRegValue name="v" type="REG_SZ" value="x"/>)",
       ImportStatus::kNotWellFormed, "T", "v", 99, ""},
      {"two root elements are not well-formed", R"(<orvRegKey name="T"/><orvRegKey name="U"/>)",
       ImportStatus::kNotWellFormed, "T", "", 99, ""},
      {"empty text is not well-formed", "", ImportStatus::kNotWellFormed, "T", "", 99, ""},
      {"binary junk", "\x01\xff<\x00>"s, ImportStatus::kNotWellFormed, "T", "", 99, ""},
      {"an empty name stops the import, earlier writes stay",
       R"(<orvRegKey name="T"><orvRegValue name="a" type="REG_SZ" value="1"/><orvRegKey name="S"><orvRegValue name="" type="REG_SZ" value="x"/><orvRegValue name="b" type="REG_SZ" value="2"/></orvRegKey><orvRegValue name="c" type="REG_SZ" value="3"/></orvRegKey>)",
       ImportStatus::kOk, "T", "a", store::kString, "1"},
      {"missing value attribute ends the call, earlier writes stay",
       R"(<orvRegKey name="T"><orvRegValue name="a" type="REG_SZ" value="1"/><orvRegValue name="b" type="REG_SZ"/><orvRegValue name="c" type="REG_SZ" value="3"/></orvRegKey>)",
       ImportStatus::kMissingAttribute, "T", "a", store::kString, "1"},
      {"missing name attribute", R"(<orvRegKey name="T"><orvRegKey/></orvRegKey>)",
       ImportStatus::kMissingAttribute, "T", "", 99, ""},
      {"text where an element is read",
       R"(<orvRegKey name="T">text<orvRegValue name="a" type="REG_SZ" value="1"/></orvRegKey>)",
       ImportStatus::kMissingAttribute, "T", "a", 99, ""},
      {"other element with a name is skipped",
       R"(<orvRegKey name="T"><other name="x"/><orvRegValue name="a" type="REG_SZ" value="1"/></orvRegKey>)",
       ImportStatus::kOk, "T", "a", store::kString, "1"},
      {"external entities are not expanded",
       R"(<!DOCTYPE r [<!ENTITY e SYSTEM "file:///etc/passwd">]><orvRegKey name="T"><orvRegValue name="a" type="REG_SZ" value="&e;"/></orvRegKey>)",
       ImportStatus::kOk, "T", "a", store::kString, "&e;"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row imports under its own base, Software\Test\Case0, Case1 and so on, so no row sees
    // another's writes.
    const std::string base = std::string(kBase) + "\\Case" + std::to_string(n++);
    EXPECT_EQ(ImportRegistryXml("HKEY_LOCAL_MACHINE", base, c.xml), c.status);
    const auto [type, data] = Read(base + "\\" + c.path, c.name);
    EXPECT_EQ(type, c.type);
    // Data is compared only when a value is expected; type 99 means the value must be absent.
    if (c.type != 99) {
      EXPECT_EQ(data, c.data);
    }
    // A failed parse must leave even the base key uncreated, so nothing is written before the
    // whole text parses.
    if (c.status == ImportStatus::kNotWellFormed) {
      EXPECT_FALSE(Exists(base));
    }
  }
}

TEST_F(RegistryXmlTest, AStoppedImportLeavesLaterSiblingsOut) {
  const std::string xml = R"(<orvRegKey name="T"><orvRegValue name="a" type="REG_SZ" value="1"/>)"
                          R"(<orvRegKey name="S"><orvRegValue name="" type="REG_SZ" value="x"/>)"
                          R"(<orvRegValue name="b" type="REG_SZ" value="2"/></orvRegKey>)"
                          R"(<orvRegValue name="c" type="REG_SZ" value="3"/></orvRegKey>)";
  // After the empty name inside S, neither b (later in S) nor c (later in T) is written, though
  // the call still returns kOk.
  ASSERT_EQ(ImportRegistryXml("HKEY_LOCAL_MACHINE", kBase, xml), ImportStatus::kOk);
  const std::string t = std::string(kBase) + "\\T";
  EXPECT_EQ(Read(t, "a").second, "1");
  EXPECT_EQ(Read(t + "\\S", "b").first, 99U);
  EXPECT_EQ(Read(t, "c").first, 99U);
}

// Import only writes: a value absent from the XML keeps its old data, and a named one gets the new
// data.
TEST_F(RegistryXmlTest, ImportNeverDeletesAndOverwritesNamedValues) {
  store::Key k = CreateKey("Software\\Test\\T");
  ASSERT_EQ(k.WriteValue("keep", store::kString, "old"), Status::kOk);
  ASSERT_EQ(k.WriteValue("v", store::kString, "old"), Status::kOk);
  ASSERT_EQ(
      ImportRegistryXml(
          "HKEY_LOCAL_MACHINE", kBase,
          R"(<orvRegKey name="T"><orvRegValue name="v" type="REG_SZ" value="new"/></orvRegKey>)"),
      ImportStatus::kOk);
  EXPECT_EQ(Read("Software\\Test\\T", "keep").second, "old");
  EXPECT_EQ(Read("Software\\Test\\T", "v").second, "new");
}

// An unknown root name makes the import return kBaseKeyFailed.
TEST_F(RegistryXmlTest, ImportBelowUnknownRootFails) {
  EXPECT_EQ(ImportRegistryXml("HKLM", kBase, R"(<orvRegKey name="T"/>)"),
            ImportStatus::kBaseKeyFailed);
}

TEST_F(RegistryXmlTest, ExportThenImportIntoTheSameBaseNestsTheKey) {
  store::Key b = CreateKey("Software\\B");
  ASSERT_EQ(b.WriteValue("s", store::kString, "x&y\"z"), Status::kOk);
  ASSERT_EQ(b.WriteValue("n", store::kDword, Dword(7)), Status::kOk);
  CreateKey("Software\\B\\Sub");
  const std::string xml = ExportRegistryXml("HKEY_LOCAL_MACHINE", "Software", "B");
  // The exported root element is named B, so importing it below Software and B adds a nested
  // Software\B\B with the same values and subkey; & and the quote survive escaping and unescaping.
  ASSERT_EQ(ImportRegistryXml("HKEY_LOCAL_MACHINE", "Software", "B", xml), ImportStatus::kOk);
  EXPECT_EQ(Read("Software\\B\\B", "s").second, "x&y\"z");
  EXPECT_EQ(Read("Software\\B\\B", "n").second, Dword(7));
  EXPECT_TRUE(Exists("Software\\B\\B\\Sub"));
}

TEST_F(RegistryXmlTest, DeepNestingNeitherCrashesNorRecurses) {
  constexpr int kDepth = 10000;
  std::string xml;
  // 10 000 nested opening tags followed by as many closing tags.
  for (int i = 0; i < kDepth; ++i) xml += "<orvRegKey name=\"k\">";
  for (int i = 0; i < kDepth; ++i) xml += "</orvRegKey>";
  // The store refuses paths deeper than its limit; the import stops there.
  EXPECT_EQ(ImportRegistryXml("HKEY_LOCAL_MACHINE", kBase, xml), ImportStatus::kOk);
  // Only the first levels are checked, since the store sets its own depth limit.
  EXPECT_TRUE(Exists("Software\\Test\\k\\k\\k"));
  EXPECT_FALSE(ExportRegistryXml("HKEY_LOCAL_MACHINE", "Software", "Test").empty());
}

TEST_F(RegistryXmlTest, AHundredMegabyteDocumentIsHandled) {
  std::string xml = R"(<orvRegKey name="Big"><orvRegValue name="v" type="REG_SZ" value=")";
  // 100 × 1024 × 1024 = 104 857 600 bytes of x in one attribute value.
  xml.append(100U * 1024U * 1024U, 'x');
  xml += R"("/><orvRegValue name="after" type="REG_SZ" value="ok"/></orvRegKey>)";
  // The store refuses the oversized value; the import passes over it.
  EXPECT_EQ(ImportRegistryXml("HKEY_LOCAL_MACHINE", kBase, xml), ImportStatus::kOk);
  // v is missing, while after, which follows it, is still written.
  EXPECT_EQ(Read("Software\\Test\\Big", "v").first, 99U);
  EXPECT_EQ(Read("Software\\Test\\Big", "after").second, "ok");
}

}  // namespace
}  // namespace orv::core
