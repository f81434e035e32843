/*
 * Checks value_types against fixed cases: the name table round trip and the XML naming cut-off,
 * little-endian DWORD packing, the text each reader gets for the same stored bytes, XML import
 * through Atol, and command-line parsing followed by showing the parsed data again. Table-driven
 * tests report a failing row through SCOPED_TRACE or through the streamed type and text.
 */
#include "orv/core/value_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv/store/store.h"

namespace orv::core {
namespace {

using namespace std::string_literals;

TEST(ValueTypeNames, NamesAndCodes) {
  // Every code in the table maps to a name that maps back to the same code.
  for (std::uint32_t code = 0; code < kValueTypeNames.size(); ++code) {
    EXPECT_EQ(ValueTypeCode(ValueTypeName(code)), code);
  }
  EXPECT_EQ(ValueTypeName(store::kMultiString), "REG_MULTI_SZ");
  EXPECT_EQ(ValueTypeName(10), "REG_RESOURCE_REQUIREMENTS_LIST");
  // Code 11 lies past the table, so the default naming gives UNKNOWN.
  EXPECT_EQ(ValueTypeName(11), "UNKNOWN");
  // The dialect's export names codes up to 8 only; its import reads all 11.
  EXPECT_EQ(ValueTypeName(8, TypeNaming::kRegistryXml), "REG_RESOURCE_LIST");
  EXPECT_EQ(ValueTypeName(9, TypeNaming::kRegistryXml), "UNKNOWN");
  EXPECT_EQ(ValueTypeName(0xFFFFFFFFU, TypeNaming::kRegistryXml), "UNKNOWN");
  // Lookup is exact and case-sensitive, and UNKNOWN is not itself a type name.
  EXPECT_FALSE(ValueTypeCode("reg_sz"));
  EXPECT_FALSE(ValueTypeCode("REG_SZ "));
  EXPECT_FALSE(ValueTypeCode("UNKNOWN"));
}

TEST(ValueTypeNumbers, LittleEndianPaddedAndCut) {
  EXPECT_EQ(DwordOf(""), 0U);
  // One byte is padded with zeros and five bytes are cut to four, both read little-endian.
  EXPECT_EQ(DwordOf("\x01"), 1U);
  EXPECT_EQ(DwordOf("\x01\x02\x03\x04\x05"), 0x04030201U);
  EXPECT_EQ(DwordData(0x04030201U), "\x01\x02\x03\x04");
  // The s suffix keeps the embedded NULs; a plain literal would compare as an empty string.
  EXPECT_EQ(DwordData(0), "\0\0\0\0"s);
}

// One row per stored value; the columns are the three readers' texts.
TEST(ValueText, EachFormKeepsItsReader) {
  struct Case {
    std::uint32_t type;
    std::string data;
    std::string xml;
    std::string portal;
    std::string command_line;
  };
  // Rows cover short and empty DWORD data, where the command line shows hex but the other readers
  // pad. They also cover kNone and the unknown code 42, which only the command line shows, as hex.
  const Case cases[] = {
      {store::kString, "ab\0cd"s, "ab", "ab", "ab"},
      {store::kExpandString, "%x%\0"s, "%x%", "%x%", "%x%"},
      {store::kLink, "to\0"s, "ORV NOT IMPLEMENTED", "to", "to"},
      {store::kDword, "\xff\xff\xff\xff", "-1", "-1", "0xffffffff (4294967295)"},
      {store::kDword, "\x2a", "42", "42", "2a"},
      {store::kDword, "", "0", "0", ""},
      {store::kDwordBigEndian, "\0\0\0\x01"s, "ORV NOT IMPLEMENTED", "1", "0x00000001 (1)"},
      {store::kMultiString, "a\0b\0\0"s, "a|b|", "a|b|", "a\\0b"},
      {store::kMultiString, "", "", "", ""},
      {store::kBinary, "\x01\xab", "ORV NOT IMPLEMENTED", "01ab", "01ab"},
      {store::kNone, "x", "", "", "78"},
      {store::kResourceList, "\x01", "ORV NOT IMPLEMENTED", "", "01"},
      {42, "\x10", "", "", "10"},
  };
  for (const Case& c : cases) {
    // The type name and data size tell the DWORD rows apart.
    SCOPED_TRACE(std::string(ValueTypeName(c.type)) + " " + std::to_string(c.data.size()));
    EXPECT_EQ(ValueText(c.type, c.data, ValueTextForm::kRegistryXml), c.xml);
    EXPECT_EQ(ValueText(c.type, c.data, ValueTextForm::kPortal), c.portal);
    EXPECT_EQ(ValueText(c.type, c.data, ValueTextForm::kCommandLine), c.command_line);
  }
}

TEST(ValueText, RegistryXmlImport) {
  struct Case {
    std::uint32_t type;
    std::string text;
    std::string data;
  };
  // Import keeps string text without a terminator, reads DWORDs by C atol rules, and yields empty
  // data for every other type.
  const Case cases[] = {
      {store::kString, "a b", "a b"},  // no terminator
      {store::kDword, "42", "\x2a\0\0\0"s},
      {store::kDword, "  -1x", "\xff\xff\xff\xff"},
      {store::kDword, "4294967295", "\xff\xff\xff\xff"},
      // Stops growing past 18 digits; the low 32 bits of 999999999999999999.
      {store::kDword, "99999999999999999999999", "\xff\xff\x63\xa7"},
      {store::kDword, "junk", "\0\0\0\0"s},
      {store::kExpandString, "kept?", ""},
      {store::kMultiString, "a|b", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegistryXmlValueData(c.type, c.text), c.data) << c.type << " " << c.text;
  }
}

TEST(ValueText, CommandLineParseAndShow) {
  struct Case {
    const char* type;
    std::vector<std::string_view> text;
    std::string data;  // empty with ok=false
    std::string shown;
    bool ok = true;
  };
  // Each row parses text into data and then shows that data in command-line form, so parsing and
  // display are checked as a round trip.
  const Case cases[] = {
      {"REG_SZ", {"abc"}, std::string("abc\0", 4), "abc"},
      {"REG_SZ", {""}, std::string("\0", 1), ""},
      {"REG_EXPAND_SZ", {"%HOME%/x"}, std::string("%HOME%/x\0", 9), "%HOME%/x"},
      {"REG_DWORD", {"42"}, std::string("\x2a\0\0\0", 4), "0x0000002a (42)"},
      {"REG_DWORD", {"0x10"}, std::string("\x10\0\0\0", 4), "0x00000010 (16)"},
      {"REG_DWORD", {"-1"}, "\xff\xff\xff\xff", "0xffffffff (4294967295)"},
      {"REG_DWORD_BIG_ENDIAN", {"1"}, std::string("\0\0\0\1", 4), "0x00000001 (1)"},
      {"REG_DWORD", {"4294967296"}, "", "", false},
      {"REG_DWORD", {"12abc"}, "", "", false},
      {"REG_MULTI_SZ", {"a", "bc"}, std::string("a\0bc\0\0", 6), "a\\0bc"},
      {"REG_MULTI_SZ", {}, std::string("\0", 1), ""},
      {"REG_BINARY", {"de ad:BE,ef"}, "\xde\xad\xbe\xef", "deadbeef"},
      {"REG_BINARY", {""}, "", ""},
      {"REG_BINARY", {"abc"}, "", "", false},
      {"REG_NONE", {"zz"}, "", "", false},
  };
  for (const Case& c : cases) {
    // Types are given by name, so each name must resolve through ValueTypeCode.
    const auto type = ValueTypeCode(c.type);
    ASSERT_TRUE(type) << c.type;
    std::string data;
    std::string error;
    ASSERT_EQ(ParseCommandLineValue(*type, c.text, &data, &error), c.ok) << c.type << " " << error;
    // On failure only a non-empty message is required; data is not compared.
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(data, c.data) << c.type;
    EXPECT_EQ(ValueText(*type, data, ValueTextForm::kCommandLine), c.shown) << c.type;
  }
}

}  // namespace
}  // namespace orv::core
