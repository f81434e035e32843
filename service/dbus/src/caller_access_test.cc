/*
 * Tests the access rules. WithinOrvKey is checked against a table of roots, paths and keys, and
 * the open table against the method specs it names. The tests also fix which uids count as
 * privileged. Through MethodTable::Invoke on a temporary store, they check what privileged and
 * unprivileged callers actually get back, that instance properties are checked when a method runs,
 * what a refusal writes to standard error in service mode, and that a scope with no check refuses.
 * The Invoke tests share the fixture's table, instances and seeded keys.
 */
#include "orv/service/caller_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "orv/core/schema.h"
#include "orv/service/diag.h"
#include "orv/testsupport/store_seed.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service {
namespace {

// Each row gives root, path, key and whether the joined path lies under the Orv key; on failure
// the message prints all three.
TEST(CallerAccess, OrvKeyScopeReadsPathsAsTheStoreDoes) {
  struct Case {
    const char* root;
    const char* path;
    const char* key;
    bool within;
  };
  const Case cases[] = {
      {"HKEY_LOCAL_MACHINE", "Software", "Orv", true},
      {"HKEY_LOCAL_MACHINE", "Software\\Orv", "", true},
      {"HKEY_LOCAL_MACHINE", "", "Software\\Orv", true},
      {"HKEY_LOCAL_MACHINE", "software\\ORV\\Kestrel Management", "Managed Models", true},
      {"HKEY_LOCAL_MACHINE", "Software\\Orv\\Kestrel Management\\x..y", "", true},
      {"HKEY_LOCAL_MACHINE", "Software", "", false},
      {"HKEY_LOCAL_MACHINE", "", "", false},
      {"HKEY_LOCAL_MACHINE", "Software\\Orvx", "", false},
      {"HKEY_LOCAL_MACHINE", "Software\\Or", "", false},
      {"HKEY_LOCAL_MACHINE", "System\\Orv", "", false},
      // Climbing, other separators, empty and dot names: refused, not resolved.
      {"HKEY_LOCAL_MACHINE", "Software\\Orv\\..\\..", "Something", false},
      {"HKEY_LOCAL_MACHINE", "Software\\Orv\\..\\..\\Something", "", false},
      {"HKEY_LOCAL_MACHINE", "Software\\..\\Software\\Orv", "", false},
      {"HKEY_LOCAL_MACHINE", "Software\\Orv", "..", false},
      {"HKEY_LOCAL_MACHINE", "Software\\Orv\\.", "", false},
      {"HKEY_LOCAL_MACHINE", "Software/Orv", "x", false},
      {"HKEY_LOCAL_MACHINE", "Software\\Orv", "a/b", false},
      {"HKEY_LOCAL_MACHINE", "Software\\\\Orv", "", false},
      {"HKEY_LOCAL_MACHINE", "\\Software\\Orv", "", false},
      {"HKEY_LOCAL_MACHINE", "Software\\Orv\\", "", false},
      // Other roots, and names the store does not know.
      {"HKEY_CURRENT_USER", "Software\\Orv", "", false},
      {"HKEY_USERS", ".DEFAULT\\Software\\Orv", "", false},
      {"HKEY_USERS", "Software\\Orv", "", false},
      {"HKEY_CLASSES_ROOT", "Software\\Orv", "", false},
      {"hkey_local_machine", "Software\\Orv", "", false},
      {"HKLM", "Software\\Orv", "", false},
      {"", "Software\\Orv", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithinOrvKey(c.root, c.path, c.key), c.within)
        << c.root << " | " << c.path << " | " << c.key;
  }
  // The 14-character string keeps its embedded NUL: 8 for Software, 1 separator, 3 for Orv, then
  // the NUL and x.
  EXPECT_FALSE(WithinOrvKey("HKEY_LOCAL_MACHINE", std::string("Software\\Orv\0x", 14), ""));
  // A long run of separators costs nothing.
  EXPECT_FALSE(WithinOrvKey("HKEY_LOCAL_MACHINE", std::string(1 << 20, '\\'), ""));
}

// Each open row must name a method the spec knows, appear once, and be the very entry
// FindOpenMethod returns, so no earlier duplicate can shadow it.
TEST(CallerAccess, TheOpenTableNamesRealMethodsOnceWithArgumentsItsScopeReads) {
  std::set<std::pair<Interface, std::string_view>> seen;
  for (const OpenMethod& m : OpenMethods()) {
    SCOPED_TRACE(std::string(SpecOf(m.iface).interface_name) + "." + std::string(m.method));
    const MethodSpec* spec = FindMethod(m.iface, m.method);
    ASSERT_NE(spec, nullptr);
    EXPECT_TRUE(seen.emplace(m.iface, m.method).second);
    EXPECT_EQ(FindOpenMethod(m.iface, m.method), &m);
    // Each scope reads fixed arguments: a listed-unit check reads a leading string and refuses
    // with an int status, and an Orv-key check reads three leading strings (root, path, key).
    switch (m.scope) {
      case Scope::kListedUnit:
        EXPECT_EQ(spec->in_signature.substr(0, 1), "s");
        EXPECT_EQ(spec->out_signature, "i");  // the refusal is a status number
        break;
      case Scope::kOrvKeyInArguments:
        EXPECT_EQ(spec->in_signature.substr(0, 3), "sss");
        break;
      case Scope::kOrvKeyInProperties:
      case Scope::kAnyArguments:
        break;
    }
    // An empty-text refusal only fits a method whose reply is a single string.
    if (m.refusal == RefusalForm::kEmptyText) {
      EXPECT_EQ(spec->out_signature, "s");
    }
  }
  // ORVSayHello is a real method but is not open.
  EXPECT_EQ(FindOpenMethod(Interface::kXmlReg, "ORVSayHello"), nullptr);
}

TEST(CallerAccess, RootAndTheServicesOwnUserArePrivileged) {
  EXPECT_TRUE(Caller::OfUid(0).privileged);
  EXPECT_TRUE(Caller::OfUid(::geteuid()).privileged);
  // Skipped when the test itself runs as 65534, because that uid would then be the effective one.
  if (::geteuid() != 65534) {
    EXPECT_FALSE(Caller::OfUid(65534).privileged);
  }
  EXPECT_FALSE(Caller::Unknown().privileged);
  // A default-built Caller counts as privileged; Caller::Unknown does not.
  EXPECT_TRUE(Caller{}.privileged);
}

// Invoke applies the table to every call; the methods here are stand-ins
// except the registry XML ones, which run against a real store.
class UnprivilegedInvokeTest : public ::testing::Test {
 protected:
  // Registers the core area, then replaces the two service bodies with ones that record the unit
  // name and answer 0, so controlled_ shows which calls reached a body.
  void SetUp() override {
    RegisterCoreArea(table_);
    for (const char* method : {"ORVStartService", "ORVGetStatus"}) {
      table_.Implement(Interface::kScm, method, [this](const Call& call) {
        controlled_.push_back(call.Text(0));
        return Reply::Int(0);
      });
    }
    table_.Implement(Interface::kXmlReg, "ORVGetUpdateTime",
                     [](const Call&) { return Reply::Text("12:00"); });
    table_.Implement(Interface::kXmlReg, "ORVGetTermCount",
                     [](const Call&) { return Reply::Int(7); });
    // Only the unit named "listed" passes the listed-unit scope for unprivileged callers.
    table_.SetScopeCheck(Scope::kListedUnit,
                         [](const Call& call) { return call.Text(0) == "listed"; });
    xmlreg_ = table_.NewInstance(Interface::kXmlReg);
    scm_ = table_.NewInstance(Interface::kScm);
    // Seeds one key under the user root, one machine key outside Orv, and one inside Orv for the
    // allowed read.
    Seed(store::Root::kCurrentUser, "Software\\Secret");
    Seed(store::Root::kLocalMachine, "Something");
    Seed(store::Root::kLocalMachine, "Software\\Orv\\Kestrel Management");
  }

