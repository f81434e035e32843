/*
 * Tests CRegMan against a temporary store held by the fixture, capturing shown messages through
 * the process-wide hook. Put, Get and Exists reach the store directly, so a test can prepare
 * values and inspect the stored type and bytes without going through the class under test. A
 * parameterised table covers how a write picks or keeps the stored type. The single tests cover
 * caching, names that ignore case, key and root changes, deletion, counts, access levels and when
 * messages appear.
 */
#include "orv/support/reg_man.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orv/store/store.h"
#include "orv/testsupport/temp_store.h"
#include "test_env.h"

namespace orv::support {
namespace {

using namespace std::string_literals;

using testing::Dword;

// Raw form of a stored value as read back from the store. Defaulted equality compares both type
// and bytes, so the table can state exact terminators.
struct Stored {
  std::uint32_t type = 0;
  std::string data;
  friend bool operator==(const Stored&, const Stored&) = default;
};

// Printed with its byte count so that a difference in NUL terminators shows in a failing
// assertion.
std::ostream& operator<<(std::ostream& os, const Stored& s) {
  return os << "type " << s.type << " data \"" << s.data << "\" (" << s.data.size() << " bytes)";
}

class RegManTest : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "Software\\Orv\\Test";

  // Records "title: message" for each shown error in place of the stderr output.
  void SetUp() override {
    SetMessageHook([this](std::string_view title, std::string_view message) {
      messages_.push_back(std::string(title) + ": " + std::string(message));
    });
  }
  // The hook captures this fixture and is process-wide, so it must be removed before the fixture
  // goes away.
  void TearDown() override { SetMessageHook(nullptr); }

  // Creates the path if needed and writes one value. An ASSERT inside a void helper ends only the
  // helper, not the calling test.
  static void Put(std::string_view path, std::string_view name, std::uint32_t type,
                  std::string_view data, store::Root root = store::Root::kCurrentUser) {
    store::Key key;
    ASSERT_EQ(store::Create(root, path, store::Access::kFull, &key), store::Status::kOk);
    ASSERT_EQ(key.WriteValue(name, type, data), store::Status::kOk);
  }
  // Returns nullopt when either the key or the value cannot be read, so a missing value and a
  // missing key compare the same.
  static std::optional<Stored> Get(std::string_view path, std::string_view name,
                                   store::Root root = store::Root::kCurrentUser) {
    store::Key key;
    if (store::Open(root, path, store::Access::kRead, &key) != store::Status::kOk) {
      return std::nullopt;
    }
    Stored s;
    if (key.ReadValue(name, store::kMaxValueDataBytes, &s.type, &s.data) != store::Status::kOk) {
      return std::nullopt;
    }
    return s;
  }
  static bool Exists(std::string_view path, store::Root root = store::Root::kCurrentUser) {
    store::Key key;
    return store::Open(root, path, store::Access::kRead, &key) == store::Status::kOk;
  }

