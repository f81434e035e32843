/*
 * Tests of TerminalGate and the store-backed terminal functions around it. They cover scope
 * decisions, looking up a terminal's configuration group, loading the secret file, enrollment with
 * approval and revocation, concurrent enrollment, logins and throttling. Each test works on its
 * own temporary store, and EnrollTest adds a users file and a secret file so that real gates can
 * be built.
 */
#include "orv/portal/terminal_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "orv/store/store.h"
#include "orv/testsupport/store_seed.h"
#include "orv/testsupport/temp_store.h"
#include "portal_fixture.h"

namespace orv::portal {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSecret = "site-enrollment-secret-0123";
// Management key path under which the group and terminal records are seeded.
const std::string kK = "Software\\Orv\\Kestrel Management";
constexpr const char* kTill = "0080641A2B3C";
// Differs from kTill only in its last digit, so the tests show that a key grants nothing to a
// neighbouring terminal.
constexpr const char* kOther = "0080641A2B3D";

using testsupport::SeedKey;
using testsupport::SeedNumber;
using testsupport::SeedText;

// The old file is removed first, because a case that left it owner-read only could not be reopened
// for writing. Permissions are set after writing, since the loader checks them.
std::string SecretFile(const fs::path& dir, const std::string& text, fs::perms perms) {
  const auto path = dir / "enroll.secret";
  fs::remove(path);
  std::ofstream(path) << text;
  fs::permissions(path, perms);
  return path.string();
}

// ------------------------------------------------------- access decision ----

TEST(TerminalScopeTest, ANodeKeyReachesOnlyItsOwnTerminal) {
  // own is the group the terminal belongs to; each case names the group it asks for.
  const GroupRef own{"KX-41", "Sales"};
  struct Case {
    TerminalRoute route;
    std::string key;  // terminal key the request names
    GroupRef group;   // Config.dat asked for
    bool everything;  // admin / shared account / open routes
    bool node;        // the enrolled terminal kTill
    bool nothing;     // a default scope
  };
  // A node scope reaches check-in, environment and log only for its own key, in either letter
  // case. Update routes need no key. Group config is allowed only for the node's own model and
  // group, compared case-sensitively. The default scope refuses every case.
  const Case cases[] = {
      {TerminalRoute::kCheckIn, kTill, {}, true, true, false},
      {TerminalRoute::kCheckIn, "0080641a2b3c", {}, true, true, false},
      {TerminalRoute::kCheckIn, kOther, {}, true, false, false},
      {TerminalRoute::kEnvironment, kTill, {}, true, true, false},
      {TerminalRoute::kEnvironment, kOther, {}, true, false, false},
      {TerminalRoute::kEnvironment, "", {}, true, false, false},
      {TerminalRoute::kLog, kTill, {}, true, true, false},
      {TerminalRoute::kLog, kOther, {}, true, false, false},
      {TerminalRoute::kLog, "7", {}, true, false, false},
      {TerminalRoute::kUpdate, "", {}, true, true, false},
      {TerminalRoute::kUpdateTime, "", {}, true, true, false},
      {TerminalRoute::kGroupConfig, "", {"KX-41", "Sales"}, true, true, false},
      {TerminalRoute::kGroupConfig, "", {"KX-41", "Office"}, true, false, false},
      {TerminalRoute::kGroupConfig, "", {"KX-20", "Sales"}, true, false, false},
      {TerminalRoute::kGroupConfig, "", {"kx-41", "Sales"}, true, false, false},
  };
  const TerminalScope everything = TerminalScope::Everything();
  const TerminalScope node = TerminalScope::Node(kTill);
  const TerminalScope nothing;
  for (const auto& c : cases) {
    TerminalTarget t;
    t.terminal_key = c.key;
    t.group = c.group;
    t.own_group = own;
    const std::string what = std::to_string(static_cast<int>(c.route)) + " " + c.key + " " +
                             c.group.model + "/" + c.group.group;
    EXPECT_EQ(Allows(everything, c.route, t), c.everything) << what;
    EXPECT_EQ(Allows(node, c.route, t), c.node) << what;
    EXPECT_EQ(Allows(nothing, c.route, t), c.nothing) << what;
  }
  // The overload that takes only a terminal key follows the same rule.
  EXPECT_TRUE(Allows(node, TerminalRoute::kLog, "0080641a2b3c"));
  EXPECT_FALSE(Allows(node, TerminalRoute::kLog, kOther));
  // A bare key cannot reach group configuration, which needs a target that carries groups.
  EXPECT_FALSE(Allows(node, TerminalRoute::kGroupConfig, kTill));
  // A terminal with no group of its own reads no group's file.
  TerminalTarget unassigned;
  // own_group stays empty, so the requested group matches nothing.
  unassigned.group = own;
  EXPECT_FALSE(Allows(node, TerminalRoute::kGroupConfig, unassigned));
}

class StoreTest : public ::testing::Test {
 protected:
  testsupport::TempStore store_;
};

TEST_F(StoreTest, ConfigGroupFollowsPortalGroupOverConfigurationGroup) {
  // Groups live under a model name, and each model name records the model number that terminals
  // refer to.
  SeedKey(kK + "\\ManagedGroups\\KX-41\\Sales");
  SeedKey(kK + "\\ManagedGroups\\KX-41\\Office");
  SeedKey(kK + "\\ManagedGroups\\KX-20\\Sales");
  SeedNumber(kK + "\\Managed Models\\KX-41", "Model", 10);
  SeedNumber(kK + "\\Managed Models\\KX-20", "Model", 1);
  const std::string t = kK + "\\Managed Terminals\\";
  struct Case {
    const char* mac;
    const char* portal;  // nullptr: absent
    const char* config;
    std::int32_t model;    // -1: absent
    const char* expected;  // "model/group", or "" for none
  };
  // Portal Group takes precedence over Configuration Group. The group must still exist under the
  // model found by number, and an unknown or absent model yields no group.
  const Case cases[] = {
      {"000000000001", "Sales", "Office", 10, "KX-41/Sales"},
      {"000000000002", nullptr, "Office", 10, "KX-41/Office"},
      {"000000000003", "Gone", "Office", 10, ""},  // as GetTerminalData: a deleted group
      {"000000000004", nullptr, nullptr, 10, ""},
      {"000000000005", "Office", nullptr, 1, "KX-20/Office"},
      {"000000000006", "Sales", nullptr, 77, ""},  // a model nobody knows
      {"000000000007", "Sales", nullptr, -1, ""},
  };
  for (const auto& c : cases) {
    SeedKey(t + c.mac);
    if (c.portal) SeedText(t + c.mac, "Portal Group", c.portal);
    if (c.config) SeedText(t + c.mac, "Configuration Group", c.config);
    if (c.model >= 0) SeedNumber(t + c.mac, "Model", c.model);
  }
  for (const auto& c : cases) {
    const auto g = ConfigGroupOf(c.mac);
    EXPECT_EQ(g ? g->model + "/" + g->group : std::string(), c.expected) << c.mac;
  }
  EXPECT_FALSE(ConfigGroupOf("00000000000F"));  // no record at all

  // MayReadGroupConfig looks up the node's group in the store seeded above; terminal ...003 points
  // at a deleted group and reaches none.
  const auto node = TerminalScope::Node("000000000001");
  EXPECT_TRUE(MayReadGroupConfig(node, {"KX-41", "Sales"}));
  EXPECT_FALSE(MayReadGroupConfig(node, {"KX-41", "Office"}));
  EXPECT_FALSE(MayReadGroupConfig(TerminalScope::Node("000000000003"), {"KX-41", "Office"}));
  EXPECT_TRUE(MayReadGroupConfig(TerminalScope::Everything(), {"KX-41", "Office"}));
}

// ------------------------------------------------------------ enrollment ----

TEST_F(StoreTest, EnrollmentSecretFileMustBePrivate) {
  using P = fs::perms;
  struct Case {
    std::string text;
    P perms;
    bool ok;
  };
  // Any group or others permission bit refuses the file, as do a too-short secret and a blank
  // first line. A trailing newline is not part of the secret.
  const Case cases[] = {
      {std::string(kSecret) + "\n", P::owner_read | P::owner_write, true},
      {kSecret, P::owner_read, true},
      {kSecret, P::owner_read | P::group_read, false},
      {kSecret, P::owner_read | P::others_read, false},
      {kSecret, P::owner_read | P::group_write, false},
      {"short\n", P::owner_read, false},
      {"\n" + std::string(kSecret), P::owner_read, false},  // the first line is the secret
  };
  for (const auto& c : cases) {
    std::string error;
    const auto s = EnrollmentSecret::Load(SecretFile(store_.dir(), c.text, c.perms), &error);
    EXPECT_EQ(s.has_value(), c.ok) << c.text << " " << error;
    if (s) {
      EXPECT_TRUE(s->Matches(kSecret));
      EXPECT_FALSE(s->Matches(std::string(kSecret) + "x"));
      EXPECT_FALSE(s->Matches(""));
    } else {
      EXPECT_FALSE(error.empty());
      // A refusal must not echo the secret in its reason.
      EXPECT_EQ(error.find(kSecret), std::string::npos);
    }
  }
  std::string error;
  EXPECT_FALSE(EnrollmentSecret::Load(store_.dir() / "missing", &error));
  // A path that does not exist and a directory are both refused.
  EXPECT_FALSE(EnrollmentSecret::Load(store_.dir(), &error));  // a folder
}

class EnrollTest : public StoreTest {
 protected:
  // One admin and one terminal-role account, plus a secret file with owner-only permissions.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(SaveUsersFile(users_,
                              {{"ann", Role::kAdmin, *HashPassword("admin-pass-1")},
                               {"kiosk", Role::kTerminal, *HashPassword("kiosk-pass-1")}},
                              &error));
    config_.enrollment_secret_file =
        SecretFile(store_.dir(), kSecret, fs::perms::owner_read | fs::perms::owner_write);
  }
  std::unique_ptr<TerminalGate> Gate() {
    auto gate = std::make_unique<TerminalGate>(config_, &accounts_);
    EXPECT_EQ(gate->load_error(), "");
    return gate;
  }
  // Every byte the store keeps on disk.
  std::string StoreBytes() const {
    std::string all;
    for (const auto& e : fs::directory_iterator(store_.dir())) {
      // rfind at position 0 is a starts-with test, so every file whose name begins with machine.db
      // is read.
      if (e.path().filename().string().rfind("machine.db", 0) == 0) {
        all += testing::ReadFile(e.path());
      }
    }
    return all;
  }

  fs::path users_ = store_.dir() / "users";
  Config config_;
  Authenticator accounts_{users_};
};

