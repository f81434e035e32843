// Which backend holds a root: the environment by default, an installed
// provider instead of it.

#include "provider.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "orv/store/store.h"
#include "orv/testsupport/temp_store.h"
#include "provided_store.h"

namespace orv::store {
namespace {

// Sets (or, with nullopt, unsets) environment variables and puts the old
// values back when destroyed.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // Restores in reverse order of Set, so a variable set twice ends with the value it had before
  // the first Set.
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Apply(it->name, it->value);
  }
  // Saves the current value (nullopt when unset) before applying the new one, so the destructor
  // can undo it.
  void Set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
    Apply(name, value);
  }

 private:
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  static void Apply(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::vector<Saved> saved_;
};

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Creates `key` under `root` with full access and writes a string value "v" holding the key's own
// name; returns the first failing status.
Status WriteMarker(Root root, const char* key) {
  Key k;
  const Status st = Create(root, key, Access::kFull, &k);
  return st != Status::kOk ? st : k.WriteValue("v", kString, key);
}

bool HasKey(Root root, const char* key) {
  Key k;
  return Open(root, key, Access::kRead, &k) == Status::kOk;
}

TEST(DefaultProvider, PathsFollowTheEnvironmentVariablesAndTheirDefaults) {
  using Var = std::optional<std::string>;
  // Each Var is the value to set, nullopt meaning unset; machine_path and user_path are the paths
  // expected afterwards.
  struct Case {
    const char* what;
    Var machine, user, xdg, home;
    std::string machine_path, user_path;
  };
  const std::string sys = "/var/lib/orv/machine.db";
  const std::string home = "/h/.config/orv/user.db";
  // The "no home at all" case expects an empty user path, and "empty overrides" shows that an
  // empty ORV_*_STORE falls back like an unset one.
  const Case cases[] = {
      {"defaults", {}, {}, {}, "/h", sys, home},
      {"absolute XDG_CONFIG_HOME", {}, {}, "/x", "/h", sys, "/x/orv/user.db"},
      {"relative XDG_CONFIG_HOME is ignored", {}, {}, "x", "/h", sys, home},
      {"empty XDG_CONFIG_HOME is ignored", {}, {}, "", "/h", sys, home},
      {"no home at all", {}, {}, {}, {}, sys, ""},
      {"overrides win", "/m/machine.db", "/u/user.db", "/x", "/h", "/m/machine.db", "/u/user.db"},
      {"empty overrides count as unset", "", "", {}, "/h", sys, home},
  };
  for (const Case& c : cases) {
    // A fresh ScopedEnv per case, so every case starts from the environment the test began with
    // and sets all four variables itself.
    ScopedEnv env;
    env.Set("ORV_MACHINE_STORE", c.machine);
    env.Set("ORV_USER_STORE", c.user);
    env.Set("XDG_CONFIG_HOME", c.xdg);
    env.Set("HOME", c.home);
    EXPECT_EQ(BackendPath(Root::kCurrentUser), c.user_path) << c.what;
    // All six roots other than HKEY_CURRENT_USER must share the machine path.
    for (Root r : {Root::kClassesRoot, Root::kLocalMachine, Root::kUsers, Root::kPerformanceData,
                   Root::kCurrentConfig, Root::kDynData}) {
      EXPECT_EQ(BackendPath(r), c.machine_path) << c.what << " " << RootName(r);
    }
  }
}

TEST(DefaultProvider, OpensTheFilesTheEnvironmentNamesWhenARootIsOpened) {
  testsupport::TempStore temp;
  ASSERT_EQ(WriteMarker(Root::kLocalMachine, "InFirst"), Status::kOk);
  ASSERT_EQ(WriteMarker(Root::kCurrentUser, "InUser"), Status::kOk);
  EXPECT_TRUE(Exists(temp.machine_path()));
  EXPECT_TRUE(Exists(temp.user_path()));
  // The two roots live in different files, so a key of the user root is not found under the
  // machine root.
  EXPECT_FALSE(HasKey(Root::kLocalMachine, "InUser"));

  // Changing the variable moves the next opened root to the other file.
  const std::string second = (temp.dir() / "second.db").string();
  {
    ScopedEnv env;
    env.Set("ORV_MACHINE_STORE", second);
    // The default provider rereads the variable on this open, so the first file's key is no longer
    // reached.
    EXPECT_FALSE(HasKey(Root::kLocalMachine, "InFirst"));
    // HKEY_USERS goes to the machine file too, so this write creates the second file.
    ASSERT_EQ(WriteMarker(Root::kUsers, "InSecond"), Status::kOk);
    EXPECT_TRUE(Exists(second));
    // Only the machine variable moved; the user root still opens its old file.
    EXPECT_TRUE(HasKey(Root::kCurrentUser, "InUser"));
  }
  // With the variable restored the first file is reached again and the second is not.
  EXPECT_TRUE(HasKey(Root::kLocalMachine, "InFirst"));
  EXPECT_FALSE(HasKey(Root::kUsers, "InSecond"));
}

TEST(InstalledProvider, ReplacesTheEnvironmentUntilRemoved) {
  testsupport::TempStore env_store;
  testsupport::TempDir dir;
  const std::string machine = (dir.path() / "machine.db").string();
  const std::string user = (dir.path() / "user.db").string();
  ASSERT_EQ(WriteMarker(Root::kLocalMachine, "FromEnvironment"), Status::kOk);
  internal::SqliteFilesProvider files(machine, user);
  Key kept;
  {
    const internal::ScopedProvider use(&files);
    // While it is installed, the provider's own files replace the environment's.
    EXPECT_FALSE(HasKey(Root::kLocalMachine, "FromEnvironment"));
    ASSERT_EQ(WriteMarker(Root::kLocalMachine, "FromProvider"), Status::kOk);
    ASSERT_EQ(WriteMarker(Root::kCurrentUser, "UserFromProvider"), Status::kOk);
    EXPECT_TRUE(Exists(machine));
    EXPECT_TRUE(Exists(user));
    ASSERT_EQ(Open(Root::kLocalMachine, "FromProvider", Access::kFull, &kept), Status::kOk);

    // Providers nest: the inner one wins while it is installed.
    const internal::ProvidedStore inner;
    EXPECT_FALSE(HasKey(Root::kLocalMachine, "FromProvider"));
  }
  // The scope has ended, so the environment decides again and keys written through the provider
  // are out of reach.
  EXPECT_TRUE(HasKey(Root::kLocalMachine, "FromEnvironment"));
  EXPECT_FALSE(HasKey(Root::kLocalMachine, "FromProvider"));
  EXPECT_FALSE(HasKey(Root::kCurrentUser, "UserFromProvider"));
  // A handle opened through the provider still reaches its backend.
  ASSERT_EQ(kept.WriteValue("later", kString, "x"), Status::kOk);
  // Reinstalled to check that the write made through `kept` after removal landed in the provider's
  // machine file.
  const internal::ScopedProvider again(&files);
  Key k;
  ASSERT_EQ(Open(Root::kLocalMachine, "FromProvider", Access::kRead, &k), Status::kOk);
  EXPECT_EQ(k.ReadValue("later", 10, nullptr, nullptr), Status::kOk);
}

}  // namespace
}  // namespace orv::store
