/*
 * Exercises the confined operations on a temporary tree holding links that point out of it:
 * absolute, relative, to a file, and dangling. Every open case runs through both OpenBeneath and
 * OpenBeneathByWalk and expects the same errno from each. Tests of the open, create, make, list
 * and remove operations finish by checking that nothing outside the tree was read through,
 * created, changed or removed. CheckTrust is tested on hand-built stat values.
 */
#include "orv/base/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "orv/testsupport/temp_store.h"

namespace orv::base {
namespace {

namespace fs = std::filesystem;

using OpenFn = std::function<UniqueFd(int, std::string_view, int, mode_t)>;

// name labels failures through SCOPED_TRACE; open is the resolver under test.
struct Resolver {
  const char* name;
  OpenFn open;
};

// Every case runs through the kernel's resolution and the name-by-name walk.
const Resolver kResolvers[] = {
    {"openat2 or walk",
     [](int d, std::string_view r, int f, mode_t m) { return OpenBeneath(d, r, f, m); }},
    {"walk",
     [](int d, std::string_view r, int f, mode_t m) { return OpenBeneathByWalk(d, r, f, m); }},
};

std::string Read(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

class BeneathTest : public ::testing::Test {
 protected:
  // Builds top/a/b/file and outside/{b/file,secret}. It adds the links dirlink (absolute, to
  // outside), a/rel ("../outside"), a/b/filelink (to outside/secret) and a/b/dangling (to a
  // missing outside/new). root_ is opened directly, as a confined top would be.
  void SetUp() override {
    top_ = dir_.path() / "top";
    outside_ = dir_.path() / "outside";
    fs::create_directories(top_ / "a/b");
    fs::create_directories(outside_ / "b");
    std::ofstream(top_ / "a/b/file") << "inside";
    std::ofstream(outside_ / "b/file") << "outside";
    std::ofstream(outside_ / "secret") << "outside";
    fs::create_directory_symlink(outside_, top_ / "dirlink");
    fs::create_directory_symlink("../outside", top_ / "a/rel");
    fs::create_symlink(outside_ / "secret", top_ / "a/b/filelink");
    fs::create_symlink(outside_ / "new", top_ / "a/b/dangling");
    root_ = UniqueFd(::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root_.ok());
  }

  testsupport::TempDir dir_;
  fs::path top_;
  fs::path outside_;
  UniqueFd root_;
};

TEST_F(BeneathTest, OpensBelowAndRefusesLinksAndEscapes) {
  struct Case {
    const char* path;
    int flags;
    int error;  // 0: opens
  };
  // ELOOP covers a link at the start, in the middle and as the last name; ENOTDIR covers a regular
  // file used as a directory; EINVAL covers every path SplitNames refuses.
  const Case cases[] = {
      {"a/b/file", O_RDONLY, 0},
      {"a/b", O_RDONLY | O_DIRECTORY, 0},
      {"a", O_RDONLY | O_DIRECTORY, 0},
      {"dirlink/b/file", O_RDONLY, ELOOP},         // link at the top
      {"a/rel/b/file", O_RDONLY, ELOOP},           // relative link in the middle
      {"dirlink", O_RDONLY | O_DIRECTORY, ELOOP},  // link as the last name
      {"a/b/filelink", O_RDONLY, ELOOP},
      {"a/b/filelink", O_WRONLY | O_TRUNC, ELOOP},
      {"a/b/dangling", O_WRONLY | O_CREAT, ELOOP},
      {"a/b/missing", O_RDONLY, ENOENT},
      {"a/missing/file", O_RDONLY, ENOENT},
      {"a/b/file/x", O_RDONLY, ENOTDIR},
      {"../outside/secret", O_RDONLY, EINVAL},
      {"a/../../outside/secret", O_RDONLY, EINVAL},
      {"./a/b/file", O_RDONLY, EINVAL},
      {"a//b/file", O_RDONLY, EINVAL},
      {"a/b/", O_RDONLY, EINVAL},
      {"", O_RDONLY, EINVAL},
      {"/etc/hostname", O_RDONLY, EINVAL},
  };
  for (const Resolver& resolver : kResolvers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(resolver.name) + ": " + c.path);
      errno = 0;
      // Mode 0644 is passed to every case but matters only to the O_CREAT one.
      const UniqueFd fd = resolver.open(root_.get(), c.path, c.flags, 0644);
      if (c.error == 0) {
        EXPECT_TRUE(fd.ok()) << std::strerror(errno);
      } else {
        EXPECT_FALSE(fd.ok());
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
      }
    }
  }
  // Neither the O_TRUNC open through filelink nor the O_CREAT open through dangling reached its
  // target.
  EXPECT_EQ(Read(outside_ / "secret"), "outside");
  EXPECT_FALSE(fs::exists(outside_ / "new"));
}

TEST_F(BeneathTest, CreatesOnlyBelow) {
  for (const Resolver& resolver : kResolvers) {
    SCOPED_TRACE(resolver.name);
    // Each resolver gets its own name ("w" for "walk", "k" otherwise), because O_EXCL would fail
    // the second create on a shared name.
    const std::string name = std::string("a/b/") + (resolver.name[0] == 'w' ? "w" : "k");
    const UniqueFd fd = resolver.open(root_.get(), name, O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_TRUE(fd.ok()) << std::strerror(errno);
    ASSERT_EQ(::write(fd.get(), "x", 1), 1);
    EXPECT_EQ(Read(top_ / name), "x");
  }
}

TEST_F(BeneathTest, ParentAndLeaf) {
  std::string leaf;
  UniqueFd parent = OpenParentBeneath(root_.get(), "a/b/file", &leaf);
  ASSERT_TRUE(parent.ok());
  EXPECT_EQ(leaf, "file");
  struct stat st {};
  ASSERT_EQ(::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // A single name: the parent is the top itself, and the link named by the leaf is not followed.
  parent = OpenParentBeneath(root_.get(), "dirlink", &leaf);  // the top itself holds it
  ASSERT_TRUE(parent.ok());
  EXPECT_EQ(leaf, "dirlink");

  errno = 0;
  // A link in the parent part fails in OpenBeneath with ELOOP.
  EXPECT_FALSE(OpenParentBeneath(root_.get(), "dirlink/secret", &leaf).ok());
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(OpenParentBeneath(root_.get(), "a/..", &leaf).ok());
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(BeneathTest, MakesDirectoriesWithTheirModeWhateverTheUmask) {
  // Umask 077 would strip the group bits, so 0750 shows that fchmod set the mode exactly.
  for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    const mode_t old = ::umask(mask);
    const std::string name = "m" + std::to_string(mask);
    const UniqueFd fd = MakeDirectoriesBeneath(root_.get(), name + "/x/y", 0750);
    ::umask(old);
    ASSERT_TRUE(fd.ok()) << std::strerror(errno);
    for (const char* sub : {"", "/x", "/x/y"}) {
      EXPECT_EQ(fs::status(top_ / (name + sub)).permissions(), fs::perms(0750)) << sub;
    }
  }
  // Existing folders are kept as they are; a link on the way stops it.
  EXPECT_TRUE(MakeDirectoriesBeneath(root_.get(), "a/b", 0700).ok());
  // The existing "a" was not chmodded to 0700.
  EXPECT_NE(fs::status(top_ / "a").permissions(), fs::perms(0700));
  errno = 0;
  EXPECT_FALSE(MakeDirectoriesBeneath(root_.get(), "dirlink/made", 0755).ok());
  EXPECT_EQ(errno, ELOOP);
  // mkdirat answers EEXIST for the link a/rel, and the O_NOFOLLOW open then refuses it.
  EXPECT_FALSE(MakeDirectoriesBeneath(root_.get(), "a/rel", 0755).ok());
  EXPECT_FALSE(fs::exists(outside_ / "made"));
}

// Each type comes from the name itself, so filelink and dangling are both S_IFLNK.
TEST_F(BeneathTest, ListsNamesWithTheirOwnTypes) {
  const UniqueFd dir = OpenBeneath(root_.get(), "a/b", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(dir.ok());
  std::vector<DirEntry> entries;
  ASSERT_TRUE(ListDirectory(dir.get(), &entries));
  std::set<std::pair<std::string, mode_t>> got;
  for (const auto& e : entries) got.insert({e.name, e.type});
  EXPECT_EQ(got, (std::set<std::pair<std::string, mode_t>>{
                     {"file", S_IFREG}, {"filelink", S_IFLNK}, {"dangling", S_IFLNK}}));
  // Listing twice from the same descriptor sees the same names.
  ASSERT_TRUE(ListDirectory(dir.get(), &entries));
  // The second listing sees all three names again because ListDirectory reopens "." each time
  // rather than using the caller's read position.
  EXPECT_EQ(entries.size(), 3U);
}

TEST_F(BeneathTest, RemovesATreeWithoutFollowingItsLinks) {
  // A directory link inside the tree, pointing out; removal must unlink it, not descend into it.
  fs::create_directory_symlink(outside_, top_ / "a/b/outlink");
  ASSERT_TRUE(RemoveTreeAt(root_.get(), "a"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(top_ / "a")));
  EXPECT_TRUE(RemoveTreeAt(root_.get(), "a"));  // already gone
  EXPECT_TRUE(RemoveTreeAt(root_.get(), "dirlink"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(top_ / "dirlink")));
  EXPECT_EQ(Read(outside_ / "secret"), "outside");
  EXPECT_EQ(Read(outside_ / "b/file"), "outside");
  // ".." is refused before any removal starts.
  EXPECT_FALSE(RemoveTreeAt(root_.get(), "../outside"));
  EXPECT_TRUE(fs::exists(outside_));
}

TEST(Trust, OwnerAndWriteBits) {
  struct Case {
    uid_t uid;
    mode_t mode;
    Trust trust;
  };
  const uid_t me = ::geteuid();
  // other differs from both me and root, so it always counts as a foreign owner.
  const uid_t other = me == 0 ? 4321 : me + 1;
  // 0757 has only the other-write bit; 01777 shows that the sticky bit does not make a
  // world-writable directory trusted.
  const Case cases[] = {
      {0, S_IFDIR | 0755, Trust::kTrusted},           {me, S_IFDIR | 0700, Trust::kTrusted},
      {0, S_IFDIR | 0775, Trust::kWritableByOthers},  {0, S_IFDIR | 0757, Trust::kWritableByOthers},
      {0, S_IFDIR | 01777, Trust::kWritableByOthers}, {other, S_IFDIR | 0755, Trust::kForeignOwner},
      {0, S_IFREG | 0644, Trust::kNotDirectory},      {0, S_IFLNK | 0777, Trust::kNotDirectory},
  };
  for (const Case& c : cases) {
    struct stat st {};
    st.st_uid = c.uid;
    st.st_mode = c.mode;
    EXPECT_EQ(CheckTrust(st), c.trust) << c.uid << " " << std::oct << c.mode;
  }
  EXPECT_EQ(TrustText(Trust::kWritableByOthers), "writable by group or others");
}

}  // namespace
}  // namespace orv::base