  // A fixture member, so each test gets its own instance.
  testsupport::TempStore store_;
  std::vector<std::string> messages_;
};

// The first key() call only stores the path. The read then opens the key through Create, making
// it, and finds nothing, with no message recorded under default options.
TEST_F(RegManTest, ReadingAMissingKeyCreatesIt) {
  CRegMan reg;
  reg.key(kKey);
  EXPECT_FALSE(Exists(kKey));  // setting the key the first time opens nothing
  EXPECT_TRUE(reg.Value("Missing").is_empty());
  EXPECT_TRUE(Exists(kKey));
  EXPECT_EQ(reg.ValueCount(), 0U);
  EXPECT_TRUE(messages_.empty());
}

// One write scenario: the value stored under value_name before the call, the Variant written and
// the options, the expected result and the stored form afterwards.
struct WriteCase {
  const char* label;
  std::optional<Stored> existing;  // the value "V" before the write
  const char* value_name;
  Variant value;
  std::uint32_t options;
  const char* temp;  // TEMP in the environment, or null
  WriteResult result;
  std::optional<Stored> after;  // the value afterwards
  const char* message;          // shown, or null
};

class RegManWriteTest : public RegManTest, public ::testing::WithParamInterface<WriteCase> {};

// Sets TEMP from the case for the test's duration and prepares any prior value. It then writes
// through a new object whose options are set before its key.
TEST_P(RegManWriteTest, StoresTheRightForm) {
  const auto& c = GetParam();
  testing::ScopedEnv env(testing::ScopedEnv::Vars{{"TEMP", c.temp}});
  if (c.existing) Put(kKey, c.value_name, c.existing->type, c.existing->data);
  CRegMan reg;
  reg.Options(c.options);
  reg.key(kKey);
  EXPECT_EQ(reg.Value(c.value_name, c.value), c.result);
  EXPECT_EQ(Get(kKey, c.value_name), c.after);
  // When a message is expected it must be the only one, prefixed with the hook's title.
  if (c.message != nullptr) {
    EXPECT_EQ(messages_, std::vector<std::string>{"Registry Error: "s + c.message});
  } else {
    EXPECT_TRUE(messages_.empty());
  }
}

// Shared prior values: a DWORD of 1, and a binary blob whose type the write refuses to overwrite.
const Stored kDword1{store::kDword, Dword(1)};
const Stored kBinary{store::kBinary, "\x01\x02"s};

// Each case is named by its label, which must therefore be a unique, valid test name. Worked
// forms: Int16AsDword stores -2 sign-extended as 0xFFFFFFFE; ArrayOfTwo stores "a\0b\0\0" and
// EmptyArray two NULs. The TEMP cases show that a %TEMP% reference becomes an expand-string only
// while TEMP is set, and a single percent sign stays plain. Text over a multi-string is written as
// a plain string, and the unnamed value turns 5 into text but refuses an array.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegManWriteTest,
    ::testing::Values(
        WriteCase{"NumberAsDword", std::nullopt, "V", Variant(5), 0, nullptr, WriteResult::kWritten,
                  Stored{store::kDword, Dword(5)}, nullptr},
        WriteCase{"Int16AsDword", std::nullopt, "V", Variant(std::int16_t{-2}), 0, nullptr,
                  WriteResult::kWritten, Stored{store::kDword, Dword(0xFFFFFFFE)}, nullptr},
        WriteCase{"NumberAsTextWithOption1", std::nullopt, "V", Variant(5), 1, nullptr,
                  WriteResult::kWritten, Stored{store::kString, "5\0"s}, nullptr},
        WriteCase{"NumericTextOverDword", kDword1, "V", Variant("8700"), 0, nullptr,
                  WriteResult::kWritten, Stored{store::kDword, Dword(8700)}, nullptr},
        WriteCase{"NumericTextOverDwordWithOption1", kDword1, "V", Variant("8700"), 1, nullptr,
                  WriteResult::kWritten, Stored{store::kString, "8700\0"s}, nullptr},
        WriteCase{"WordOverDwordKeepsOld", kDword1, "V", Variant("abc"), 8, nullptr,
                  WriteResult::kTypeMismatch, kDword1, nullptr},
        WriteCase{"ArrayOverDwordKeepsOld", kDword1, "V", Variant::Texts({"1"}), 0, nullptr,
                  WriteResult::kTypeMismatch, kDword1, nullptr},
        WriteCase{"NumberOverString", Stored{store::kString, "x\0"s}, "V", Variant(5), 0, nullptr,
                  WriteResult::kWritten, Stored{store::kString, "5\0"s}, nullptr},
        WriteCase{"ArrayOverStringKeepsOld", Stored{store::kString, "x\0"s}, "V",
                  Variant::Texts({"a"}), 0, nullptr, WriteResult::kTypeMismatch,
                  Stored{store::kString, "x\0"s}, nullptr},
        WriteCase{"PlainTextOverExpandString", Stored{store::kExpandString, "%X%\0"s}, "V",
                  Variant("plain"), 0, nullptr, WriteResult::kWritten,
                  Stored{store::kString, "plain\0"s}, nullptr},
        WriteCase{"BinaryLeftAloneWithMessage", kBinary, "V", Variant("x"), 8, nullptr,
                  WriteResult::kUnsupportedType, kBinary,
                  "Existing value has unsupported data type and will not be overwritten"},
        WriteCase{"BinaryLeftAloneSilently", kBinary, "V", Variant("x"), 0, nullptr,
                  WriteResult::kUnsupportedType, kBinary, nullptr},
        WriteCase{"TextOverMultiString", Stored{store::kMultiString, "a\0\0"s}, "V", Variant("t"),
                  0, nullptr, WriteResult::kWritten, Stored{store::kString, "t\0"s}, nullptr},
        WriteCase{"ArrayOfTwo", std::nullopt, "V", Variant::Texts({"a", "b"}), 0, nullptr,
                  WriteResult::kWritten, Stored{store::kMultiString, "a\0b\0\0"s}, nullptr},
        WriteCase{"EmptyArray", std::nullopt, "V", Variant(VariantArray{}), 0, nullptr,
                  WriteResult::kWritten, Stored{store::kMultiString, "\0\0"s}, nullptr},
        WriteCase{"MixedArray", std::nullopt, "V", Variant(VariantArray{Variant(1), Variant("x")}),
                  0, nullptr, WriteResult::kWritten, Stored{store::kMultiString, "1\0x\0\0"s},
                  nullptr},
        WriteCase{"TempReferenceWithVariable", std::nullopt, "V", Variant("%TEMP%\\file.txt"), 0,
                  "/tmp", WriteResult::kWritten,
                  Stored{store::kExpandString, "%TEMP%\\file.txt\0"s}, nullptr},
        WriteCase{"TempReferenceIgnoringCase", std::nullopt, "V", Variant("%temp%\\f"), 0, "/tmp",
                  WriteResult::kWritten, Stored{store::kExpandString, "%temp%\\f\0"s}, nullptr},
        WriteCase{"TempReferenceWithoutVariable", std::nullopt, "V", Variant("%TEMP%\\file.txt"), 0,
                  nullptr, WriteResult::kWritten, Stored{store::kString, "%TEMP%\\file.txt\0"s},
                  nullptr},
        WriteCase{"SinglePercent", std::nullopt, "V", Variant("%TEMP"), 0, "/tmp",
                  WriteResult::kWritten, Stored{store::kString, "%TEMP\0"s}, nullptr},
        WriteCase{"EmptyValueIgnored", std::nullopt, "V", Variant(), 8, nullptr,
                  WriteResult::kIgnored, std::nullopt, nullptr},
        WriteCase{"EmptyTextIsWritten", std::nullopt, "V", Variant(""), 0, nullptr,
                  WriteResult::kWritten, Stored{store::kString, "\0"s}, nullptr},
        WriteCase{"OtherScalarAsText", std::nullopt, "V", Variant(1.5), 0, nullptr,
                  WriteResult::kWritten, Stored{store::kString, "1.5\0"s}, nullptr},
        WriteCase{"BooleanAsText", std::nullopt, "V", Variant(true), 1, nullptr,
                  WriteResult::kWritten, Stored{store::kString, "True\0"s}, nullptr},
        WriteCase{"DefaultValueIsText", std::nullopt, "", Variant(5), 0, nullptr,
                  WriteResult::kWritten, Stored{store::kString, "5\0"s}, nullptr},
        WriteCase{"DefaultValueRefusesArray", std::nullopt, "", Variant::Texts({"a"}), 0, nullptr,
                  WriteResult::kTypeMismatch, std::nullopt, nullptr}),
    [](const auto& p) { return std::string(p.param.label); });

