/*
 * Exercises GroupInterface against a seeded store and installation tree. Before each test,
 * GroupSeed registers three models with type codes 0, 10 and 32, and the tests then add group
 * keys, terminals and files before checking stored raw values and the directory tree. The raw
 * values show the encoding: WriteText stores a trailing NUL, while SetReferenceTerminal stores the
 * bare text.
 */
#include "orv/service/groups/group_interface.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "orv/service/groups/group_rules.h"
#include "orv/service/testing/group_seed.h"

namespace orv::service::groups {
namespace {

using testing::GroupSeed;
namespace fs = std::filesystem;

class GroupInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Type codes decide the order CreateGroup visits models: KX-10, then KX-41, then PC.
    seed_.AddModel("KX-10", 0);
    seed_.AddModel("KX-41", 10);
    seed_.AddModel("PC", 32);
  }

  GroupSeed seed_;
  GroupInterface group_;
};

TEST_F(GroupInterfaceTest, SetCheckAndResetReferenceTerminal) {
  group_.SetReferenceTerminal("Sales", 10, "0080641A2B3C");
  EXPECT_TRUE(fs::is_directory(seed_.root() / "Groups/KX-41/Sales"));
  // Written as the text alone, without a terminator.
  EXPECT_EQ(GroupSeed::RawValue(GroupSeed::GroupPath("KX-41", "Sales"), "ReferenceTerm"),
            "0080641A2B3C");

  const std::string detail = "<orvConfigDetail url=\"/Groups/KX-41/Sales\" />";
  // The model type is passed three different ways to show it does not change the answer.
  for (const std::int32_t mt : {10, 0, -7}) {
    EXPECT_EQ(group_.CheckForReferenceTerminal(mt, "0080641A2B3C"), detail);
  }
  // The lookup is case-sensitive, while the reset below ignores case.
  EXPECT_EQ(group_.CheckForReferenceTerminal(10, "0080641a2b3c"), "");

  EXPECT_TRUE(group_.ResetReferenceTerminal("0080641a2b3c"));
  EXPECT_EQ(group_.CheckForReferenceTerminal(10, "0080641A2B3C"), "");
  EXPECT_EQ(GroupSeed::RawValue(GroupSeed::GroupPath("KX-41", "Sales"), "ReferenceTerm"),
            std::string(1, '\0'));
  EXPECT_FALSE(group_.ResetReferenceTerminal(""));
}

TEST_F(GroupInterfaceTest, OneTerminalReferenceOfSeveralGroups) {
  seed_.AddGroupKey("KX-41", "Lab", "0080641A2B3C");
  seed_.AddGroupKey("PC", "Lab", "0080641A2B3C");
  seed_.AddGroupKey("PC", "Sales", "OTHER");
  EXPECT_EQ(group_.CheckForReferenceTerminal(0, "0080641A2B3C"),
            "<orvConfigDetail url=\"/Groups/KX-41/Lab\" />"
            "<orvConfigDetail url=\"/Groups/PC/Lab\" />");
  // Group names repeat across models and include groups whose reference is for another terminal.
  EXPECT_EQ(group_.groups_with_reference(), (std::vector<std::string>{"Lab", "Lab", "Sales"}));
}

TEST_F(GroupInterfaceTest, ScanWritesMissingOrTooLongReferenceEmpty) {
  seed_.AddGroupKey("KX-41", "Bare", std::nullopt);
  // 32 characters no longer fit and are reset to empty; 31 characters still read back.
  seed_.AddGroupKey("KX-41", "Long", std::string(32, 'A'));
  seed_.AddGroupKey("KX-41", "Longest", std::string(31, 'B'));
  group_.ScanReferences();
  EXPECT_EQ(GroupSeed::RawValue(GroupSeed::GroupPath("KX-41", "Bare"), "ReferenceTerm"),
            std::string(1, '\0'));
  EXPECT_EQ(GroupSeed::RawValue(GroupSeed::GroupPath("KX-41", "Long"), "ReferenceTerm"),
            std::string(1, '\0'));
  EXPECT_EQ(group_.CheckForReferenceTerminal(0, std::string(31, 'B')),
            "<orvConfigDetail url=\"/Groups/KX-41/Longest\" />");
}