TEST_F(EnrollTest, FirstEnrollmentNeedsTheSecretAndStoresOnlyAHash) {
  auto gate = Gate();
  struct Case {
    const char* id;
    const char* secret;
    int status;
  };
  // Empty, one-character-short and wrongly cased secrets get 401. An 11-character id and a
  // path-like id get 400 before the secret is looked at.
  const Case refused[] = {
      {kTill, "", 401},
      {kTill, "site-enrollment-secret-012", 401},
      {kTill, "SITE-ENROLLMENT-SECRET-0123", 401},
      {"0080641A2B3", kSecret, 400},
      {"../../x", kSecret, 400},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(gate->Enroll(c.id, c.secret, "192.0.2.1").status, c.status) << c.id << c.secret;
  }
  // The refused attempts stored nothing.
  EXPECT_TRUE(ListTerminals().empty());

  // A lowercase id is accepted and stored in upper case, as the listing below shows.
  const auto first = gate->Enroll("0080641a2b3c", kSecret, "192.0.2.1");
  ASSERT_EQ(first.status, 200) << first.why;
  // The key is 64 lowercase hex characters and is never echoed in why.
  ASSERT_EQ(first.node_key.size(), 64U);
  EXPECT_EQ(first.node_key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(first.why.find(first.node_key), std::string::npos);

  // The store holds the key nowhere in the clear, and nothing of it lies in
  // the management key.
  std::string upper = first.node_key;
  // The store is searched in both letter cases, since hex could be kept either way.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto bytes = StoreBytes();
  EXPECT_EQ(bytes.find(first.node_key), std::string::npos);
  EXPECT_EQ(bytes.find(upper), std::string::npos);
  store::Key mgmt;
  // Enrollment writes nothing under the management key, which stays absent.
  EXPECT_NE(store::Open(store::Root::kLocalMachine, kK, store::Access::kRead, &mgmt),
            store::Status::kOk);
  const auto list = ListTerminals();
  ASSERT_EQ(list.size(), 1U);
  EXPECT_EQ(list[0].terminal_key, kTill);
  EXPECT_TRUE(list[0].enrolled);
  EXPECT_FALSE(list[0].enrolled_at.empty());

  EXPECT_TRUE(VerifyNodeKey(kTill, first.node_key));
  // Node keys compare without regard to hex letter case.
  EXPECT_TRUE(VerifyNodeKey(kTill, upper));
  EXPECT_FALSE(VerifyNodeKey(kOther, first.node_key));
  // Dropping the first character and appending one keeps the length but changes the key.
  EXPECT_FALSE(VerifyNodeKey(kTill, first.node_key.substr(1) + "0"));
  EXPECT_FALSE(VerifyNodeKey(kTill, ""));

  // No secret configured: enrollment is off.
  Config closed;
  // A default Config has no secret file, so enrollment answers 403.
  TerminalGate off(closed, &accounts_);
  EXPECT_EQ(off.Enroll(kOther, kSecret, "192.0.2.1").status, 403);
}

TEST_F(EnrollTest, EnrollingAgainNeedsOneApprovalEachAndRevokeEndsTheKey) {
  auto gate = Gate();
  const auto first = gate->Enroll(kTill, kSecret, "192.0.2.1");
  ASSERT_EQ(first.status, 200);
  // Repeated enrollments are refused with 409 and leave the stored key alone.
  EXPECT_EQ(gate->Enroll(kTill, kSecret, "192.0.2.1").status, 409);
  EXPECT_EQ(gate->Enroll(kTill, kSecret, "192.0.2.1").status, 409);
  EXPECT_TRUE(VerifyNodeKey(kTill, first.node_key));  // the refused tries changed nothing

  std::string error;
  ASSERT_TRUE(ApproveEnrollment(kTill, &error)) << error;
  // Approval only marks the terminal; the key itself changes at the next enrollment.
  EXPECT_TRUE(ListTerminals().at(0).approval_pending);
  const auto second = gate->Enroll(kTill, kSecret, "192.0.2.1");
  ASSERT_EQ(second.status, 200) << second.why;
  EXPECT_NE(second.node_key, first.node_key);
  EXPECT_FALSE(VerifyNodeKey(kTill, first.node_key));
  EXPECT_TRUE(VerifyNodeKey(kTill, second.node_key));
  EXPECT_FALSE(ListTerminals().at(0).approval_pending);
  // The approval is used up by that single enrollment.
  EXPECT_EQ(gate->Enroll(kTill, kSecret, "192.0.2.1").status, 409);  // exactly once

  bool existed = false;
  // Revocation accepts the key in either letter case and removes the terminal from the list. A
  // second revocation still succeeds but reports existed as false.
  ASSERT_TRUE(RevokeTerminal("0080641a2b3c", &existed, &error)) << error;
  EXPECT_TRUE(existed);
  EXPECT_FALSE(VerifyNodeKey(kTill, second.node_key));
  EXPECT_TRUE(ListTerminals().empty());
  ASSERT_TRUE(RevokeTerminal(kTill, &existed, &error));
  EXPECT_FALSE(existed);
  EXPECT_FALSE(ApproveEnrollment("nope", &error));
  // Revoked: the terminal enrolls afresh with the secret.
  EXPECT_EQ(gate->Enroll(kTill, kSecret, "192.0.2.1").status, 200);
}

TEST_F(EnrollTest, ConcurrentEnrollmentsOfOneKeyHaveOneWinner) {
  // Six threads call EnrollTerminal directly, bypassing the gate and its throttle. Exactly one may
  // enroll, and the other five must find the terminal already enrolled.
  auto run = [&] {
    std::atomic<int> enrolled{0}, refused{0};
    std::vector<std::thread> threads;
    threads.reserve(6);
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back([&] {
        const auto r = EnrollTerminal(kTill);
        if (r.status == EnrollStatus::kEnrolled) ++enrolled;
        if (r.status == EnrollStatus::kNeedsApproval) ++refused;
      });
    }
    for (auto& t : threads) t.join();
    return std::pair<int, int>(enrolled, refused);
  };
  EXPECT_EQ(run(), std::make_pair(1, 5));
  std::string error;
  ASSERT_TRUE(ApproveEnrollment(kTill, &error));
  // After one approval the race repeats with a single winner, so an approval is consumed only once
  // even under contention.
  EXPECT_EQ(run(), std::make_pair(1, 5));
  // Whoever won, exactly one key is stored.
  store::Key t;
  ASSERT_EQ(store::Open(store::Root::kLocalMachine, std::string(kTerminalKeysPath) + "\\" + kTill,
                        store::Access::kRead, &t),
            store::Status::kOk);
  store::KeyInfo info;
  ASSERT_EQ(t.QueryInfo(&info), store::Status::kOk);
  EXPECT_EQ(info.values, 2U);  // the key's hash and the enrollment time
}

