// The group operations' files: links planted in the Groups tree are never
// followed, an installation directory others may write is refused, and the
// folders get their mode and group whatever the umask.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>

#include "orv/service/groups/group_interface.h"
#include "orv/service/testing/group_seed.h"
#include "orv/testsupport/tree_snapshot.h"

namespace orv::service::groups {
namespace {

using testing::GroupSeed;
namespace fs = std::filesystem;

using testsupport::TreeSnapshot;

// Each test starts with one model, KX-41 (type code 10), and an outside directory next to the
// installation directory holding Config.dat files that must never change.
class GroupFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_.AddModel("KX-41", 10);
    outside_ = seed_.top() / "outside";
    GroupSeed::Touch(outside_ / "Config.dat");
    GroupSeed::Touch(outside_ / "Sales/Config.dat");
  }

  // Runs `op` with the diagnostic lines captured.
  static std::string Captured(const std::function<void()>& op) {
    ::testing::internal::CaptureStdout();
    // LogLine output goes to stdout, so the captured text holds the diagnostic lines.
    op();
    return ::testing::internal::GetCapturedStdout();
  }

  GroupSeed seed_;
  GroupInterface group_;
  fs::path outside_;
};

TEST_F(GroupFoldersTest, LinksInTheGroupsTreeAreNotFollowed) {
  struct Placement {
    const char* name;
    std::function<void(const fs::path& groups, const fs::path& outside)> plant;
  };
  const Placement placements[] = {
      {"model folder is a link",
       [](const fs::path& groups, const fs::path& outside) {
         // remove_all drops the real model directory, so the link can take its name.
         fs::remove_all(groups / "KX-41");
         fs::create_directory_symlink(outside, groups / "KX-41");
       }},
      {"group folder is a link",
       [](const fs::path& groups, const fs::path& outside) {
         fs::create_directory_symlink(outside / "Sales", groups / "KX-41/Sales");
       }},
  };
  struct Operation {
    const char* name;
    std::function<void(GroupInterface&)> run;
  };
  const Operation operations[] = {
      {"CreateGroup", [](GroupInterface& g) { g.CreateGroup("Sales"); }},
      {"Delete", [](GroupInterface& g) { g.Delete("Sales"); }},
      {"SetReferenceTerminal",
       [](GroupInterface& g) { g.SetReferenceTerminal("Sales", 10, "0080641A2B3C"); }},
  };
  const fs::path groups = seed_.root() / "Groups";
  // Two placements times three operations give six runs, each reported through SCOPED_TRACE.
  for (const Placement& placement : placements) {
    for (const Operation& operation : operations) {
      SCOPED_TRACE(std::string(placement.name) + ", " + operation.name);
      // remove_all on a link removes the link itself, not its target, so each run starts from an
      // empty real KX-41 directory.
      fs::remove_all(groups / "KX-41");
      fs::create_directories(groups / "KX-41");
      placement.plant(groups, outside_);
      // The snapshot covers top, which holds both the installation tree and outside, so a write
      // through a link would show up.
      const auto before = TreeSnapshot(seed_.top());
      const std::string lines = Captured([&] { operation.run(group_); });
      EXPECT_EQ(TreeSnapshot(seed_.top()), before);
      // Each operation must report a failure line and not fail silently.
      EXPECT_NE(lines.find("Failed to"), std::string::npos) << lines;
    }
  }
}

TEST_F(GroupFoldersTest, InstallationDirectoryOthersMayChangeIsRefused) {
  struct Case {
    const char* name;
    fs::perms mode;
    bool foreign_owner;
  };
  const Case cases[] = {
      {"group-writable", fs::perms(0775), false},
      {"world-writable", fs::perms(0757), false},
      {"sticky and world-writable", fs::perms(01777), false},
      {"owned by another user", fs::perms(0755), true},
  };
  // Config.dat is planted so that an accepted CreateGroup would visibly clear it.
  GroupSeed::Touch(seed_.root() / "Groups/KX-41/Sales/Config.dat");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // chown to another user needs root; without it, only the three mode cases run.
    if (c.foreign_owner && ::geteuid() != 0) {
      std::cout << "not root: the ownership case needs chown and is left out\n";
      continue;
    }
    // Group- or world-writable modes, including sticky 01777, must all be refused.
    fs::permissions(seed_.root(), c.mode);
    if (c.foreign_owner) {
      ASSERT_EQ(::chown(seed_.root().c_str(), 4321, 4321), 0);
    }
    const auto before = TreeSnapshot(seed_.top());
    const std::string lines = Captured([&] {
      group_.CreateGroup("Sales");
      group_.SetReferenceTerminal("Lab", 10, "0080641A2B3C");
      group_.Delete("Sales");
    });
    EXPECT_EQ(TreeSnapshot(seed_.top()), before);
    // All three calls must leave the tree unchanged and log the refusal naming the root path.
    EXPECT_NE(lines.find("Refusing installation directory " + seed_.root().string()),
              std::string::npos)
        << lines;
    if (c.foreign_owner) {
      ASSERT_EQ(::chown(seed_.root().c_str(), ::geteuid(), ::getegid()), 0);
    }
    // Owner and mode are restored every iteration, so each case starts from a 0755 directory owned
    // by the test user.
    fs::permissions(seed_.root(), fs::perms(0755));
  }
  // Trusted again: the same calls work.
  group_.CreateGroup("Sales");
  // With 0755 restored, CreateGroup is accepted again and empties the existing Sales directory.
  EXPECT_FALSE(fs::exists(seed_.root() / "Groups/KX-41/Sales/Config.dat"));
}

gid_t ExpectedGroup() {
  const struct group* orv = ::getgrnam("orv");
  // Falls back to the effective group when no group named "orv" exists on the machine.
  return orv != nullptr ? orv->gr_gid : ::getegid();
}

TEST_F(GroupFoldersTest, FoldersAreGroupWritableWithTheSharedGroupWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    // Names differ per mask: 0 gives "G0" and 077 gives "G63", since to_string prints decimal.
    const std::string name = "G" + std::to_string(mask);
    const mode_t old = ::umask(mask);
    group_.CreateGroup(name);
    group_.SetReferenceTerminal(name + "r", 10, "0080641A2B3C");
    ::umask(old);
    for (const std::string& made : {name, name + "r"}) {
      struct stat st {};
      ASSERT_EQ(::stat((seed_.root() / "Groups/KX-41" / made).c_str(), &st), 0) << made;
      // Setgid plus rwx for owner and group (02770) is expected under both masks, for folders made
      // by CreateGroup and by SetReferenceTerminal alike.
      EXPECT_EQ(st.st_mode & 07777, 02770U) << made;
      EXPECT_EQ(st.st_gid, ExpectedGroup()) << made;
    }
  }
}

}  // namespace
}  // namespace orv::service::groups
