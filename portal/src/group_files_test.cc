/*
 * Tests GroupFiles against a real temporary install tree, where the tests write group folders
 * directly under "Groups/<model>/<group>" and read backups under "Backups/<name>". The tests cover
 * five areas: Ensure, HasConfig and Clear on one group; Backup and Restore of the whole tree;
 * replacing a named backup; how every operation behaves when a symbolic link sits at the model
 * folder, the group folder or Config.dat; and the size limit and missing-file cases of ReadConfig.
 * Each test builds its state with plain filesystem calls first and then checks the resulting tree.
 */
#include "orv/portal/group_files.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <map>

#include "orv/testsupport/temp_store.h"
#include "orv/testsupport/tree_snapshot.h"

namespace orv::portal {
namespace {

namespace fs = std::filesystem;

// Every test gets a fresh temporary root. files_ works on that root, and groups_ is the folder the
// tests seed by hand.
class GroupFilesTest : public ::testing::Test {
 protected:
  // Parent folders are created first so a test can seed a file at any depth. The temporary stream
  // writes and closes at the end of the statement, so the file is complete before the next line
  // runs.
  void Put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // Reads the whole file as raw bytes. A file that cannot be opened gives an empty string.
  static std::string Get(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // dir_ must stay declared before files_ and groups_, because members are initialised in
  // declaration order and both of them read dir_.path().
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
  // Clearing a group that has no folder still counts as success.
  EXPECT_TRUE(files_.Clear({"KX-41", "Missing"}, &error));
}

// After Restore the tree matches the backup exactly. Changed files revert, files added later go
// away, removed groups return and groups created later disappear.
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
  // Lab was created after the backup, so Restore must remove it.
  EXPECT_FALSE(fs::exists(groups_ / "PC" / "Lab" / "Config.dat"));