// ---------------------------------------------------------------- logins ----

TEST_F(EnrollTest, LoginsOfTheTerminalRoutes) {
  auto gate = Gate();
  const auto till = gate->Enroll(kTill, kSecret, "192.0.2.1");
  const auto other = gate->Enroll(kOther, kSecret, "192.0.2.1");
  ASSERT_EQ(till.status, 200);
  ASSERT_EQ(other.status, 200);
  Config shared_config = config_;
  shared_config.shared_terminal_logins = true;
  TerminalGate shared(shared_config, &accounts_);
  struct Case {
    TerminalGate* gate;
    std::string user, password;
    int status;
    const char* scope;  // "all", "node", ""
  };
  // A node key works only with its own terminal key, in either case. The enrollment secret is not
  // a password, and an unenrolled terminal is refused. The terminal-role account gets 403 except
  // on the gate that allows shared logins.
  const Case cases[] = {
      {gate.get(), kTill, till.node_key, 200, "node"},
      {gate.get(), "0080641a2b3c", till.node_key, 200, "node"},
      {gate.get(), kOther, till.node_key, 401, ""},
      {gate.get(), kTill, other.node_key, 401, ""},
      {gate.get(), kTill, kSecret, 401, ""},
      {gate.get(), "00000000000F", till.node_key, 401, ""},
      {gate.get(), "ann", "admin-pass-1", 200, "all"},
      {gate.get(), "ann", "not-it-1", 401, ""},
      {gate.get(), "kiosk", "kiosk-pass-1", 403, ""},
      {&shared, "kiosk", "kiosk-pass-1", 200, "all"},
      {gate.get(), "nobody", "kiosk-pass-1", 401, ""},
  };
  for (const auto& c : cases) {
    const auto r = c.gate->Login(c.user, c.password, "192.0.2.9");
    EXPECT_EQ(r.status, c.status) << c.user << " " << r.why;
    const std::string scope = r.scope.everything() ? "all" : r.scope.node() ? "node" : "";
    EXPECT_EQ(scope, c.scope) << c.user;
    if (r.scope.node()) {
      EXPECT_EQ(r.scope.terminal_key(), kTill);
    }
    // No reason may contain the password that was tried.
    EXPECT_EQ(r.why.find(c.password), std::string::npos);
  }
}