// The write clears the cache, so the next read reloads with freshly queried lengths and gets the
// 5000-character value back whole rather than cut to the earlier maximum.
TEST_F(RegManTest, ReadBackAtOnceAlsoWhenLonger) {
  Put(kKey, "Short", store::kString, "x\0"s);
  CRegMan reg;
  reg.key(kKey);
  EXPECT_EQ(reg.Value("Short"), Variant("x"));
  const std::string longer(5000, 'L');
  EXPECT_EQ(reg.Value("Long", Variant(longer)), WriteResult::kWritten);
  EXPECT_EQ(reg.Value("Long"), Variant(longer));
  EXPECT_EQ(reg.Value("Short"), Variant("x"));
}

// One key holds every stored type. A reader with default options and one with the array and
// expansion options show each conversion.
TEST_F(RegManTest, ReadConversions) {
  testing::ScopedEnv env(testing::ScopedEnv::Vars{{"ORV_REG_DIR", "/srv/data"}});
  Put(kKey, "Multi", store::kMultiString, "a\0b\0\0"s);
  Put(kKey, "EmptyMulti", store::kMultiString, "\0\0"s);
  Put(kKey, "Expand", store::kExpandString, "%ORV_REG_DIR%/x\0"s);
  Put(kKey, "Number", store::kDword, Dword(0xFFFFFFFF));
  Put(kKey, "Blob", store::kBinary, "\x01"s);
  Put(kKey, "Cut", store::kString, "before\0after"s);
  Put(kKey, "Bare", store::kString, "no terminator"s);

  CRegMan plain;
  plain.key(kKey);
  // Without the array option the multi-string keeps its inner NUL and loses only the double
  // terminator.
  EXPECT_EQ(plain.Value("Multi"), Variant("a\0b"s));
  EXPECT_EQ(plain.Value("EmptyMulti"), Variant(""));
  EXPECT_EQ(plain.Value("Expand"), Variant("%ORV_REG_DIR%/x"));
  // The DWORD bytes FF FF FF FF read as signed -1.
  EXPECT_EQ(plain.Value("Number"), Variant(-1));
  EXPECT_EQ(plain.Value("Blob"), Variant("(unsupported data format)"));
  // String reads stop at the first NUL, and a string with no terminator is read whole.
  EXPECT_EQ(plain.Value("Cut"), Variant("before"));
  EXPECT_EQ(plain.Value("Bare"), Variant("no terminator"));

  CRegMan options;
  options.Options(kOptionMultiAsArray | kOptionExpandStrings);
  options.key(kKey);
  EXPECT_EQ(options.Value("Multi"), Variant::Texts({"a", "b"}));
  // An empty multi-string becomes an empty array, not an array holding one empty item.
  EXPECT_EQ(options.Value("EmptyMulti"), Variant(VariantArray{}));
  EXPECT_EQ(options.Value("Expand"), Variant("/srv/data/x"));
}