  // A backup name that was never saved fails and must explain why.
  EXPECT_FALSE(files_.Restore("Tuesday", &error));
  EXPECT_FALSE(error.empty());
}

// A second Backup under the same name fully replaces the first one, so a file deleted in between
// must not survive in it.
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
  // The single entry is "B"; a second entry would be a leftover from replacing the old backup.
  EXPECT_EQ(entries, 1);
}

using testsupport::TreeSnapshot;

// A link planted in the group tree is never followed: whatever it names
// stays as it was, and an operation that would have to pass it fails with an
// error instead.
TEST(GroupFilesLinks, AreNotFollowedByAnyOperation) {
  // The enumerator order is the index into Operation::ok: kModel 0, kGroup 1, kConfig 2.
  enum class Place { kModel, kGroup, kConfig };
  struct Placement {
    const char* name;
    Place place;
  };
  const Placement placements[] = {{"model folder is a link", Place::kModel},
                                  {"group folder is a link", Place::kGroup},
                                  {"Config.dat is a link", Place::kConfig}};
  // Each row gives one operation, its expected result for each link placement, and whether a
  // failure must come with error text.
  struct Operation {
    const char* name;
    // Expected success per placement: model, group, Config.dat.
    std::array<bool, 3> ok;
    bool says_why;  // a failure comes with an error text
    std::function<bool(const GroupFiles&, std::string*)> run;
  };
  const GroupRef sales{"KX-41", "Sales"};
  // Backup is the only operation expected to succeed with a link at the model or group folder. The
  // two queries never succeed while any link is planted, and they report no error text.
  const Operation operations[] = {
      {"ClearGroup",
       {false, false, true},
       true,
       [&](const GroupFiles& f, std::string* e) { return f.Clear(sales, e); }},
      {"WriteGroup",
       {false, false, true},
       true,
       [&](const GroupFiles& f, std::string* e) { return f.Ensure(sales, e); }},
      {"BackupGroups",
       {true, true, true},
       true,
       [](const GroupFiles& f, std::string* e) { return f.Backup("Monday", e); }},
      {"restoreGroups",
       {false, false, true},
       true,
       [](const GroupFiles& f, std::string* e) { return f.Restore("Saved", e); }},
      {"CheckForConfig",
       {false, false, false},
       false,
       [&](const GroupFiles& f, std::string*) { return f.HasConfig(sales); }},
      {"Config.dat read",
       {false, false, false},
       false,
       [&](const GroupFiles& f, std::string*) {
         std::string data;
         // 1 << 20 is 1048576 bytes, far above the size of any file this test writes.
         return f.ReadConfig(sales, 1 << 20, &data) == GroupFiles::ConfigRead::kOk;
       }},
  };
  // Each placement and operation pair gets its own temporary tree, so no pair sees what an earlier
  // one left behind.
  for (const Placement& placement : placements) {
    for (const Operation& operation : operations) {
      SCOPED_TRACE(std::string(placement.name) + ", " + operation.name);
      const testsupport::TempDir dir;
      const fs::path install = dir.path() / "kestrel";
      // outside is a sibling of the install root. Every file in it holds the text "outside", so
      // any copy or overwrite of it can be detected.
      const fs::path outside = dir.path() / "outside";
      const fs::path groups = install / "Groups";
      fs::create_directories(groups / "KX-41");
      fs::create_directories(outside / "Sales");
      std::ofstream(outside / "Sales" / "Config.dat") << "outside";
      std::ofstream(outside / "secret") << "outside";
      // The "Saved" backup is seeded so that Restore has data it could write through a link.
      fs::create_directories(install / "Backups" / "Saved" / "KX-41" / "Sales");
      std::ofstream(install / "Backups" / "Saved" / "KX-41" / "Sales" / "Config.dat") << "saved";
      // kModel replaces Groups/KX-41 with a link to outside, so Sales resolves to outside/Sales.
      // kGroup links only Sales. kConfig makes Config.dat a file link to outside/secret.
      switch (placement.place) {
        case Place::kModel:
          fs::remove(groups / "KX-41");
          fs::create_directory_symlink(outside, groups / "KX-41");
          break;
        case Place::kGroup:
          fs::create_directory_symlink(outside / "Sales", groups / "KX-41" / "Sales");
          break;
        case Place::kConfig:
          fs::create_directories(groups / "KX-41" / "Sales");
          fs::create_symlink(outside / "secret", groups / "KX-41" / "Sales" / "Config.dat");
          break;
      }
      const auto before = TreeSnapshot(outside);
      std::string error;
      // Every operation receives a const reference, so it runs on a temporary GroupFiles built for
      // this tree.
      const bool ok = operation.run(GroupFiles(install), &error);
      // The cast turns the placement into its column of the ok array.
      EXPECT_EQ(ok, operation.ok[static_cast<std::size_t>(placement.place)]) << error;
      if (!ok && operation.says_why) {
        // A failure's error text must name the install path.
        EXPECT_NE(error.find(install.string()), std::string::npos) << error;
      }
      // The outside tree must be byte for byte unchanged, whatever the operation returned.
      EXPECT_EQ(TreeSnapshot(outside), before);
      // A backup never holds what a link names.
      if (fs::exists(install / "Backups" / "Monday")) {
        // No backup entry may carry the outside text, which would mean a link had been followed
        // while copying.
        for (const auto& [path, what] : TreeSnapshot(install / "Backups" / "Monday")) {
          EXPECT_NE(what, "file:outside") << path;
        }
      }
    }
  }
}

// ReadConfig returns kMissing when there is no file, kOk within the limit and kTooLarge beyond it.
TEST_F(GroupFilesTest, ReadConfigServesTheFileWithinTheLimit) {
  const GroupRef sales{"KX-41", "Sales"};
  std::string data;
  EXPECT_EQ(files_.ReadConfig(sales, 100, &data), GroupFiles::ConfigRead::kMissing);
  Put(groups_ / "KX-41" / "Sales" / "Config.dat", "0123456789");
  // The limit is inclusive: a 10-byte file fits a limit of 10 but not a limit of 9.
  EXPECT_EQ(files_.ReadConfig(sales, 10, &data), GroupFiles::ConfigRead::kOk);
  EXPECT_EQ(data, "0123456789");
  EXPECT_EQ(files_.ReadConfig(sales, 9, &data), GroupFiles::ConfigRead::kTooLarge);
  fs::remove(groups_ / "KX-41" / "Sales" / "Config.dat");
  // A folder named Config.dat counts as missing, not as a read error.
  fs::create_directory(groups_ / "KX-41" / "Sales" / "Config.dat");
  EXPECT_EQ(files_.ReadConfig(sales, 100, &data), GroupFiles::ConfigRead::kMissing);
  // A root that does not exist also gives kMissing.
  EXPECT_EQ(GroupFiles(dir_.path() / "none").ReadConfig(sales, 100, &data),
            GroupFiles::ConfigRead::kMissing);
}

}  // namespace
}  // namespace orv::portal
