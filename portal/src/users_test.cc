#include "orv/portal/users.h"

#include <gtest/gtest.h>

#include <fstream>

#include "orv/testsupport/temp_store.h"

namespace orv::portal {
namespace {

TEST(UsersTest, HashesAreSaltedAndVerify) {
  const auto a = HashPassword("pa55word!");
  const auto b = HashPassword("pa55word!");
  ASSERT_TRUE(a && b);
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
  for (const char* bad : {"ann:admin\n", "ann:root:$h\n", "a n:admin:$h\n", "ann:admin:\n",
                          "ann:admin:$h\nann:admin:$h\n", ":admin:$h\n"}) {
    EXPECT_FALSE(ParseUsers(bad, &error)) << bad;
  }
}

TEST(AuthenticatorTest, FollowsTheFile) {
  testsupport::TempDir dir;
  const auto path = dir.path() / "users";
  Authenticator auth(path);
  EXPECT_FALSE(auth.Check("ann", "secret-1"));  // no file: nobody

  std::string error;
  ASSERT_TRUE(SaveUsersFile(path, {{"ann", Role::kAdmin, *HashPassword("secret-1")}}, &error));
  EXPECT_EQ(auth.Check("ann", "secret-1"), Role::kAdmin);
  EXPECT_EQ(auth.Check("ann", "secret-1"), Role::kAdmin);  // remembered
  EXPECT_FALSE(auth.Check("ann", "secret-2"));
  EXPECT_FALSE(auth.Check("bob", "secret-1"));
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

}  // namespace
}  // namespace orv::portal