TEST_F(RegManTest, NamesIgnoreCase) {
  Put(kKey, "PingTTL", store::kDword, Dword(64));
  CRegMan reg;
  reg.key(kKey);
  EXPECT_EQ(reg.Value("pingttl"), Variant(64));
  EXPECT_EQ(reg.Value("PingTTL"), Variant(64));
  // A write under another spelling replaces the same value.
  EXPECT_EQ(reg.Value("PINGTTL", Variant("65")), WriteResult::kWritten);
  // The text "65" was converted to the stored DWORD type, and the value is still found under its
  // first spelling.
  EXPECT_EQ(Get(kKey, "PingTTL"), (Stored{store::kDword, Dword(65)}));
}

// A reader whose cache holds values does not see another writer's change; only a new object does.
TEST_F(RegManTest, CacheIsNotRefreshedWhileFilled) {
  Put(kKey, "V", store::kString, "old\0"s);
  CRegMan reader;
  reader.key(kKey);
  EXPECT_EQ(reader.Value("V"), Variant("old"));
  Put(kKey, "V", store::kString, "new\0"s);
  EXPECT_EQ(reader.Value("V"), Variant("old"));
  CRegMan fresh;
  fresh.key(kKey);
  EXPECT_EQ(fresh.Value("V"), Variant("new"));
}

TEST_F(RegManTest, KeyChanges) {
  Put("A\\B", "V", store::kString, "b\0"s);
  CRegMan reg;
  reg.key("A\\B");
  EXPECT_EQ(reg.Value("V"), Variant("b"));
  reg.key("");      // ignored
  reg.key("a\\b");  // same key: cache kept
  // The path keeps its first spelling after a call with the same key in another case.
  EXPECT_EQ(reg.key(), "A\\B");
  Put("A\\B", "V", store::kString, "changed\0"s);
  // The outside change is not seen, which shows the cache survived the same-key call.
  EXPECT_EQ(reg.Value("V"), Variant("b"));
  reg.key("A\\C");  // another key: opened and created at once
  EXPECT_TRUE(Exists("A\\C"));
  EXPECT_TRUE(reg.Value("V").is_empty());
}