  static void Seed(store::Root root, const std::string& path) {
    testsupport::SeedText(path, "v", "seeded", root);
  }
  static bool Exists(store::Root root, const std::string& path) {
    return testsupport::KeyExists(path, root);
  }

  // Registry calls go to xmlreg_, and every other interface goes to scm_.
  Reply Invoke(Interface iface, const char* method, std::vector<Value> args, Caller caller) {
    auto& instance = iface == Interface::kXmlReg ? *xmlreg_ : *scm_;
    return table_.Invoke(iface, method, instance, std::move(args), {}, caller);
  }

  // Members are built in this order, so the temporary store exists before the table and its
  // instances and outlives them.
  testsupport::TempStore store_;
  ServiceState state_;
  MethodTable table_{state_};
  std::shared_ptr<Instance> xmlreg_, scm_;
  std::vector<std::string> controlled_;
};

TEST_F(UnprivilegedInvokeTest, EachCallerGetsItsShare) {
  const Caller root = Caller::OfUid(0);
  // uid 65534 with privileged false is the unprivileged caller in every case below.
  const Caller other{65534, false};
  const std::string hklm = "HKEY_LOCAL_MACHINE", hkcu = "HKEY_CURRENT_USER";
  const std::string doc =
      "<orvRegKey name=\"Planted\"><orvRegValue name=\"x\" type=\"REG_SZ\" "
      "value=\"TopSecretValue\"/></orvRegKey>";
  struct Case {
    const char* what;
    Interface iface;
    const char* method;
    std::vector<Value> args;
    Caller caller;
    ReplyStatus status;
    std::variant<std::monostate, std::int32_t, std::string> out;  // when kOk
    const char* contains = "";                                    // in the text result
  };
  // Refusals take the row's form: an unlisted unit gets kOk with kAccessDeniedStatus as the
  // number, a registry read gets kOk with empty text, and writes and closed methods get
  // kAccessDenied.
  const Case cases[] = {
      {"open method",
       Interface::kXmlReg,
       "ORVGetUpdateTime",
       {},
       other,
       ReplyStatus::kOk,
       std::string("12:00")},
      {"method the portal does not use",
       Interface::kXmlReg,
       "ORVGetTermCount",
       {-1},
       other,
       ReplyStatus::kAccessDenied,
       {}},
      {"the same for root", Interface::kXmlReg, "ORVGetTermCount", {-1}, root, ReplyStatus::kOk, 7},
      {"inline method",
       Interface::kXmlReg,
       "ORVSayHello",
       {std::string("hi")},
       other,
       ReplyStatus::kAccessDenied,
       {}},
      {"listed unit",
       Interface::kScm,
       "ORVStartService",
       {std::string("listed")},
       other,
       ReplyStatus::kOk,
       0},
      {"unit not listed",
       Interface::kScm,
       "ORVStartService",
       {std::string("poweroff.target")},
       other,
       ReplyStatus::kOk,
       kAccessDeniedStatus},
      {"status of a unit not listed",
       Interface::kScm,
       "ORVGetStatus",
       {std::string("sshd")},
       other,
       ReplyStatus::kOk,
       kAccessDeniedStatus},
      {"root, any unit",
       Interface::kScm,
       "ORVStartService",
       {std::string("poweroff.target")},
       root,
       ReplyStatus::kOk,
       0},
      {"own key",
       Interface::kXmlReg,
       "ORVGetRegistryXmlKey",
       {hklm, std::string("Software\\Orv"), std::string("Kestrel Management")},
       other,
       ReplyStatus::kOk,
       {},
       "seeded"},
      {"root's own store",
       Interface::kXmlReg,
       "ORVGetRegistryXmlKey",
       {hkcu, std::string("Software"), std::string("Secret")},
       other,
       ReplyStatus::kOk,
       std::string()},
      {"climbing out",
       Interface::kXmlReg,
       "ORVGetRegistryXmlKey",
       {hklm, std::string("Software\\Orv\\..\\.."), std::string("Something")},
       other,
       ReplyStatus::kOk,
       std::string()},
      {"another machine key",
       Interface::kXmlReg,
       "ORVGetRegistryXmlKey",
       {hklm, std::string(), std::string("Something")},
       other,
       ReplyStatus::kOk,
       std::string()},
      {"root reads root's store",
       Interface::kXmlReg,
       "ORVGetRegistryXmlKey",
       {hkcu, std::string("Software"), std::string("Secret")},
       root,
       ReplyStatus::kOk,
       {},
       "seeded"},
      {"write into root's store",
       Interface::kXmlReg,
       "ORVUpdateRegistryKey",
       {hkcu, std::string("Software"), std::string("Secret"), doc},
       other,
       ReplyStatus::kAccessDenied,
       {}},
      {"write climbing out",
       Interface::kXmlReg,
       "ORVUpdateRegistryKey",
       {hklm, std::string("Software\\Orv\\..\\.."), std::string("Something"), doc},
       other,
       ReplyStatus::kAccessDenied,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = Invoke(c.iface, c.method, c.args, c.caller);
    EXPECT_EQ(reply.status, c.status) << reply.message;
    // Output is only checked on kOk; an unset out or an empty contains skips that check.
    if (c.status != ReplyStatus::kOk) continue;
    if (!std::holds_alternative<std::monostate>(c.out)) {
      EXPECT_EQ(reply.out, c.out);
    }
    if (*c.contains != '\0') {
      ASSERT_TRUE(std::holds_alternative<std::string>(reply.out));
      EXPECT_NE(std::get<std::string>(reply.out).find(c.contains), std::string::npos);
    }
  }
  // Only the listed unit and root's unlisted one reached the recording body; the refused start and
  // status calls did not.
  EXPECT_EQ(controlled_, (std::vector<std::string>{"listed", "poweroff.target"}));
  // Neither refused write created its Planted key, either under the user root or at the machine
  // key reached by climbing.
  EXPECT_FALSE(Exists(store::Root::kCurrentUser, "Software\\Secret\\Planted"));
  EXPECT_FALSE(Exists(store::Root::kLocalMachine, "Software\\Orv\\..\\..\\Something\\Planted"));
  EXPECT_FALSE(Exists(store::Root::kLocalMachine, "Something\\Planted"));
}

// ORVGetRegistryXml and ORVUpdateRegistry take their key from the instance properties, which the
// test points straight at the user root. The scope is checked when the method runs, so both calls
// refuse, each in its own form: empty text for the read, kFail for the write.
TEST_F(UnprivilegedInvokeTest, PropertiesAreCheckedWhenTheMethodRuns) {
  const Caller other{65534, false};
  const auto* sys_key = table_.FindProperty(Interface::kXmlReg, "ORVBaseSysKey");
  const auto* path = table_.FindProperty(Interface::kXmlReg, "ORVBaseKeyPath");
  const auto* name = table_.FindProperty(Interface::kXmlReg, "ORVRegKeyName");
  const std::string doc =
      "<orvRegKey name=\"Planted\"><orvRegValue name=\"x\" type=\"REG_SZ\" "
      "value=\"1\"/></orvRegKey>";

  sys_key->set(*xmlreg_, "HKEY_CURRENT_USER");
  path->set(*xmlreg_, "Software");
  name->set(*xmlreg_, "Secret");
  EXPECT_EQ(Invoke(Interface::kXmlReg, "ORVGetRegistryXml", {}, other).out, (Reply::Text("").out));
  const Reply update = Invoke(Interface::kXmlReg, "ORVUpdateRegistry", {doc}, other);
  EXPECT_EQ(update.status, ReplyStatus::kFail);
  // rfind at position 0 tests for a prefix: the message must start with "access denied".
  EXPECT_EQ(update.message.rfind("access denied", 0), 0U) << update.message;
  EXPECT_FALSE(Exists(store::Root::kCurrentUser, "Software\\Secret\\Planted"));

  // A *Key call inside the scope sets them for the next call.
  EXPECT_EQ(Invoke(Interface::kXmlReg, "ORVGetRegistryXmlKey",
                   {std::string("HKEY_LOCAL_MACHINE"), std::string("Software\\Orv"),
                    std::string("Kestrel Management")},
                   other)
                .status,
            ReplyStatus::kOk);
  // The properties now point inside the Orv key, so the same write is allowed and creates Planted
  // there.
  EXPECT_EQ(Invoke(Interface::kXmlReg, "ORVUpdateRegistry", {doc}, other).status, ReplyStatus::kOk);
  EXPECT_TRUE(Exists(store::Root::kLocalMachine, "Software\\Orv\\Kestrel Management\\Planted"));
}

// Service mode drops diagnostic lines; a refusal still reaches the journal
// (standard error), without what the caller sent.
TEST_F(UnprivilegedInvokeTest, RefusalsAreKeptInServiceMode) {
  // Standard error goes to a file for the two calls. dup keeps the old descriptor, dup2 points
  // descriptor 2 at the file, and both are restored before the file is read.
  const auto file = store_.dir() / "stderr";
  const int saved = dup(2);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, 2);
  close(fd);
  // Service mode is on only around the two refused calls.
  SetServiceMode(true);
  Invoke(Interface::kScm, "ORVStartService", {std::string("poweroff.target")},
         Caller{65534, false});
  Invoke(Interface::kXmlReg, "ORVGetTermCount", {-1}, Caller{65534, false});
  SetServiceMode(false);
  dup2(saved, 2);
  close(saved);
  std::ifstream in(file);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Exactly two lines, one per refusal, naming interface, method, uid and reason but not the unit
  // or term argument that was sent.
  EXPECT_EQ(text,
            "Refused IOrvSCMInterface.ORVStartService to uid 65534: the unit is not on the "
            "allow-list\n"
            "Refused IOrvXmlReg.ORVGetTermCount to uid 65534: the method is not open to "
            "unprivileged callers\n");
}

// A bare table without the core area has no listed-unit check, so even the unit "listed" is
// refused with kAccessDeniedStatus. Setting an empty check on the fixture's table throws.
TEST_F(UnprivilegedInvokeTest, AScopeNoAreaChecksRefuses) {
  ServiceState state;
  MethodTable bare(state);
  bare.Implement(Interface::kScm, "ORVStopService", [](const Call&) { return Reply::Int(0); });
  auto instance = bare.NewInstance(Interface::kScm);
  const Reply reply = bare.Invoke(Interface::kScm, "ORVStopService", *instance,
                                  {std::string("listed")}, {}, Caller{65534, false});
  EXPECT_EQ(reply.out, (Reply::Int(kAccessDeniedStatus).out));
  EXPECT_THROW(table_.SetScopeCheck(Scope::kListedUnit, {}), std::logic_error);
}

}  // namespace
}  // namespace orv::service
