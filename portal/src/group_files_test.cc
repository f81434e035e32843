#include "orv/portal/group_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "orv/testsupport/temp_store.h"

namespace orv::portal {
namespace {

namespace fs = std::filesystem;

class GroupFilesTest : public ::testing::Test {
 protected:
  void Put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  static std::string Get(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  testsupport::TempDir dir_;
  GroupFiles files_{dir_.path()};
  fs::path groups_ = dir_.path() / "Groups";
};

TEST_F(GroupFilesTest, ClearEnsureAndCheck) {
  const GroupRef sales{"KX-41", "Sales"};
  EXPECT_FALSE(files_.HasConfig(sales));
  std::string error;
  ASSERT_TRUE(files_.Ensure(sales, &error)) << error;
  EXPECT_TRUE(fs::is_directory(groups_ / "KX-41" / "Sales"));
  Put(groups_ / "KX-41" / "Sales" / "Config.dat", "cfg");
  Put(groups_ / "KX-41" / "Sales" / "keep" / "inner.txt", "x");
  EXPECT_TRUE(files_.HasConfig(sales));
  ASSERT_TRUE(files_.Clear(sales, &error)) << error;
  EXPECT_FALSE(files_.HasConfig(sales));
  EXPECT_TRUE(fs::exists(groups_ / "KX-41" / "Sales" / "keep" / "inner.txt"));
  EXPECT_TRUE(files_.Clear({"KX-41", "Missing"}, &error));
}

TEST_F(GroupFilesTest, RestoreBringsBackTheSavedFilesOnly) {
  Put(groups_ / "KX-41" / "Sales" / "Config.dat", "sales v1");
  Put(groups_ / "PC" / "Office" / "Config.dat", "office v1");
  std::string error;
  ASSERT_TRUE(files_.Backup("Monday", &error)) << error;

  Put(groups_ / "KX-41" / "Sales" / "Config.dat", "sales v2");
  Put(groups_ / "KX-41" / "Sales" / "extra.bin", "new");
  fs::remove_all(groups_ / "PC" / "Office");
  Put(groups_ / "PC" / "Lab" / "Config.dat", "lab");

  ASSERT_TRUE(files_.Restore("Monday", &error)) << error;
  EXPECT_EQ(Get(groups_ / "KX-41" / "Sales" / "Config.dat"), "sales v1");
  EXPECT_FALSE(fs::exists(groups_ / "KX-41" / "Sales" / "extra.bin"));
  EXPECT_EQ(Get(groups_ / "PC" / "Office" / "Config.dat"), "office v1");
  EXPECT_FALSE(fs::exists(groups_ / "PC" / "Lab" / "Config.dat"));

  EXPECT_FALSE(files_.Restore("Tuesday", &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(GroupFilesTest, BackupOfTheSameNameReplacesTheOldOne) {
  Put(groups_ / "KX-41" / "Sales" / "Config.dat", "one");
  Put(groups_ / "KX-41" / "Sales" / "old.txt", "old");
  std::string error;
  ASSERT_TRUE(files_.Backup("B", &error));
  fs::remove(groups_ / "KX-41" / "Sales" / "old.txt");
  Put(groups_ / "KX-41" / "Sales" / "Config.dat", "two");
  ASSERT_TRUE(files_.Backup("B", &error));
  EXPECT_EQ(Get(files_.BackupDir("B") / "KX-41" / "Sales" / "Config.dat"), "two");
  EXPECT_FALSE(fs::exists(files_.BackupDir("B") / "KX-41" / "Sales" / "old.txt"));
  // Nothing left over from the swap.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path() / "Backups")) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace orv::portal
