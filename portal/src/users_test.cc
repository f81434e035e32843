/*
 * Tests the account file and the Authenticator against real files in a temporary folder. One group
 * checks hashing, parsing and how SaveUsersFile treats ownership, permissions and anything left at
 * its temporary name. The Authenticator tests check that logins follow edits to the file,
 * including edits made during a verify. They also check that unknown names cost one real
 * verification and that throttling comes before any password check. Two tests swap in a counting
 * verifier or a controlled clock through AuthenticatorOptions to watch these steps.
 */
#include "orv/portal/users.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <utility>

#include "orv/testsupport/temp_store.h"
#include "portal_fixture.h"

namespace orv::portal {
namespace {

TEST(UsersTest, HashesAreSaltedAndVerify) {
  const auto a = HashPassword("pa55word!");
  const auto b = HashPassword("pa55word!");
  ASSERT_TRUE(a && b);
  // The random salt makes two hashes of the same password differ, and the password does not appear
  // in the hash.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->find("pa55word"), std::string::npos);
  EXPECT_TRUE(VerifyPassword(*a, "pa55word!"));
  EXPECT_FALSE(VerifyPassword(*a, "pa55word"));
  EXPECT_FALSE(VerifyPassword("not a hash", "pa55word!"));
}

TEST(UsersTest, ParsesAndRefusesMalformedLines) {
  std::string error;
  const auto users = ParseUsers("# comment\n\nann:admin:$argon2id$x\nbob:terminal:$h\n", &error);
  ASSERT_TRUE(users) << error;
  ASSERT_EQ(users->size(), 2U);
  EXPECT_EQ((*users)[1].role, Role::kTerminal);
  EXPECT_EQ(SerializeUsers(*users).find("ann:admin:$argon2id$x\n") != std::string::npos, true);
  // In order, these cases are: a missing hash field, an unknown role, a space in the name, an
  // empty hash, a duplicate name and an empty name.
  for (const char* bad : {"ann:admin\n", "ann:root:$h\n", "a n:admin:$h\n", "ann:admin:\n",
                          "ann:admin:$h\nann:admin:$h\n", ":admin:$h\n"}) {
    EXPECT_FALSE(ParseUsers(bad, &error)) << bad;
  }
}

// Root edits the portal's file for it: the file must stay the portal's,
// or the portal (its own user) can no longer read its accounts.
TEST(UsersTest, RootKeepsTheFileItsOwnersOrItsFolders) {
  // Only root may chown to someone else, so the test cannot run without root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  testsupport::TempDir dir;
  const auto folder = dir.path() / "portal";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // The folder is given to owner ids unlike the test's own, so the new file can only have got them
  // from the folder.
  ASSERT_EQ(::chown(folder.c_str(), 4242, 4343), 0);
  const auto path = folder / "users";
  const auto owner = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return std::pair(st.st_uid, st.st_gid);
  };
  std::string error;
  ASSERT_TRUE(SaveUsersFile(path, {{"ann", Role::kAdmin, "$h"}}, &error)) << error;
  EXPECT_EQ(owner(), std::pair(uid_t{4242}, gid_t{4343}));  // new: the folder's
  ASSERT_EQ(::chown(path.c_str(), 5151, 5252), 0);
  ASSERT_TRUE(SaveUsersFile(path, {{"bob", Role::kAdmin, "$h"}}, &error)) << error;
  EXPECT_EQ(owner(), std::pair(uid_t{5151}, gid_t{5252}));  // replaced: the old file's
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask covers the setuid, setgid and sticky bits as well, so all of those must be clear too.
  EXPECT_EQ(st.st_mode & 07777, 0600U);
}

TEST(AuthenticatorTest, FollowsTheFile) {
  testsupport::TempDir dir;
  const auto path = dir.path() / "users";
  Authenticator auth(path);
  EXPECT_FALSE(auth.Check("ann", "secret-1"));  // no file: nobody

  std::string error;
  ASSERT_TRUE(SaveUsersFile(path, {{"ann", Role::kAdmin, *HashPassword("secret-1")}}, &error));
  EXPECT_EQ(auth.Check("ann", "secret-1"), Role::kAdmin);
  // The second call is answered from the remembered credentials without a verify.
  EXPECT_EQ(auth.Check("ann", "secret-1"), Role::kAdmin);  // remembered
  EXPECT_FALSE(auth.Check("ann", "secret-2"));
  EXPECT_FALSE(auth.Check("bob", "secret-1"));
  // The name is not split at ':', so a whole "name:password" given as the user name matches no
  // account.
  EXPECT_FALSE(auth.Check("ann:secret-1", ""));

  // A new password, or a removed account, takes effect at once even though
  // the old credentials had been remembered.
  ASSERT_TRUE(SaveUsersFile(path, {{"ann", Role::kTerminal, *HashPassword("secret-2")}}, &error));
  EXPECT_FALSE(auth.Check("ann", "secret-1"));
  EXPECT_EQ(auth.Check("ann", "secret-2"), Role::kTerminal);
  ASSERT_TRUE(SaveUsersFile(path, {}, &error));
  EXPECT_FALSE(auth.Check("ann", "secret-2"));

  // A damaged file admits nobody.
  std::ofstream(path) << "garbage\n";
  EXPECT_FALSE(auth.Check("ann", "secret-2"));
}

// A verifier that counts its calls and checks nothing expensive.
struct CountingVerifier {
  // calls is atomic, but last_hash is a plain field, so these tests call the verifier from one
  // thread only.
  std::atomic<int> calls{0};
  std::string last_hash;
  std::function<bool(const std::string&, std::string_view)> Fn() {
    return [this](const std::string& hash, std::string_view password) {
      ++calls;
      last_hash = hash;
      // It delegates to the real check, so outcomes match the default verifier while the calls are
      // counted.
      return VerifyPassword(hash, password);
    };
  }
};

TEST(AuthenticatorTest, UnknownNamesCostARealVerification) {
  testsupport::TempDir dir;
  const auto path = dir.path() / "users";
  const auto hash = *HashPassword("secret-1");
  std::string error;
  ASSERT_TRUE(SaveUsersFile(path, {{"ann", Role::kAdmin, hash}}, &error));
  CountingVerifier verifier;
  AuthenticatorOptions options;
  options.verify = verifier.Fn();
  Authenticator auth(path, options);

  struct Case {
    const char* user;
    const char* password;
    bool ok;
  };
  const Case cases[] = {
      {"nobody", "secret-1", false},  // unknown name
      {"ann", "secret-2", false},     // wrong password
      {"Ann", "secret-1", false},     // names are exact
      {"", "", false},
      {"ann", "secret-1", true},
  };
  // The correct login comes last, so none of the earlier cases can be answered from remembered
  // credentials, and each case costs exactly one verify call.
  for (const auto& c : cases) {
    const int before = verifier.calls;
    EXPECT_EQ(auth.Login(c.user, c.password, "").ok(), c.ok) << c.user;
    EXPECT_EQ(verifier.calls, before + 1) << c.user;
    // A real password hash, not the account's, for names without one.
    EXPECT_EQ(verifier.last_hash.rfind("$argon2id$", 0), 0U) << c.user;
    EXPECT_EQ(verifier.last_hash == hash, std::string_view(c.user) == "ann") << c.user;
  }
}

// The after_verify hook rewrites the file between the verify and the recheck, which simulates an
// edit made while a login is being checked.
TEST(AuthenticatorTest, AnAccountDeletedDuringItsCheckDoesNotLogIn) {
  testsupport::TempDir dir;
  const auto path = dir.path() / "users";
  const std::vector<UserEntry> both = {{"ann", Role::kAdmin, *HashPassword("secret-1")},
                                       {"bob", Role::kAdmin, *HashPassword("secret-2")}};
  struct Case {
    const char* name;
    std::vector<UserEntry> during;  // the file as it is once the password verified
    bool ok;
  };
  const Case cases[] = {
      {"unchanged", both, true},
      {"deleted", {both[1]}, false},
      {"new password", {{"ann", Role::kAdmin, *HashPassword("other-1")}, both[1]}, false},
      {"demoted", {{"ann", Role::kTerminal, both[0].hash}, both[1]}, true},
      {"emptied", {}, false},
  };
  // Each case builds a fresh Authenticator on a freshly saved file, so no remembered credentials
  // or old stamp carry over from the previous case.
  for (const auto& c : cases) {
    std::string error;
    ASSERT_TRUE(SaveUsersFile(path, both, &error));
    AuthenticatorOptions options;
    // The hook runs on every later Login of this case too, rewriting the same contents each time.
    options.after_verify = [&] { ASSERT_TRUE(SaveUsersFile(path, c.during, &error)); };
    Authenticator auth(path, options);
    const auto r = auth.Login("ann", "secret-1", "");
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (std::string_view(c.name) == "demoted") {
      EXPECT_EQ(r.role, Role::kTerminal);
    }
    // Nor is a refused login remembered for later.
    if (!c.ok) {
      // The file still holds c.during, so this second login also fails, and it shows the first
      // refusal left nothing remembered.
      EXPECT_FALSE(auth.Login("ann", "secret-1", "").ok()) << c.name;
    }
  }
}

TEST(AuthenticatorTest, FailuresAreThrottledBeforeThePasswordIsLookedAt) {
  testsupport::TempDir dir;
  const auto path = dir.path() / "users";
  std::string error;
  ASSERT_TRUE(SaveUsersFile(path, {{"ann", Role::kAdmin, *HashPassword("secret-1")}}, &error));
  std::chrono::steady_clock::time_point now{};
  CountingVerifier verifier;
  AuthenticatorOptions options;
  // The clock is frozen until the test moves `now`, so the throttle's waits depend on no real
  // time.
  options.clock = [&] { return now; };
  options.verify = verifier.Fn();
  Authenticator auth(path, options);

  // This first login verifies, and from then on the credentials are remembered.
  EXPECT_TRUE(auth.Login("ann", "secret-1", "192.0.2.1").ok());  // remembered from now on
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(auth.Login("ann", "guess", "192.0.2.1").outcome, LoginResult::Outcome::kDenied);
  }
  const int calls = verifier.calls;
  // Even the remembered right password waits: it would answer guesses fast.
  auto r = auth.Login("ann", "secret-1", "192.0.2.7");
  EXPECT_EQ(r.outcome, LoginResult::Outcome::kThrottled);
  EXPECT_EQ(r.retry_after.count(), 1);
  // Check passes no address, and it is refused by the name's failures alone.
  EXPECT_FALSE(auth.Check("ann", "secret-1"));
  // No throttled attempt reaches the verifier.
  EXPECT_EQ(verifier.calls, calls);
  now += std::chrono::seconds(1);
  EXPECT_TRUE(auth.Login("ann", "secret-1", "192.0.2.7").ok());
  // Success forgets the name's failures.
  EXPECT_EQ(auth.Login("ann", "guess", "192.0.2.7").outcome, LoginResult::Outcome::kDenied);
  EXPECT_TRUE(auth.Login("ann", "secret-1", "192.0.2.7").ok());
}

