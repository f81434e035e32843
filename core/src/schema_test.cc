/*
 * Tests the schema rules on their own and against a TempStore. The cases cover the effective group
 * choice, the terminal key and path component checks, OS names, text and number round trips with
 * capacity limits, model names read from managed model keys, and the rewrite of an invalid portal
 * group.
 */
#include "orv/core/schema.h"

#include <gtest/gtest.h>

#include "orv/testsupport/temp_store.h"

namespace orv::core::schema {
namespace {

TEST(SchemaRules, EffectiveGroupOfATerminal) {
  const std::vector<std::string> groups = {"Sales", "Lab"};
  struct Case {
    const char* label;
    std::optional<std::string> portal, configuration;
    const char* group;
    bool rewrite;
  };
  // With the groups Sales and Lab, a portal group beats the configuration group. An empty or
  // unknown portal group gives UNASSIGNED with a rewrite, even when a valid configuration group
  // exists, and names are compared with their case.
  const Case cases[] = {
      {"portal group wins", "Lab", "Sales", "Lab", false},
      {"configuration group when portal absent", std::nullopt, "Sales", "Sales", false},
      {"deleted group", "Gone", "Sales", "UNASSIGNED", true},
      {"empty name", "", "Sales", "UNASSIGNED", true},
      {"neither", std::nullopt, std::nullopt, "UNASSIGNED", true},
      {"case matters", "sales", std::nullopt, "UNASSIGNED", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto result = EffectiveGroupOf(c.portal, c.configuration, groups);
    EXPECT_EQ(result.group, c.group);
    EXPECT_EQ(result.rewrite, c.rewrite);
  }
}

TEST(SchemaRules, NamesAndPathComponents) {
  EXPECT_TRUE(IsTerminalKey("0080641A2B3C"));
  // Lower-case hex and an 11-digit name both fail.
  EXPECT_FALSE(IsTerminalKey("0080641a2b3c"));
  EXPECT_FALSE(IsTerminalKey("0080641A2B3"));
  EXPECT_TRUE(IsSafePathComponent("KX-41"));
  for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(IsSafePathComponent(bad)) << bad;
  EXPECT_FALSE(IsSafePathComponent(std::string_view("a\0b", 3)));
  EXPECT_EQ(OsName(2000), "Linux");
  EXPECT_EQ(OsName(1001), "Windows CE.NET");
  EXPECT_FALSE(OsName(5000).has_value());
}

class SchemaStoreTest : public ::testing::Test {
 protected:
  // Creates subpath below the management key with full access, failing the test if that does not
  // succeed.
  store::Key Make(std::string_view subpath) {
    store::Key key;
    EXPECT_EQ(CreateManagement(subpath, store::Access::kFull, &key), store::Status::kOk);
    return key;
  }
  testsupport::TempStore store_;
};

TEST_F(SchemaStoreTest, ReadTextTreatsWhatDoesNotFitAsMissing) {
  store::Key key = Make("X");
  // Stored with its NUL, this is 32 bytes and reads back whole, while raw32 has no NUL and fills
  // the capacity, so it reads as missing.
  ASSERT_EQ(WriteText(key, "t31", std::string(31, 'a')), store::Status::kOk);  // with NUL: 32
  ASSERT_EQ(key.WriteValue("raw32", store::kString, std::string(32, 'b')), store::Status::kOk);
  ASSERT_EQ(key.WriteValue("raw31", store::kString, std::string(31, 'c')), store::Status::kOk);
  EXPECT_EQ(ReadText(key, "t31", kNameCapacity), std::string(31, 'a'));
  EXPECT_EQ(ReadText(key, "raw31", kNameCapacity), std::string(31, 'c'));
  EXPECT_FALSE(ReadText(key, "raw32", kNameCapacity).has_value());
  EXPECT_FALSE(ReadText(key, "missing", kNameCapacity).has_value());
  ASSERT_EQ(WriteNumber(key, "n", -7), store::Status::kOk);
  // -7 travels as a signed number through the four-byte DWORD.
  EXPECT_EQ(ReadNumber(key, "n", 8), -7);
}

TEST_F(SchemaStoreTest, ModelNameOfATypeCodeComesFromManagedModels) {
  for (const auto& m : kModelsInUse) {
    // Each key from kModelsInUse gets its type code as its Model number; code 4 matches none of
    // them and maps to UNKNOWN.
    store::Key key = Make(std::string(kManagedModels) + "\\" + std::string(m.key));
    ASSERT_EQ(WriteNumber(key, kModel, m.type_code), store::Status::kOk);
  }
  EXPECT_EQ(ModelNameOfTypeCode(10), "KX-41");
  EXPECT_EQ(ModelNameOfTypeCode(200), "KX-42");
  EXPECT_EQ(ModelNameOfTypeCode(4), "UNKNOWN");
}

TEST_F(SchemaStoreTest, ResolveRewritesAnInvalidPortalGroup) {
  Make(std::string(kManagedGroups) + "\\KX-41\\Sales");
  Make(std::string(kManagedGroups) + "\\PC\\Sales");
  Make(std::string(kManagedGroups) + "\\PC\\Lab");
  // Sales appears under both KX-41 and PC, yet it is listed once.
  const auto groups = CollectGroupNames();
  EXPECT_EQ(groups, (std::vector<std::string>{"Sales", "Lab"}));

  store::Key deleted = Make(std::string(kManagedTerminals) + "\\0080641A2B3C");
  WriteText(deleted, kPortalGroup, "Gone");
  // The deleted group Gone is replaced, and the rewrite is still visible in the store afterwards.
  EXPECT_EQ(ResolveEffectiveGroup(deleted, groups).group, "UNASSIGNED");
  EXPECT_EQ(ReadText(deleted, kPortalGroup, kTextCapacity), "UNASSIGNED");

  store::Key configured = Make(std::string(kManagedTerminals) + "\\0080641A2B3D");
  WriteText(configured, kConfigurationGroup, "Lab");
  EXPECT_EQ(ResolveEffectiveGroup(configured, groups).group, "Lab");
  // A valid configuration group leaves the portal group unwritten.
  EXPECT_FALSE(ReadText(configured, kPortalGroup, kTextCapacity).has_value());
}

}  // namespace
}  // namespace orv::core::schema