TEST_F(RegManTest, RootChanges) {
  CRegMan reg;
  // A value outside the three accepted roots falls back to current user.
  reg.Root(0x80000003U);
  EXPECT_EQ(reg.Root(), kHkeyCurrentUser);
  reg.key(kKey);
  EXPECT_EQ(reg.Value("V", Variant("user")), WriteResult::kWritten);
  EXPECT_EQ(Get(kKey, "V"), (Stored{store::kString, "user\0"s}));

  reg.Root(kHkeyLocalMachine);  // reopens under the new root at once
  EXPECT_TRUE(Exists(kKey, store::Root::kLocalMachine));
  // The reopen dropped the cache, so this reads the new root's key, which is empty.
  EXPECT_TRUE(reg.Value("V").is_empty());
  EXPECT_EQ(reg.Value("V", Variant("machine")), WriteResult::kWritten);
  EXPECT_EQ(Get(kKey, "V", store::Root::kLocalMachine), (Stored{store::kString, "machine\0"s}));
  // The value under the first root is untouched by the write under the second.
  EXPECT_EQ(Get(kKey, "V"), (Stored{store::kString, "user\0"s}));

  reg.Root(kHkeyClassesRoot);
  EXPECT_EQ(reg.Root(), kHkeyClassesRoot);
  // Zero is not an accepted root either, so it falls back the same way.
  reg.Root(0);
  EXPECT_EQ(reg.Root(), kHkeyCurrentUser);
}

TEST_F(RegManTest, OptionsOutOfRangeAreIgnored) {
  CRegMan reg;
  reg.Options(2);
  // 16 is above the accepted range, so the earlier 2 stays.
  reg.Options(16);
  EXPECT_EQ(reg.Options(), 2U);
  reg.Options(15);
  EXPECT_EQ(reg.Options(), 15U);
}

TEST_F(RegManTest, DeleteKey) {
  Put("Solo", "V", store::kString, "x\0"s);
  CRegMan solo;
  solo.key("Solo");
  // "Solo" has no backslash, so there is no parent to delete it from.
  EXPECT_FALSE(solo.DeleteKey());
  EXPECT_TRUE(Exists("Solo"));

  CRegMan trailing;
  trailing.key("Solo\\");
  // A trailing backslash leaves an empty child name, which is also refused.
  EXPECT_FALSE(trailing.DeleteKey());
  EXPECT_TRUE(Exists("Solo"));

  Put("One\\Two\\Three\\Four", "V", store::kString, "x\0"s);
  Put("One\\Two\\Three", "W", store::kString, "x\0"s);
  CRegMan reg;
  reg.key("One\\Two\\Three");
  EXPECT_TRUE(reg.DeleteKey());
  EXPECT_EQ(reg.key(), "One\\Two");
  EXPECT_FALSE(Exists("One\\Two\\Three"));
  EXPECT_TRUE(Exists("One\\Two"));
  // The object now refers to "One\\Two", whose only subkey was deleted.
  EXPECT_EQ(reg.KeyCount(), 0U);

  // The object now refers to the parent, also when the delete fails.
  reg.key("One\\Two\\Gone");
  // On an object that already has a key, setting another path opens and creates that key at once.
  ASSERT_TRUE(Exists("One\\Two\\Gone"));
  CRegMan other;
  other.key("One\\Two\\Gone");
  EXPECT_TRUE(other.DeleteKey());
  // The delete fails because the other object already removed "Gone", yet the path is still cut
  // back to the parent.
  EXPECT_FALSE(reg.DeleteKey());
  EXPECT_EQ(reg.key(), "One\\Two");
}

TEST_F(RegManTest, AllKeysKeepsTheKey) {
  Put(kKey, "V", store::kString, "x\0"s);
  // Each subkey is made by writing an empty-named value under it.
  for (const char* sub : {"b", "A", "c"})
    Put(std::string(kKey) + "\\" + sub, "", store::kString, "");
  CRegMan reg;
  reg.key(kKey);
  // Names come in the store's enumeration order, which here differs from creation order.
  EXPECT_EQ(reg.AllKeys(), (std::vector<std::string>{"A", "b", "c"}));
  // Enumerating subkeys does not move the object off its key or disturb its values.
  EXPECT_EQ(reg.key(), kKey);
  EXPECT_EQ(reg.Value("V"), Variant("x"));
  EXPECT_EQ(reg.KeyCount(), 3U);

  CRegMan leaf;
  leaf.key(std::string(kKey) + "\\A");
  // A key without subkeys gives an empty list.
  EXPECT_TRUE(leaf.AllKeys().empty());
}

