/*
 * Table-driven tests for the name checks. Each key-path case gives a key, a scope, and either the
 * path expected back or nullptr for a refusal. Separate tests cover NUL bytes in key paths, group
 * references and terminal keys.
 */
#include "orv/portal/names.h"

#include <gtest/gtest.h>

namespace orv::portal {
namespace {

struct KeyCase {
  const char* key;
  KeyScope scope;
  const char* path;  // nullptr: refused
};

class KeyPathTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyPathTest, AcceptsOnlyTheManagementKey) {
  const auto& c = GetParam();
  const auto r = CheckManagementKeyPath(c.key, c.scope);
  // A refusal must also leave path empty, so no caller can go on with a path from a failed check.
  if (c.path == nullptr) {
    EXPECT_FALSE(r.ok()) << c.key;
    EXPECT_TRUE(r.path.empty());
  } else {
    EXPECT_TRUE(r.ok()) << c.key << ": " << r.error;
    EXPECT_EQ(r.path, c.path);
  }
}

// Short names keep the case table readable: kRW accepts the management key or below it, kRm only
// keys below it.
constexpr auto kRW = KeyScope::kManagementKeyOrBelow;
constexpr auto kRm = KeyScope::kStrictlyBelow;

// The cases cover these rules: a case-insensitive match keeps the caller's case, and one trailing
// backslash is stripped. With kRm, the key itself is refused even with a trailing backslash. A
// leading or doubled backslash makes an empty component. Dot components are refused even where
// they would resolve inside the key.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyPathTest,
    ::testing::Values(
        KeyCase{"Software\\Orv\\Kestrel Management", kRW, "Software\\Orv\\Kestrel Management"},
        KeyCase{"SOFTWARE\\orv\\KESTREL MANAGEMENT\\Backups", kRW,
                "SOFTWARE\\orv\\KESTREL MANAGEMENT\\Backups"},
        // The console names terminal keys with a trailing backslash.
        KeyCase{"Software\\Orv\\Kestrel Management\\Managed Terminals\\00112233AABB\\", kRW,
                "Software\\Orv\\Kestrel Management\\Managed Terminals\\00112233AABB"},
        KeyCase{"Software\\Orv\\Kestrel Management\\ManagedGroups\\KX-41", kRm,
                "Software\\Orv\\Kestrel Management\\ManagedGroups\\KX-41"},
        KeyCase{"Software\\Orv\\Kestrel Management", kRm, nullptr},
        KeyCase{"Software\\Orv\\Kestrel Management\\", kRm, nullptr}, KeyCase{"", kRW, nullptr},
        KeyCase{"\\", kRW, nullptr}, KeyCase{"Software\\Orv", kRW, nullptr},
        KeyCase{"Software\\Orv\\Kestrel Managementx", kRW, nullptr},
        KeyCase{"Software\\Orv\\Kestrel Management\\..\\..\\Microsoft", kRW, nullptr},
        KeyCase{"Software\\Orv\\Kestrel Management\\Backups\\..", kRW, nullptr},
        KeyCase{"Software\\Orv\\Kestrel Management\\.", kRW, nullptr},
        KeyCase{"Software\\Orv\\Kestrel Management\\\\Backups", kRW, nullptr},
        KeyCase{"\\Software\\Orv\\Kestrel Management", kRW, nullptr},
        KeyCase{"Software\\Orv\\Kestrel Management\\a\\\\", kRW, nullptr},
        KeyCase{"System\\CurrentControlSet", kRW, nullptr}));

TEST(KeyPathTest, RefusesNul) {
  // The NUL sits in a component after a valid prefix, so only the NUL check can refuse the key.
  // std::string(1, '\0') is used because a literal would end at the NUL.
  const std::string key = std::string(kManagementKeyPath) + "\\a" + std::string(1, '\0') + "b";
  EXPECT_FALSE(CheckManagementKeyPath(key, kRW).ok());
}

TEST(GroupRefTest, ParsesTwoSafeNames) {
  const auto ref = ParseGroupRef("KX-41\\Sales Floor");
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->model, "KX-41");
  EXPECT_EQ(ref->group, "Sales Floor");
  // The bad inputs cover a missing separator, an empty model or group, dot names, a slash, and a
  // second backslash inside the group.
  for (const char* bad : {"KX-41", "KX-41\\", "\\Sales", "KX-41\\..", "..\\Sales", "KX-41\\../x",
                          "KX-41\\a/b", "KX-41\\a\\b", ".\\Sales", "KX-41\\."}) {
    EXPECT_FALSE(ParseGroupRef(bad)) << bad;
  }
  // The length 9 keeps the embedded NUL that a C string would cut off.
  EXPECT_FALSE(ParseGroupRef(std::string("KX-41\\a\0b", 9)));
  // A group name of 256 bytes is one over the limit.
  EXPECT_FALSE(ParseGroupRef("KX-41\\" + std::string(256, 'g')));
}

TEST(TerminalKeyTest, NormalizesCase) {
  // Lower-case hex is accepted and raised; the other three inputs are refused for having 11
  // characters, a non-hex "G", and separators.
  EXPECT_EQ(NormalizeTerminalKey("0080641a2b3c"), "0080641A2B3C");
  EXPECT_FALSE(NormalizeTerminalKey("0080641A2B3"));
  EXPECT_FALSE(NormalizeTerminalKey("0080641A2B3G"));
  EXPECT_FALSE(NormalizeTerminalKey("00:80:64:1A:2B"));
}

}  // namespace
}  // namespace orv::portal