TEST_F(EnrollTest, GuessesAtNodeKeysAndTheSecretAreThrottled) {
  auto gate = Gate();
  const auto till = gate->Enroll(kTill, kSecret, "192.0.2.1");
  ASSERT_EQ(till.status, 200);
  // Five wrong node keys for one terminal: the right one waits too, and is
  // not even checked.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(gate->Login(kTill, "guess", "192.0.2.2").status, 401);
  // The right key sent from another address still gets 429, so failures count against the terminal
  // key, not only per address.
  auto r = gate->Login(kTill, till.node_key, "192.0.2.3");
  EXPECT_EQ(r.status, 429);
  EXPECT_GE(r.retry_after.count(), 1);
  // Guessing the secret from one address, whatever key a guess names.
  for (int i = 0; i < 5; ++i) {
    // Each guess names a different valid terminal key, so every one reaches the secret check.
    EXPECT_EQ(gate->Enroll("00000000000" + std::to_string(i), "guess", "192.0.2.4").status, 401);
  }
  // A correct secret from a fresh address is still throttled, and no node key is issued.
  const auto e = gate->Enroll(kOther, kSecret, "192.0.2.5");
  EXPECT_EQ(e.status, 429);
  EXPECT_TRUE(e.node_key.empty());
}

}  // namespace
}  // namespace orv::portal