TEST_F(RegManTest, AllValuesCountsAndDelete) {
  Put(kKey, "Zeta", store::kString, "z\0"s);
  Put(kKey, "Alpha", store::kDword, Dword(3));
  CRegMan reg;
  reg.key(kKey);
  EXPECT_EQ(reg.ValueCount(), 2U);
  // Rows in the store's value order: the order of first writing.
  EXPECT_EQ(reg.AllValues(),
            (std::vector<NamedValue>{{"Zeta", Variant("z")}, {"Alpha", Variant(3)}}));
  // Deletion ignores case too; the second attempt fails because the value is already gone.
  EXPECT_TRUE(reg.DeleteValue("zeta"));
  EXPECT_FALSE(reg.DeleteValue("zeta"));
  EXPECT_EQ(reg.ValueCount(), 1U);
  EXPECT_EQ(reg.AllValues(), (std::vector<NamedValue>{{"Alpha", Variant(3)}}));
  // Answered from the cache that AllValues reloaded after the delete, which no longer holds the
  // value.
  EXPECT_TRUE(reg.Value("Zeta").is_empty());

  CRegMan empty;
  empty.key("Software\\Orv\\Empty");
  // A newly created key with no values gives an empty list.
  EXPECT_TRUE(empty.AllValues().empty());
}

TEST_F(RegManTest, CountsSeeOtherWriters) {
  CRegMan reg;
  reg.key(kKey);
  EXPECT_EQ(reg.ValueCount(), 0U);
  Put(kKey, "Later", store::kString, "x\0"s);
  Put(std::string(kKey) + "\\Sub", "", store::kString, "");
  // The count of 0 came before any load, so this read fills the cache and sees the value written
  // since. AllKeys queries the subkey count again.
  EXPECT_EQ(reg.Value("Later"), Variant("x"));
  EXPECT_EQ(reg.AllKeys(), std::vector<std::string>{"Sub"});
}

TEST_F(RegManTest, AccessLevels) {
  CRegMan reg;
  // Before any operation, read access is requested but nothing is open.
  EXPECT_EQ(reg.RequestedAccess(), kKeyRead);
  EXPECT_EQ(reg.OpenAccess(), 0U);
  reg.key(kKey);
  reg.Value("V");
  EXPECT_EQ(reg.OpenAccess(), kKeyRead);
  reg.Value("V", Variant("x"));
  EXPECT_EQ(reg.RequestedAccess(), kKeyReadWrite);
  // The write closed the read handle and reopened the key read-write.
  EXPECT_EQ(reg.OpenAccess(), kKeyReadWrite);
  reg.Value("V");  // the cache was emptied by the write: a reload asks for read access
  EXPECT_EQ(reg.OpenAccess(), kKeyRead);
  reg.Value("V", Variant("y"));
  reg.ValueCount();  // asks for nothing of its own
  EXPECT_EQ(reg.RequestedAccess(), kKeyReadWrite);
  reg.DeleteValue("V");
  // Deletion asks for all access, which closes the read-write handle and reopens.
  EXPECT_EQ(reg.OpenAccess(), kKeyAllAccess);
}

TEST_F(RegManTest, FailureMessagesOnlyWithOption8) {
  CRegMan silent;
  EXPECT_TRUE(silent.Value("V").is_empty());
  // Without a key name the write fails as a store failure, and default options show nothing.
  EXPECT_EQ(silent.Value("V", Variant("x")), WriteResult::kStoreFailure);
  EXPECT_TRUE(messages_.empty());

  CRegMan loud;
  loud.Options(kOptionShowErrors);
  // The read and DeleteKey each report the missing name once.
  EXPECT_TRUE(loud.Value("V").is_empty());
  EXPECT_FALSE(loud.DeleteKey());
  EXPECT_EQ(messages_, (std::vector<std::string>{"Registry Error: No Key name specified!",
                                                 "Registry Error: No Key name specified!"}));
  messages_.clear();
  loud.key(std::string(300, 'k'));  // longer than a key name may be
  // The overlong path cannot be opened, so the write fails. Only the first recorded message, the
  // open failure, is checked.
  EXPECT_EQ(loud.Value("V", Variant("x")), WriteResult::kStoreFailure);
  EXPECT_EQ(loud.ValueCount(), 0U);
  EXPECT_EQ(messages_.front(), "Registry Error: Could not open Registry Key!");
}

}  // namespace
}  // namespace orv::support