TEST(UsersFileTest, SaveNeverWritesThroughALinkAtTheTemporaryName) {
  testsupport::TempDir dir;
  const auto path = dir.path() / "users";
  const auto victim = dir.path() / "victim";
  std::ofstream(victim) << "precious\n";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"link to a file", [&] { std::filesystem::create_symlink(victim, path.string() + ".tmp"); }},
      {"dangling link",
       [&] { std::filesystem::create_symlink(dir.path() / "new", path.string() + ".tmp"); }},
      {"stale file", [&] { std::ofstream(path.string() + ".tmp") << "half written"; }},
  };
  for (const auto& c : cases) {
    // The cases run in order on one path, so each save also replaces the file left by the case
    // before.
    c.plant();
    std::string error;
    ASSERT_TRUE(SaveUsersFile(path, {{"ann", Role::kAdmin, "$h"}}, &error)) << c.name << error;
    EXPECT_EQ(testing::ReadFile(victim), "precious\n") << c.name;
    // Following the dangling link would have created "new", so its absence shows the link was
    // removed, not followed.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "new")) << c.name;
    EXPECT_FALSE(std::filesystem::is_symlink(path)) << c.name;
    // symlink_status does not follow links, so even a leftover link at the temporary name would
    // count as existing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path.string() + ".tmp")))
        << c.name;
    std::vector<UserEntry> users;
    ASSERT_TRUE(LoadUsersFile(path, &users, &error));
    ASSERT_EQ(users.size(), 1U) << c.name;
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U) << c.name;
  }
}

}  // namespace
}  // namespace orv::portal