TEST_F(GroupInterfaceTest, NamesLongerThan31CharactersAreNotSeen) {
  seed_.AddGroupKey("KX-41", std::string(40, 'L'), "0080641A2B3C");
  seed_.AddGroupKey("KX-41", "Zed", "0080641A2B3C");  // enumerated after the long one
  EXPECT_EQ(group_.CheckForReferenceTerminal(0, "0080641A2B3C"),
            "<orvConfigDetail url=\"/Groups/KX-41/Zed\" />");
  EXPECT_TRUE(group_.ResetReferenceTerminal("0080641A2B3C"));
  // The 40-character group is never enumerated, so its reference survives the reset.
  EXPECT_EQ(
      GroupSeed::RawValue(GroupSeed::GroupPath("KX-41", std::string(40, 'L')), "ReferenceTerm"),
      "0080641A2B3C");
  EXPECT_EQ(group_.CheckForReferenceTerminal(0, "0080641A2B3C"), "");
}

TEST_F(GroupInterfaceTest, Environment) {
  seed_.AddGroupKey("KX-41", "Sales", "");
  // PC/Lab has a reference, so terminal A4 in KX-41/Lab gets nothing: the exclusion is by group
  // name only.
  seed_.AddGroupKey("PC", "Lab", "PCREF0000001");  // reference of another model
  seed_.AddGroupKey("KX-41", "Lab", "");
  seed_.AddTerminal("0000000000A1", 10, "Sales");
  seed_.AddTerminal("0000000000A2", 99, "Sales");  // model unknown
  seed_.AddTerminal("0000000000A3", 10, "Gone");   // group deleted
  seed_.AddTerminal("0000000000A4", 10, "Lab");
  // A5 has no portal group, so its configuration group Sales is used, and its portal group stays
  // unwritten.
  seed_.AddTerminal("0000000000A5", 10, std::nullopt, "Sales");
  seed_.AddTerminal("0000000000A6", std::nullopt, "Sales");  // no model at all

  struct Case {
    const char* id;
    const char* xml;
  };
  const Case cases[] = {
      {"0000000000A1", "<orvUpdateDetail url=\"/Groups/KX-41/Sales/Config.dat\" />"},
      {"0000000000a1", "<orvUpdateDetail url=\"/Groups/KX-41/Sales/Config.dat\" />"},
      {"0000000000A2", ""},
      {"0000000000A3", ""},
      {"0000000000A4", ""},
      {"0000000000A5", "<orvUpdateDetail url=\"/Groups/KX-41/Sales/Config.dat\" />"},
      {"0000000000A6", ""},
      {"FFFFFFFFFFFF", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(group_.GetEnvironment(c.id), c.xml) << c.id;

  const std::string terminals(core::schema::kManagedTerminals);
  EXPECT_EQ(GroupSeed::RawValue(terminals + "\\0000000000A3", "Portal Group"),
            std::string("UNASSIGNED\0", 11));
  EXPECT_EQ(GroupSeed::RawValue(terminals + "\\0000000000A5", "Portal Group"), std::nullopt);
  EXPECT_EQ(GroupSeed::RawValue(terminals + "\\0000000000A1", "Portal Group"),
            std::string("Sales\0", 6));
  // Looking up an unknown id must not create a terminal key.
  EXPECT_FALSE(GroupSeed::KeyExists(terminals + "\\FFFFFFFFFFFF"));
}

TEST_F(GroupInterfaceTest, CreateOnExistingGroupEmptiesItsDirectories) {
  for (const char* model : {"KX-10", "KX-41", "PC"}) {
    seed_.AddGroupKey(model, "Sales", "SOMEREF00001");
    GroupSeed::Touch(seed_.root() / "Groups" / model / "Sales" / "Config.dat");
  }
  GroupSeed::Touch(seed_.root() / "Groups/KX-41/Sales/sub/kept.txt");
  // The link's target is the whole test tree; clearing removes the link itself and leaves the
  // target standing.
  fs::create_symlink(seed_.top(), seed_.root() / "Groups/PC/Sales/link");

  group_.CreateGroup("Sales");
  for (const char* model : {"KX-10", "KX-41", "PC"}) {
    const fs::path dir = seed_.root() / "Groups" / model / "Sales";
    EXPECT_TRUE(fs::is_directory(dir)) << model;
    EXPECT_FALSE(fs::exists(dir / "Config.dat")) << model;
    EXPECT_EQ(GroupSeed::RawValue(GroupSeed::GroupPath(model, "Sales"), "ReferenceTerm"),
              std::string(1, '\0'))
        << model;
  }
  EXPECT_TRUE(fs::exists(seed_.root() / "Groups/KX-41/Sales/sub/kept.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(seed_.root() / "Groups/PC/Sales/link")));
  EXPECT_TRUE(fs::is_directory(seed_.top()));  // the link's target is untouched
}

TEST_F(GroupInterfaceTest, CreateStopsAtAModelWithoutItsDirectory) {
  // KX-20 (code 1) has no Groups/KX-20 directory, so MakeDirectory fails there.
  seed_.AddModel("KX-20", 1, /*with_directory=*/false);
  group_.CreateGroup("New");
  // In type-code order: KX-10 (0) is done, KX-20 (1) fails, KX-41 and PC are not reached.
  EXPECT_TRUE(fs::is_directory(seed_.root() / "Groups/KX-10/New"));
  EXPECT_TRUE(GroupSeed::KeyExists(GroupSeed::GroupPath("KX-10", "New")));
  EXPECT_FALSE(GroupSeed::KeyExists(GroupSeed::GroupPath("KX-20", "New")));
  EXPECT_FALSE(fs::exists(seed_.root() / "Groups/KX-41/New"));
  EXPECT_FALSE(GroupSeed::KeyExists(GroupSeed::GroupPath("KX-41", "New")));
}

TEST_F(GroupInterfaceTest, DeleteRemovesDirectoriesAndKeys) {
  group_.CreateGroup("Old");
  GroupSeed::Touch(seed_.root() / "Groups/KX-41/Old/Config.dat");
  GroupSeed::Touch(seed_.root() / "Groups/PC/Old/sub/kept.txt");
  group_.Delete("Old");
  EXPECT_FALSE(fs::exists(seed_.root() / "Groups/KX-10/Old"));
  EXPECT_FALSE(fs::exists(seed_.root() / "Groups/KX-41/Old"));
  // The directory cannot go because sub remains, while its key is still deleted.
  EXPECT_TRUE(fs::exists(seed_.root() / "Groups/PC/Old/sub/kept.txt"));  // subfolders stay
  for (const char* model : {"KX-10", "KX-41", "PC"}) {
    EXPECT_FALSE(GroupSeed::KeyExists(GroupSeed::GroupPath(model, "Old"))) << model;
  }
}

TEST_F(GroupInterfaceTest, SetManagedModel) {
  seed_.AddTerminal("0000000000B1", 10, "Sales");
  seed_.AddTerminal("0000000000B2", 10, std::nullopt);
  const std::string terminals(core::schema::kManagedTerminals);

  EXPECT_EQ(group_.SetManagedModel("0000000000B1", "Lab"), "Lab");
  EXPECT_EQ(GroupSeed::RawValue(terminals + "\\0000000000B1", "Portal Group"),
            std::string("Lab\0", 4));
  // The id's case differs from the stored key, and the store still finds it.
  EXPECT_EQ(group_.SetManagedModel("0000000000b2", std::string(300, 'g')), std::string(254, 'g'));

  for (const char* id : {"FFFFFFFFFFFF", "", "0000000000B1\\sub"}) {
    EXPECT_EQ(group_.SetManagedModel(id, "Lab"), "") << id;
  }
  EXPECT_FALSE(GroupSeed::KeyExists(terminals + "\\FFFFFFFFFFFF"));
  EXPECT_FALSE(GroupSeed::KeyExists(terminals + "\\0000000000B1\\sub"));
  // The Managed Terminals key itself gets no Portal Group.
  EXPECT_EQ(GroupSeed::RawValue(terminals, "Portal Group"), std::nullopt);
}

TEST_F(GroupInterfaceTest, SetReferenceForUnknownModelCreatesNothing) {
  group_.SetReferenceTerminal("Sales", 77, "0080641A2B3C");
  EXPECT_FALSE(GroupSeed::KeyExists(std::string(core::schema::kManagedGroups) + "\\KX-41\\Sales"));
  EXPECT_FALSE(fs::exists(seed_.root() / "Groups/KX-41/Sales"));
}

// Every path below `top`, with the size of each file.
std::set<std::string> Snapshot(const fs::path& top) {
  std::set<std::string> paths;
  // Symlinked directories are not descended into, and regular files carry their size, so content
  // changes show up as well as new paths.
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    paths.insert(entry.path().string() + (entry.is_regular_file()
                                              ? ":" + std::to_string(entry.file_size())
                                              : std::string()));
  }
  return paths;
}

TEST_F(GroupInterfaceTest, NamesLeavingTheGroupsTreeTouchNothing) {
  GroupSeed::Touch(seed_.root() / "Groups/x/keep");
  GroupSeed::Touch(seed_.root() / "Groups/KX-41/a/b/keep");
  GroupSeed::Touch(seed_.root() / "x/keep");
  GroupSeed::Touch(seed_.top() / "outside/keep");
  const auto before = Snapshot(seed_.top());

  // Each name either climbs out, nests deeper, is empty, uses the store's separator or is
  // absolute; all three operations must refuse each one.
  for (const char* name : {"../x", "a/b", "..", "", "../../x", "a\\b", "/etc"}) {
    ::testing::internal::CaptureStdout();
    group_.CreateGroup(name);
    group_.SetReferenceTerminal(name, 10, "0080641A2B3C");
    group_.Delete(name);
    const std::string lines = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(lines.find("Refusing group name"), std::string::npos) << name;
  }
  EXPECT_EQ(Snapshot(seed_.top()), before);
  store::Key groups;
  ASSERT_EQ(
      core::schema::CreateManagement(core::schema::kManagedGroups, store::Access::kRead, &groups),
      store::Status::kOk);
  store::KeyInfo info;
  ASSERT_EQ(groups.QueryInfo(&info), store::Status::kOk);
  // No group key was created below the managed-groups key by any refused name.
  EXPECT_EQ(info.subkeys, 0U);
}

TEST_F(GroupInterfaceTest, ModelKeyLeavingTheGroupsTreeIsSkipped) {
  // Code 5 sorts between KX-10 and KX-41, so the skipped ".." model sits mid-loop and PC is still
  // reached after it.
  seed_.AddModel("..", 5, /*with_directory=*/false);
  GroupSeed::Touch(seed_.root() / "Sales/keep");
  group_.CreateGroup("Sales");
  EXPECT_TRUE(fs::exists(seed_.root() / "Sales/keep"));
  EXPECT_TRUE(fs::is_directory(seed_.root() / "Groups/PC/Sales"));  // later models still run
  group_.Delete("Sales");
  EXPECT_TRUE(fs::exists(seed_.root() / "Sales/keep"));
}

}  // namespace
}  // namespace orv::service::groups
