// dockportal as a real process on loopback, its store in a temporary
// folder; where tidewater is built, a real tidewater on a private bus.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <future>

#include <sdbus-c++/sdbus-c++.h>

#include "orv/portal/terminal_keys.h"
#include "orv/soap/client.h"
#include "orv/store/store.h"
#include "orv/testsupport/dbus_daemon.h"
#include "orv/testsupport/store_seed.h"
#include "orv/testsupport/temp_store.h"
#include "portal_fixture.h"

namespace orv::portal {
namespace {

namespace fs = std::filesystem;
using support::Variant;
using testing::IsTrue;
using testing::ItemsOf;
using testing::kAdminPassword;
using testing::kAdminUser;
using testing::kTerminalPassword;
using testing::kTerminalUser;
using testing::Root;
using testing::StoredText;
using testing::TextOf;

// The management key that every test reads and writes under. Refusal tests probe keys just outside
// it, including a sibling whose name only begins with this text.
const std::string kK = "Software\\Orv\\Kestrel Management";

// True only when the key opens for reading under root. Any other status, an absent key included,
// reads as false, which lets tests prove that a refused call created nothing.
bool KeyExists(store::Root root, const std::string& key) {
  store::Key k;
  return store::Open(root, key, store::Access::kRead, &k) == store::Status::kOk;
}

// Each test gets a temporary store, a temporary folder holding the installation directory and the
// portal's own folder, and a portal process started by StartPortal. dir_ is declared before
// portal_, so it is constructed first and its path already exists when portal_ is built from it.
class PortalProcessTest : public ::testing::Test {
 protected:
  // Creates the KX-41 group folder and registers install_ as the installation directory before any
  // portal starts. Later tests expect the stored InstallationDirectory value to equal
  // install_.string().
  void SetUp() override {
    install_ = dir_.path() / "kestrel";
    fs::create_directories(install_ / "Groups" / "KX-41");
    ASSERT_TRUE(testing::SetInstallationDirectory(install_));
  }
  // extra is appended to the portal's command line and config becomes its configuration text. A
  // failed start ends the test with the portal's log attached.
  void StartPortal(const std::vector<std::string>& extra = {}, const std::string& config = "") {
    ASSERT_TRUE(portal_.Start(extra, config)) << portal_.Log();
  }
  // A plain HTTP client on loopback for routes that are not SOAP calls, such as group files,
  // terminal routes and unknown paths. The long read timeout covers slow answers while the portal
  // is busy.
  httplib::Client Http() {
    httplib::Client c("127.0.0.1", portal_.port());
    c.set_read_timeout(60, 0);
    return c;
  }

  testsupport::TempStore store_;
  testsupport::TempDir dir_;
  fs::path install_;
  // Built from dir_.path(), so its files (users, log) live beside the installation folder and
  // vanish with the temporary folder.
  testing::Portal portal_{dir_.path() / "portal"};
};

// One admin session goes through each SOAP operation. Order matters: WriteGroup makes the folder
// that is then filled, backed up, cleared and restored, and the shellprogram restart comes last
// because it drops the connection.
TEST_F(PortalProcessTest, ConsoleSessionThroughEveryOperation) {
  StartPortal({"--console-version", "1.4.34.0"});
  auto c = portal_.Client();

  // GetVersion answers with the text passed as --console-version, not a built-in version.
  EXPECT_EQ(TextOf(c.Call("GetVersion", {})), "1.4.34.0");
  EXPECT_TRUE(IsTrue(c.Call("writeValue", {Root(), kK, "ActiveConnection", "Yes"})));
  EXPECT_EQ(StoredText(kK, "ActiveConnection"), "Yes");

  // The variants a save writes: a 16-bit policy, dates, and the console's
  // trailing-backslash terminal keys.
  const std::string module = kK + "\\Managed Software\\Setup Remote Viewer";
  // The 32-bit Model written here comes back later as "10" in both GetSoftware and
  // GetTerminalData.
  EXPECT_TRUE(IsTrue(c.Call("writeValue", {Root(), module, "Model", Variant(std::int32_t{10})})));
  EXPECT_TRUE(
      IsTrue(c.Call("writeValue", {Root(), module, "Upgrade Policy", Variant(std::int16_t{2})})));
  const std::string backup = kK + "\\Backups\\Monday";
  using testing::Arg;
  using testing::RootArg;
  // CallElements sends each argument with an explicit XML schema type, so the portal receives
  // xsd:date and xsd:time values rather than plain strings.
  EXPECT_TRUE(
      IsTrue(c.CallElements("writeValue", {RootArg(), Arg("key", backup), Arg("valueName", "Date"),
                                           Arg("data", "2026-12-13", "xsd:date")})));
  EXPECT_TRUE(
      IsTrue(c.CallElements("writeValue", {RootArg(), Arg("key", backup), Arg("valueName", "Time"),
                                           Arg("data", "09:05:07", "xsd:time")})));
  {
    using namespace std::chrono;  // NOLINT(google-build-using-namespace)
    // 2026-12-13 plus 23h 59min 58s is a single time point. The stored text checked next is
    // "2026-12-13 23:59:58".
    const support::Date when = sys_days{2026y / 12 / 13} + 23h + 59min + 58s;
    EXPECT_TRUE(IsTrue(c.Call("writeValue", {Root(), backup, "Saved", Variant(when)})));
    EXPECT_EQ(StoredText(backup, "Saved"), "2026-12-13 23:59:58");
  }
  const std::string terminal = kK + "\\Managed Terminals\\0080641A2B3C";
  // Written with a trailing backslash, while Model goes to the same key without it.
  // GetTerminalData later shows one row holding both values (Model at index 4, group at index 10),
  // so both spellings land on one key.
  EXPECT_TRUE(IsTrue(c.Call("writeValue", {Root(), terminal + "\\", "Portal Group", "Sales"})));
  EXPECT_TRUE(IsTrue(c.Call("writeValue", {Root(), terminal + "\\", "SWVersionCD", "5.1"})));
  EXPECT_TRUE(IsTrue(c.Call("writeValue", {Root(), terminal, "Model", Variant(std::int32_t{10})})));
  // Empty data is a valid write. It also creates the ManagedGroups subtree, which ReadAllKeys then
  // lists.
  EXPECT_TRUE(IsTrue(
      c.Call("writeValue", {Root(), kK + "\\ManagedGroups\\KX-41\\Sales", "ReferenceTerm", ""})));

  // The 16-bit policy reads back as the decimal text "2".
  EXPECT_EQ(TextOf(c.Call("ReadValue", {Root(), module, "Upgrade Policy"})), "2");
  EXPECT_EQ(TextOf(c.Call("ReadValue", {Root(), backup, "Date"})), "2026-12-13");
  // A value never written (Memo) reads as empty text, not as a fault.
  EXPECT_EQ(TextOf(c.Call("ReadValue", {Root(), backup, "Memo"})), "");

  // Only direct subkeys of kK are listed, in byte order. Space sorts before 'G', so "Managed
  // Terminals" comes before "ManagedGroups".
  EXPECT_EQ(ItemsOf(c.Call("ReadAllKeys", {Root(), kK})),
            (std::vector<std::string>{"Backups", "Managed Software", "Managed Terminals",
                                      "ManagedGroups"}));
  // Monday has values but no subkeys, so the answer is an empty list.
  EXPECT_EQ(ItemsOf(c.Call("ReadAllKeys", {Root(), backup})), std::vector<std::string>{});

  // One module produces five items: its name, "Unavailable", the model 10, the policy 2 and "0".
  EXPECT_EQ(ItemsOf(c.Call("GetSoftware", {Root()})),
            (std::vector<std::string>{"Setup Remote Viewer", "Unavailable", "10", "2", "0"}));
  const auto rows = ItemsOf(c.Call("GetTerminalData", {Root()}));
  // The single terminal gives one row of 11 items. Index 0 is its key, index 4 the model written
  // without a backslash, and index 10 the group written with one.
  ASSERT_EQ(rows.size(), 11U);
  EXPECT_EQ(rows[0], "0080641A2B3C");
  EXPECT_EQ(rows[4], "10");
  EXPECT_EQ(rows[10], "Sales");

  // Group folders.
  auto r = c.Call("CheckForConfig", {"KX-41\\Sales"});
  // Before WriteGroup the group has no folder and no config, so CheckForConfig answers false
  // rather than a fault.
  ASSERT_TRUE(r.ok()) << r.error.description;
  EXPECT_EQ(*r.value, Variant(false));
  // WriteGroup answers with an empty value, and its effect is the new folder under
  // install_/Groups.
  r = c.Call("WriteGroup", {"KX-41\\Sales"});
  ASSERT_TRUE(r.ok()) << r.error.description;
  EXPECT_TRUE(r.value->is_empty());
  ASSERT_TRUE(fs::is_directory(install_ / "Groups" / "KX-41" / "Sales"));
  // Config.dat is written straight into the folder. Once it exists, CheckForConfig answers true.
  std::ofstream(install_ / "Groups" / "KX-41" / "Sales" / "Config.dat") << "config v1";
  EXPECT_TRUE(IsTrue(c.Call("CheckForConfig", {"KX-41\\Sales"})));

  // The Monday backup is taken while Config.dat holds "config v1". ClearGroup removes it, and
  // restoreGroups brings the same bytes back.
  ASSERT_TRUE(c.Call("BackupGroups", {"Monday"}).ok());
  ASSERT_TRUE(c.Call("ClearGroup", {"KX-41\\Sales"}).ok());
  EXPECT_FALSE(IsTrue(c.Call("CheckForConfig", {"KX-41\\Sales"})));
  EXPECT_TRUE(IsTrue(c.Call("restoreGroups", {"Monday"})));
  EXPECT_EQ(testing::ReadFile(install_ / "Groups" / "KX-41" / "Sales" / "Config.dat"), "config v1");
  // An unknown backup name is not a fault: the call succeeds with the value false.
  r = c.Call("restoreGroups", {"NoSuchBackup"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value, Variant(false));

  // Copies the terminal's SWVersionCD (5.1, written through the trailing-backslash key) into
  // PrevSWVersionCode.
  ASSERT_TRUE(c.Call("UpdateSWVersionCode", {}).ok());
  EXPECT_EQ(StoredText(terminal, "PrevSWVersionCode"), "5.1");

  // Removing Backups removes its whole subtree, Monday included.
  EXPECT_TRUE(IsTrue(c.Call("removekey", {Root(), kK + "\\Backups"})));
  EXPECT_FALSE(KeyExists(store::Root::kLocalMachine, backup));

  // The restart leaves the portal serving the same end point.
  ASSERT_TRUE(c.Call("shellprogram", {"iisreset", Variant(std::int16_t{0})}).ok());
  // A fresh client, because the restart closes existing connections. WaitFor retries while the
  // HTTP service comes back.
  auto again = portal_.Client();
  ASSERT_TRUE(testing::WaitFor([&] { return again.Call("GetVersion", {}).ok(); })) << portal_.Log();
  // The log line confirms that a restart really happened, not just that the old listener kept
  // answering.
  EXPECT_TRUE(testing::WaitFor(
      [&] { return portal_.Log().find("restarting the HTTP service") != std::string::npos; }));
  // Still answering after the logged restart, on the same port and prefix.
  EXPECT_TRUE(testing::WaitFor([&] { return again.Call("GetVersion", {}).ok(); }));
}

// writeValues takes three parallel arrays (keys, value names, data) and answers one item per
// entry. ReadValues reads one value name across many keys.
TEST_F(PortalProcessTest, BatchCallsReadAndWriteManyValues) {
  StartPortal();
  auto c = portal_.Client();
  const std::string t = kK + "\\Managed Terminals\\";
  const std::string module = kK + "\\Managed Software\\Setup Remote Viewer";
  // Two writes to one terminal (one transaction), a policy as a 16-bit
  // number, a later write of the same value winning.
  auto r = c.Call(
      "writeValues",
      {Root(),
       Variant::Texts({t + "000000000001", t + "000000000001\\", module, t + "000000000002",
                       t + "000000000002"}),
       Variant::Texts(
           {"Portal Group", "PrevSWVersionCode", "Upgrade Policy", "Portal Group", "Portal Group"}),
       Variant(support::VariantArray{Variant("Sales"), Variant("5.1"), Variant(std::int16_t{2}),
                                     Variant("Office"), Variant("Lab & <Co>")})});
  // Five "true" items, one per entry, in input order.
  EXPECT_EQ(ItemsOf(r), (std::vector<std::string>{"true", "true", "true", "true", "true"}));
  // Both entries for ...002 write Portal Group, and the later one wins. Its & and < pass through
  // XML encoding unchanged.
  EXPECT_EQ(StoredText(t + "000000000002", "Portal Group"), "Lab & <Co>");

  r = c.Call("ReadValues",
             {Root(), Variant::Texts({t + "000000000002", t + "000000000009", module, kK}),
              "Portal Group"});
  // Each slot matches its key: a missing terminal (009), or a key without that value (module, kK),
  // gives "" in its place rather than a fault.
  EXPECT_EQ(ItemsOf(r), (std::vector<std::string>{"Lab & <Co>", "", "", ""}));
  EXPECT_EQ(ItemsOf(c.Call("ReadValues", {Root(), Variant::Texts({module}), "Upgrade Policy"})),
            std::vector<std::string>{"2"});
  // An empty key array gives an empty answer, not a fault.
  EXPECT_EQ(ItemsOf(c.Call("ReadValues", {Root(), Variant::Texts({}), "Portal Group"})),
            std::vector<std::string>{});

  // One refused item refuses the call, and nothing of it is written.
  struct Case {
    const char* what;
    std::vector<Variant> args;
  };
  // Each case mixes one bad entry with good ones. The checks after the loop show that even the
  // good entry ...003 was never written, so validation covers every entry before any write.
  const Case refused[] = {
      {"key outside the management key",
       {Root(), Variant::Texts({t + "000000000003", "Software\\Other"}),
        Variant::Texts({"Portal Group", "Portal Group"}),
        Variant(support::VariantArray{Variant("A"), Variant("B")})}},
      {"arrays of different lengths",
       {Root(), Variant::Texts({t + "000000000003"}), Variant::Texts({"Portal Group", "x"}),
        Variant(support::VariantArray{Variant("A")})}},
      {"data of an unsupported type",
       {Root(), Variant::Texts({t + "000000000003"}), Variant::Texts({"Portal Group"}),
        Variant(support::VariantArray{Variant(1.5)})}},
  };
  // Every refusal is a soap:Client fault, which marks the request as the problem rather than the
  // server.
  for (const auto& cs : refused) {
    const auto w = c.Call("writeValues", cs.args);
    ASSERT_FALSE(w.ok()) << cs.what;
    EXPECT_EQ(w.error.code(), soap::ErrorCode::kFault) << cs.what;
    EXPECT_EQ(w.error.fault_code, "soap:Client") << cs.what;
  }
  EXPECT_FALSE(KeyExists(store::Root::kLocalMachine, t + "000000000003"));
  EXPECT_FALSE(KeyExists(store::Root::kLocalMachine, "Software\\Other"));
  // The second key climbs out with "..". The fault names keys[1], the zero-based position of the
  // offending entry.
  const auto bad_read =
      c.Call("ReadValues", {Root(), Variant::Texts({t + "000000000001", kK + "\\..\\x"}), "v"});
  EXPECT_EQ(bad_read.error.fault_code, "soap:Client");
  EXPECT_NE(bad_read.error.description.find("keys[1]"), std::string::npos)
      << bad_read.error.description;
}

// max_body_bytes is raised to 16777216 (16 × 1024 × 1024) so the 10001-key body fits. The refusal
// then comes from the item cap, whose description names 10000.
TEST_F(PortalProcessTest, BatchCallsHaveACap) {
  StartPortal({}, "max_body_bytes = 16777216\n");
  auto c = portal_.Client();
  std::vector<std::string> keys(10001, kK);
  auto r = c.Call("ReadValues", {Root(), Variant::Texts(keys), "InstallationDirectory"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error.fault_code, "soap:Client");
  EXPECT_NE(r.error.description.find("10000"), std::string::npos) << r.error.description;
  // With 10000 keys the call is accepted. Each key is kK, so every item, the last one included, is
  // the stored installation directory.
  keys.pop_back();
  r = c.Call("ReadValues", {Root(), Variant::Texts(keys), "InstallationDirectory"});
  const auto items = ItemsOf(r);
  ASSERT_EQ(items.size(), 10000U);
  EXPECT_EQ(items.back(), install_.string());
}

TEST_F(PortalProcessTest, LoginsAreChecked) {
  StartPortal();
  struct Case {
    const char* what;
    std::string user;
    std::string password;
    soap::ErrorCode code;  // 0: logged in
  };
  // Each case makes three calls with the same credentials: a SOAP call, a WSDL GET and a write.
  // Each must fail or succeed the same way.
  const Case cases[] = {
      {"no credentials", "", "", soap::ErrorCode::kUnauthorized},
      {"wrong password", kAdminUser, "wrong-password", soap::ErrorCode::kUnauthorized},
      {"empty password", kTerminalUser, "", soap::ErrorCode::kUnauthorized},
      {"unknown user", "mallory", kAdminPassword, soap::ErrorCode::kUnauthorized},
      {"terminal account", kTerminalUser, kTerminalPassword, soap::ErrorCode::kForbidden},
      {"admin", kAdminUser, kAdminPassword, soap::ErrorCode{}},
  };
  for (const auto& c : cases) {
    auto client = portal_.Client(c.user, c.password);
    const auto v = client.Call("GetVersion", {});
    EXPECT_EQ(v.error.code(), c.code) << c.what << " " << v.error.description;
    const auto wsdl = client.Get();
    ASSERT_TRUE(wsdl.ok());
    // The WSDL GET maps the expected outcome to HTTP status: logged in gives 200, kForbidden gives
    // 403, and every other refusal gives 401.
    EXPECT_EQ(wsdl.value->status, c.code == soap::ErrorCode{}             ? 200
                                  : c.code == soap::ErrorCode::kForbidden ? 403
                                                                          : 401)
        << c.what;
    // Each case writes its own description as W. Only the admin call succeeds, so W ends as
    // "admin".
    const auto w = client.Call("writeValue", {Root(), kK, "W", c.what});
    EXPECT_EQ(w.error.code(), c.code) << c.what;
  }
  EXPECT_EQ(StoredText(kK, "W"), "admin");  // only the admin's write landed
  // No password tried, right or wrong, appears anywhere in the portal log.
  const auto log = portal_.Log();
  EXPECT_EQ(log.find(kAdminPassword), std::string::npos);
  EXPECT_EQ(log.find("wrong-password"), std::string::npos);
  EXPECT_EQ(log.find(kTerminalPassword), std::string::npos);
}

// User names and passwords with the characters URLs reserve work, since
// they travel as HTTP Basic credentials and never inside a URL.
TEST_F(PortalProcessTest, CredentialsWithReservedCharacters) {
  // The user name has no colon, since Basic credentials split user and password at the first
  // colon. The password carries a colon, slash, hash, space, percent escape, query characters and
  // a quote.
  const std::string user = "ad@min.x-y_z";
  const std::string password = "p@ss:w/rd# %40x?&<\"";
  // The users file is written before the portal starts, at dir_/portal/users. Its parent is
  // created here because no portal has run yet.
  const auto users = dir_.path() / "portal" / "users";
  fs::create_directories(users.parent_path());
  // One admin entry with a hash made by HashPassword. A failed save stops the test and shows the
  // error.
  const auto hash = HashPassword(password);
  ASSERT_TRUE(hash);
  std::string error;
  ASSERT_TRUE(SaveUsersFile(users, {{user, Role::kAdmin, *hash}}, &error)) << error;
  StartPortal({"--console-version", "9.8.7.0"});
  auto c = portal_.Client(user, password);
  EXPECT_EQ(TextOf(c.Call("GetVersion", {})), "9.8.7.0");
  EXPECT_TRUE(IsTrue(c.Call("writeValue", {Root(), kK, "Who", user})));
  EXPECT_EQ(StoredText(kK, "Who"), user);
  // The same password one character short is refused, and the refusal
  // names no part of it.
  auto wrong = portal_.Client(user, password.substr(0, password.size() - 1));
  const auto r = wrong.Call("GetVersion", {});
  EXPECT_EQ(r.error.code(), soap::ErrorCode::kUnauthorized);
  // "w/rd#" is a fragment of the real password. It must not appear in the fault text or the log.
  EXPECT_EQ(r.error.description.find("w/rd#"), std::string::npos) << r.error.description;
  EXPECT_EQ(portal_.Log().find("w/rd#"), std::string::npos);
}

// Each refused call must leave the store, the group folders and the service untouched. The checks
// after the loop confirm this.
TEST_F(PortalProcessTest, RefusalsWriteNothing) {
  StartPortal();
  auto c = portal_.Client();
  std::ofstream(install_ / "Groups" / "KX-41" / "keep.txt") << "x";
  struct Case {
    std::string operation;
    std::vector<Variant> args;
  };
  // A root value different from Root(). Writing kK under it must be refused.
  const Variant other_root(static_cast<std::int32_t>(0x80000000U));
  // Refusals cover keys outside kK, ".." climbs, a name that only starts with kK, reads outside
  // kK, removing kK or its parent, group names climbing with either separator, and shell commands
  // other than a bare iisreset.
  const Case cases[] = {
      {"writeValue", {Root(), "Software\\Other", "v", "1"}},
      {"writeValue", {Root(), kK + "\\..\\..\\Other", "v", "1"}},
      {"writeValue", {other_root, kK, "v", "1"}},
      {"writeValue", {Root(), "Software\\Orv\\Kestrel Management Extra", "v", "1"}},
      {"ReadAllKeys", {Root(), "Software"}},
      {"ReadValue", {Root(), "System\\CurrentControlSet", "v"}},
      {"removekey", {Root(), kK}},
      {"removekey", {Root(), "Software\\Orv"}},
      {"WriteGroup", {"KX-41\\../../../escape"}},
      {"WriteGroup", {"..\\escape"}},
      {"ClearGroup", {"KX-41\\.."}},
      {"CheckForConfig", {"../KX-41\\Sales"}},
      {"BackupGroups", {"../../escape"}},
      {"restoreGroups", {".."}},
      {"shellprogram", {"cmd.exe /c dir", Variant(std::int16_t{0})}},
      {"shellprogram", {"iisreset && touch /tmp/x"}},
      {"shellprogram", {"reboot"}},
  };
  // Every refusal is an HTTP 500 soap:Client fault with a non-empty description.
  for (const auto& cs : cases) {
    const auto r = c.Call(cs.operation, cs.args);
    ASSERT_FALSE(r.ok()) << cs.operation;
    EXPECT_EQ(r.error.code(), soap::ErrorCode::kFault) << cs.operation;
    EXPECT_EQ(r.error.http_status, 500);
    EXPECT_EQ(r.error.fault_code, "soap:Client") << r.error.description;
    EXPECT_FALSE(r.error.description.empty());
  }
  // Nothing was created outside kK, under the other root, or under the prefix-sharing sibling.
  EXPECT_FALSE(KeyExists(store::Root::kLocalMachine, "Software\\Other"));
  EXPECT_FALSE(KeyExists(store::Root::kClassesRoot, kK));
  EXPECT_FALSE(KeyExists(store::Root::kLocalMachine, "Software\\Orv\\Kestrel Management Extra"));
  // kK and its InstallationDirectory survive both removekey attempts.
  EXPECT_TRUE(KeyExists(store::Root::kLocalMachine, kK));
  EXPECT_EQ(StoredText(kK, "InstallationDirectory"), install_.string());
  // No "escape" folder appears at either level the group names tried to reach, and the existing
  // keep.txt is still there.
  EXPECT_FALSE(fs::exists(install_ / "escape"));
  EXPECT_FALSE(fs::exists(dir_.path() / "escape"));
  EXPECT_TRUE(fs::exists(install_ / "Groups" / "KX-41" / "keep.txt"));
  // No restart was logged, so no refused shellprogram ran. The portal still answers afterwards.
  EXPECT_EQ(portal_.Log().find("restarting"), std::string::npos);
  EXPECT_TRUE(c.Call("GetVersion", {}).ok());
}

TEST_F(PortalProcessTest, BadInputGetsAClearAnswerAndServingGoesOn) {
  // The 65536-byte body cap makes the 70000-character key below fail with 413 before it is parsed.
  StartPortal({}, "max_body_bytes = 65536\n");
  auto c = portal_.Client();
  using testing::Arg;
  using testing::EnvelopeOf;
  using testing::RootArg;
  struct Case {
    const char* what;
    std::string body;
    long status;
    const char* text;
  };
  const Case cases[] = {
      {"malformed", "<soap:Envelope", 500, "malformed XML"},
      {"not soap", "<hello/>", 500, "not a SOAP 1.1 envelope"},
      {"unknown operation", EnvelopeOf("FormatDisk", {}), 500, "unknown operation"},
      {"wrong type",
       EnvelopeOf("ReadAllKeys", {Arg("root", "2026-01-01", "xsd:date"), Arg("key", kK)}), 500,
       "must be an xsd:int"},
      {"oversized",
       EnvelopeOf("ReadValue",
                  {RootArg(), Arg("key", std::string(70000, 'k')), Arg("valueName", "v")}),
       413, ""},
  };
  for (const auto& cs : cases) {
    // Each raw body is posted with ReadValue as the action name, whatever operation it names.
    const auto r = c.PostEnvelope(cs.body, "ReadValue");
    ASSERT_TRUE(r.ok()) << cs.what << ": " << r.error.description;
    EXPECT_EQ(r.value->status, cs.status) << cs.what;
    EXPECT_NE(r.value->body.find(cs.text), std::string::npos) << cs.what << ": " << r.value->body;
    // A fresh client after each bad request shows the portal is still serving.
    auto fresh = portal_.Client();
    EXPECT_TRUE(fresh.Call("GetVersion", {}).ok()) << "after " << cs.what;
  }
  auto http = Http();
  http.set_basic_auth(kAdminUser, kAdminPassword);
  // Paths are matched as given: "/Portal/../Portal/..." is not folded to the WSDL path and gets
  // 404.
  EXPECT_EQ(http.Get("/nowhere")->status, 404);
  EXPECT_EQ(http.Get("/Portal/../Portal/DOCKremote.wsdl")->status, 404);
}

TEST_F(PortalProcessTest, ServesTheConfiguredPrefixes) {
  // Two prefixes are configured. A client on "/portal" also succeeds, so the match on /Portal
  // ignores letter case.
  StartPortal({}, "soap_prefix = /mgmt/portal\nsoap_prefix = /Portal\n");
  EXPECT_TRUE(
      portal_.Client(kAdminUser, kAdminPassword, "/mgmt/portal").Call("GetVersion", {}).ok());
  EXPECT_TRUE(portal_.Client(kAdminUser, kAdminPassword, "/portal").Call("GetVersion", {}).ok());
  // An unconfigured prefix is a plain HTTP 404, reported as an HTTP client error rather than a
  // SOAP fault.
  const auto other = portal_.Client(kAdminUser, kAdminPassword, "/Other").Call("GetVersion", {});
  EXPECT_EQ(other.error.code(), soap::ErrorCode::kHttpClientError);
  EXPECT_EQ(other.error.http_status, 404);
  const auto wsdl = portal_.Client().Get();
  ASSERT_TRUE(wsdl.ok());
  EXPECT_NE(wsdl.value->body.find("<wsdl:service name=\"DOCKremote\">"), std::string::npos);
  EXPECT_NE(wsdl.value->body.find("name=\"DOCKregistrySoapPort\""), std::string::npos);
  EXPECT_NE(wsdl.value->body.find("location=\"http://127.0.0.1:" + std::to_string(portal_.port()) +
                                  "/Portal/DOCKremote.wsdl\""),
            std::string::npos);
}

// A client whose call is under way when another client asks for the
// restart gets its whole answer.
TEST_F(PortalProcessTest, RestartKeepsACallInProgressWhole) {
  // The value the held-back call will read after the restart has begun.
  StartPortal();
  portal_.Client().Call("writeValue", {Root(), kK, "Marker", "still here"});

  // A raw socket lets the test send headers and body separately and pause in between. With Expect:
  // 100-continue the server answers "100 Continue" before reading the body.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(portal_.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string credentials = std::string(kAdminUser) + ":" + kAdminPassword;
  char b64[128];
  // Basic credentials are "user:password" encoded in standard base64 with padding, the variant
  // HTTP Basic uses.
  sodium_bin2base64(b64, sizeof b64, reinterpret_cast<const unsigned char*>(credentials.data()),
                    credentials.size(), sodium_base64_VARIANT_ORIGINAL);
  const std::string body = testing::EnvelopeOf(
      "ReadValue",
      {testing::RootArg(), testing::Arg("key", kK), testing::Arg("valueName", "Marker")});
  // Connection: close makes the server close the socket after its answer, which is what ends the
  // final read loop.
  const std::string head =
      "POST /Portal/DOCKremote.wsdl HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Authorization: Basic " +
      std::string(b64) +
      "\r\nContent-Type: text/xml\r\nExpect: 100-continue\r\n"
      "Connection: close\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_EQ(send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  // "100 Continue" means a worker holds the request and waits for its body.
  std::string answer;
  char buf[4096];
  // Reads until the interim response's header block ends with a blank line. A closed socket or
  // error fails the test.
  while (answer.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    answer.append(buf, static_cast<std::size_t>(n));
  }
  // rfind(text, 0) == 0 tests that the answer starts with the 100 status line.
  ASSERT_EQ(answer.rfind("HTTP/1.1 100", 0), 0U) << answer;
  // A second client asks for the restart while the first request is held open waiting for its
  // body.
  ASSERT_TRUE(portal_.Client().Call("shellprogram", {"iisreset"}).ok());
  // The restart is under way before the slow client goes on.
  ASSERT_TRUE(testing::WaitFor(
      [&] { return portal_.Log().find("restarting the HTTP service") != std::string::npos; }));
  // The body is sent only after the restart is logged, so the worker finishes its call during the
  // restart.
  ASSERT_EQ(send(fd, body.data(), body.size(), 0), static_cast<ssize_t>(body.size()));
  answer.clear();
  // Collects the rest of the stream until the peer closes it (n == 0) or an error occurs (n < 0).
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  // The held call gets a 200 and an envelope complete to its closing tag, with the marker value
  // intact.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0U) << answer;
  EXPECT_NE(answer.find("<ReadValueResult>still here</ReadValueResult></ReadValueResponse>"
                        "</soap:Body></soap:Envelope>"),
            std::string::npos)
      << answer;
  // The portal serves new clients again once the restart completes.
  auto after = portal_.Client();
  EXPECT_TRUE(testing::WaitFor([&] { return after.Call("GetVersion", {}).ok(); }));
}

// ------------------------------------------------- terminal enrollments ----

// Runs dockportal with `args`; its exit code, and its output in *out.
int RunDockportal(const fs::path& dir, const std::vector<std::string>& args, std::string* out) {
  // Output goes to command.log, which is removed first so an earlier run's text cannot satisfy a
  // check.
  const auto log = dir / "command.log";
  fs::remove(log);
  std::vector<std::string> argv = {testing::DockportalBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Waits for the child to finish. A run that ends by signal rather than exit returns -1.
  testing::Child child(argv, log);
  const int status = child.Wait();
  *out = testing::ReadFile(log);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// EnrollTerminal runs in the test process against the same store. The steps then run in order,
// each depending on the state the previous one left.
TEST_F(PortalProcessTest, TerminalCommandApprovesAndRevokesEnrollments) {
  const auto first = EnrollTerminal("0080641A2B3C");
  ASSERT_EQ(first.status, EnrollStatus::kEnrolled);
  std::string out;
  struct Step {
    std::vector<std::string> args;
    int code;
    const char* output;  // a part of what it prints
  };
  // approve accepts a lowercase key and prints it in uppercase. An 11-character key, a "..\x" key
  // and an unknown subcommand exit 2 with usage text. A second revoke exits 1, and user add
  // refuses a terminal-shaped name.
  const Step steps[] = {
      {{"terminal", "list"}, 0, "0080641A2B3C enrolled "},
      {{"terminal", "approve", "0080641a2b3c"}, 0, "approved one new enrollment of 0080641A2B3C"},
      {{"terminal", "list"}, 0, "UTC, new enrollment approved"},
      {{"terminal", "approve", "0080641A2B3"}, 2, "usage"},
      {{"terminal", "approve", "..\\x"}, 2, "usage"},
      {{"terminal", "revoke", "0080641A2B3C"}, 0, "revoked 0080641A2B3C"},
      {{"terminal", "revoke", "0080641A2B3C"}, 1, "not enrolled"},
      {{"terminal", "list"}, 0, ""},
      {{"terminal", "forget", "0080641A2B3C"}, 2, "usage"},
      {{"user", "add", "00806400AAAA", "--users", (dir_.path() / "u").string()},
       2,
       "may not be a terminal key"},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(RunDockportal(dir_.path(), s.args, &out), s.code) << s.args[1] << ": " << out;
    EXPECT_NE(out.find(s.output), std::string::npos) << s.args[1] << ": " << out;
  }
  // After revoke, the node key from the enrollment no longer verifies. out holds only the final
  // step's output.
  EXPECT_FALSE(VerifyNodeKey("0080641A2B3C", first.node_key));
  EXPECT_EQ(out.find(first.node_key), std::string::npos);
}

// ------------------------------------------------------ terminal routes ----

class TerminalRouteTest : public PortalProcessTest {
 protected:
  // A private session bus for each test. Without a tidewater on it, routes that pass
  // authentication end in 503.
  testsupport::DBusDaemon bus_;
};

// A check-in record for terminal 0080641A2B3C. Its name, address, model and OS reappear in the
// tidewater test's term table line.
const char* const kRecord =
    "<orvRegKey name=\"0080641A2B3C\">"
    "<orvRegValue name=\"Terminal Name\" type=\"REG_SZ\" value=\"Till 4\"/>"
    "<orvRegValue name=\"IP addr\" type=\"REG_SZ\" value=\"10.1.2.3\"/>"
    "<orvRegValue name=\"Model\" type=\"REG_DWORD\" value=\"10\"/>"
    "<orvRegValue name=\"OS\" type=\"REG_SZ\" value=\"2000\"/>"
    "</orvRegKey>";

// These tests log in with a shared terminal account.
constexpr const char* kSharedTerminalLogins = "shared_terminal_logins = yes\n";

// With shared logins on, the terminal account reads group files, while bad paths and bad records
// are refused without any service.
TEST_F(TerminalRouteTest, ConfigFilesAndRefusalsWithoutTheService) {
  StartPortal({}, kSharedTerminalLogins);
  fs::create_directories(install_ / "Groups" / "KX-41" / "Sales");
  std::ofstream(install_ / "Groups" / "KX-41" / "Sales" / "Config.dat") << "cfg-bytes";
  std::ofstream(install_ / "secret.txt") << "secret";
  auto http = Http();
  // Without credentials even an existing group file is 401.
  EXPECT_EQ(http.Get("/Groups/KX-41/Sales/Config.dat")->status, 401);
  http.set_basic_auth(kTerminalUser, kTerminalPassword);
  auto res = http.Get("/Groups/KX-41/Sales/Config.dat");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "cfg-bytes");
  // A group with no folder gives 404.
  EXPECT_EQ(http.Get("/Groups/KX-41/Office/Config.dat")->status, 404);
  // Climbing paths, plain or percent-encoded, may be answered 400 or 404, but the body must never
  // contain the secret file's text.
  for (const char* path :
       {"/Groups/KX-41/..%2F..%2Fsecret.txt/Config.dat", "/Groups/../../secret.txt",
        "/Groups/%2E%2E/Sales/Config.dat", "/Groups/KX-41/Sales/../../../secret.txt"}) {
    const auto r = http.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_TRUE(r->status == 400 || r->status == 404) << path << " " << r->status;
    EXPECT_EQ(r->body.find("secret"), std::string::npos) << path;
  }
  // No service on the bus: a clear 503, and bad records never get that far.
  res = http.Post("/terminal/checkin", kRecord, "application/xml");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  // Each of these fails validation first with 400: a name that is not a terminal key, a
  // non-numeric model, an id with "..", and a log entry without its attributes.
  res = http.Post("/terminal/checkin", "<orvRegKey name=\"x\"/>", "application/xml");
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(res->body.find("terminal key"), std::string::npos);
  EXPECT_EQ(http.Get("/terminal/update?model=ten")->status, 400);
  EXPECT_EQ(http.Get("/terminal/environment?id=../etc")->status, 400);
  EXPECT_EQ(http.Post("/terminal/log", "<orvLogWriteEntry task=\"t\"/>", "application/xml")->status,
            400);
}

// terminal_auth = none opens terminal routes without credentials. SOAP calls still require a
// login.
TEST_F(TerminalRouteTest, OpenTerminalRoutesWhenConfigured) {
  StartPortal({}, "terminal_auth = none\n");
  fs::create_directories(install_ / "Groups" / "KX-41" / "Sales");
  std::ofstream(install_ / "Groups" / "KX-41" / "Sales" / "Config.dat") << "cfg";
  auto http = Http();
  EXPECT_EQ(http.Get("/Groups/KX-41/Sales/Config.dat")->status, 200);
  EXPECT_EQ(portal_.Client("", "").Call("GetVersion", {}).error.code(),
            soap::ErrorCode::kUnauthorized);
}

// Two enrolled terminals of one model in different groups: each node key
// reaches its own terminal's record, environment, log id and group file,
// and nothing of the other's; the enrollment secret is no login.
TEST_F(TerminalRouteTest, NodeKeysReachOnlyTheirOwnTerminal) {
  // The enrollment secret file is readable only by its owner, and its path goes to the portal
  // through configuration.
  const std::string secret = "site-enrollment-secret-0123";
  const auto secret_file = dir_.path() / "enroll.secret";
  std::ofstream(secret_file) << secret;
  fs::permissions(secret_file, fs::perms::owner_read);
  StartPortal({}, "enrollment_secret_file = " + secret_file.string() + "\n");

  // Both terminals are seeded with model 10, matching the KX-41 model entry, and different
  // configuration groups. Each group's Config.dat holds its group name.
  testsupport::SeedNumber(kK + "\\Managed Models\\KX-41", "Model", 10);
  testsupport::SeedKey(kK + "\\ManagedGroups\\KX-41\\Sales");
  testsupport::SeedKey(kK + "\\ManagedGroups\\KX-41\\Office");
  const std::string mine = "0080641A2B3C";
  const std::string theirs = "0080641A2B3D";
  for (const auto& [key, group] : {std::pair{mine, "Sales"}, std::pair{theirs, "Office"}}) {
    std::string record = kK + "\\Managed Terminals\\";
    record += key;
    testsupport::SeedNumber(record, "Model", 10);
    testsupport::SeedText(record, "Configuration Group", group);
    fs::create_directories(install_ / "Groups" / "KX-41" / group);
    std::ofstream(install_ / "Groups" / "KX-41" / group / "Config.dat") << group;
  }

  auto http = Http();
  http.set_basic_auth(mine, secret);
  // Enrollment uses the terminal key as user name and the secret as password. The 200 body is the
  // node key, which must carry no-store and never reach the log.
  auto enrolled = http.Post("/terminal/enroll?id=" + mine, "", "text/plain");
  ASSERT_TRUE(enrolled);
  ASSERT_EQ(enrolled->status, 200) << enrolled->body;
  const std::string node_key = enrolled->body;
  EXPECT_EQ(enrolled->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(portal_.Log().find(node_key), std::string::npos);
  // Once only, and the secret itself opens no terminal route.
  EXPECT_EQ(http.Post("/terminal/enroll?id=" + mine, "", "text/plain")->status, 409);
  EXPECT_EQ(http.Get("/terminal/update-time")->status, 401);

  // Helpers that build a check-in record and a log entry naming the given terminal, so the same
  // node key can claim its own or the other's.
  const auto record_of = [](const std::string& key) {
    return "<orvRegKey name=\"" + key +
           "\"><orvRegValue name=\"IP addr\" type=\"REG_SZ\" value=\"10.1.2.3\"/></orvRegKey>";
  };
  const auto log_of = [](const std::string& key) {
    return "<orvLogWriteEntry task=\"t\" dir=\"d\" term=\"x\" ip=\"10.1.2.3\" id=\"" + key + "\"/>";
  };
  http.set_basic_auth(mine, node_key);
  struct Case {
    const char* what;
    std::function<httplib::Result()> call;
    int status;
  };
  // Own data gets past the gate and stops at the missing service with 503, while the other
  // terminal's gets 403. Group files are served without the bus, so the own one gives 200.
  const Case cases[] = {
      // No service on the bus: passing the gate shows as 503.
      {"own record", [&] { return http.Post("/terminal/checkin", record_of(mine), "text/xml"); },
       503},
      {"other record",
       [&] { return http.Post("/terminal/checkin", record_of(theirs), "text/xml"); }, 403},
      {"own environment", [&] { return http.Get("/terminal/environment?id=" + mine); }, 503},
      {"other environment", [&] { return http.Get("/terminal/environment?id=" + theirs); }, 403},
      {"own log id", [&] { return http.Post("/terminal/log", log_of(mine), "text/xml"); }, 503},
      {"other log id", [&] { return http.Post("/terminal/log", log_of(theirs), "text/xml"); }, 403},
      {"own group file", [&] { return http.Get("/Groups/KX-41/Sales/Config.dat"); }, 200},
      {"other group file", [&] { return http.Get("/Groups/KX-41/Office/Config.dat"); }, 403},
  };
  for (const auto& c : cases) {
    const auto res = c.call();
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
  }
  // A node key is no key for another terminal's name.
  http.set_basic_auth(theirs, node_key);
  EXPECT_EQ(http.Get("/terminal/update-time")->status, 401);
  // Nor is the shared account, unless the site allows it.
  http.set_basic_auth(kTerminalUser, kTerminalPassword);
  EXPECT_EQ(http.Get("/terminal/update-time")->status, 403);
}

// A tidewater of this build on the private bus, registered in the test's store.
class TidewaterRouteTest : public TerminalRouteTest {
 protected:
  // Order matters: the environment is set before tidewater runs, its -RegServer run must exit 0,
  // and the daemon must echo ORVSayHello. The portal starts last, so the service is on the bus
  // before the first terminal call.
  void SetUp() override {
    TerminalRouteTest::SetUp();
    const auto bin = testing::TidewaterBinary();
    ASSERT_TRUE(bin);
    setenv("TIDEWATER_SYSTEM_ROOT", (dir_.path() / "root").c_str(), 1);
    // A short check interval, in milliseconds, so tidewater's views pick up store changes within
    // the test's waiting time.
    setenv("TIDEWATER_CHECK_INTERVAL_MS", "200", 1);
    fs::create_directories(dir_.path() / "root");
    testing::Child reg({*bin, "-RegServer"}, dir_.path() / "tidewater.log");
    ASSERT_EQ(WEXITSTATUS(reg.Wait()), 0) << testing::ReadFile(dir_.path() / "tidewater.log");
    tidewater_ = testing::Child({*bin}, dir_.path() / "tidewater.log");
    // One connection serves every poll. A proxy is created per attempt, and an sdbus::Error while
    // the name is not yet served counts as "not ready".
    auto conn = sdbus::createSessionBusConnection();
    ASSERT_TRUE(testing::WaitFor([&] {
      try {
        auto proxy = sdbus::createProxy(*conn, "org.orv.Tidewater", "/org/orv/Tidewater/OrvXmlReg");
        std::string out;
        proxy->callMethod("ORVSayHello")
            .onInterface("org.orv.Tidewater.IOrvXmlReg")
            .withArguments(std::string("hi"))
            .storeResultsTo(out);
        return out == "hi";
      } catch (const sdbus::Error&) {
        return false;
      }
    })) << testing::ReadFile(dir_.path() / "tidewater.log");
    StartPortal({}, kSharedTerminalLogins);
  }
  // Stops the daemon and removes the variables, since setenv changed this process's environment
  // for any later test.
  void TearDown() override {
    tidewater_.Stop();
    unsetenv("TIDEWATER_SYSTEM_ROOT");
    unsetenv("TIDEWATER_CHECK_INTERVAL_MS");
  }
  testing::Child tidewater_;
};

// Fetches tidewater's terminal table as XML. On a D-Bus error it returns the error name, so a
// failed wait shows why.
std::string TermTable() {
  try {
    auto conn = sdbus::createSessionBusConnection();
    auto proxy = sdbus::createProxy(*conn, "org.orv.Tidewater", "/org/orv/Tidewater/OrvXmlReg");
    std::string out;
    proxy->callMethod("ORVGetTermTableXml")
        .onInterface("org.orv.Tidewater.IOrvXmlReg")
        .withArguments(-1, 0, 1000)
        .storeResultsTo(out);
    return out;
  } catch (const sdbus::Error& e) {
    return e.getName();
  }
}

// Check-in answers 204 and writes the record under the terminal's key. The portal also adds
// ContactTime, which must differ from the "<no value>" text StoredText gives for a missing value.
TEST_F(TidewaterRouteTest, CheckInReachesTheServiceViews) {
  auto http = Http();
  http.set_basic_auth(kTerminalUser, kTerminalPassword);
  const auto res = http.Post("/terminal/checkin", kRecord, "application/xml");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 204) << res->body;
  const std::string key = kK + "\\Managed Terminals\\0080641A2B3C";
  EXPECT_EQ(StoredText(key, "Terminal Name"), "Till 4");
  EXPECT_NE(StoredText(key, "ContactTime"), "<no value>");  // the portal stamps the contact
  // The table is refreshed on tidewater's check interval, so the test polls until the
  // semicolon-separated row for the terminal appears.
  EXPECT_TRUE(testing::WaitFor([] {
    return TermTable().find("Till 4;10.1.2.3;0080641A2B3C;2000;") != std::string::npos;
  })) << TermTable();
}

// Each route reaches the running service. The update answer starts with an orvSwUpdate element.
TEST_F(TidewaterRouteTest, UpdateEnvironmentAndLogRoutes) {
  auto http = Http();
  http.set_basic_auth(kTerminalUser, kTerminalPassword);
  auto res = http.Get("/terminal/update?model=10");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body.rfind("<orvSwUpdate date=\"", 0), 0U) << res->body;
  res = http.Get("/terminal/update-time");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // A lowercase id is accepted and answered with the key in uppercase, with an empty environment
  // for a terminal that has none.
  res = http.Get("/terminal/environment?id=0080641a2b3c");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "<orvTerminalEnvironment id=\"0080641A2B3C\" ></orvTerminalEnvironment>");
  // A log entry gives 204 and creates dock.log in the installation directory.
  res = http.Post("/terminal/log",
                  "<orvLogWriteEntry task=\"Config\" dir=\"in\" term=\"T1\" ip=\"10.1.2.3\" "
                  "id=\"7\"/>",
                  "application/xml");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_TRUE(fs::exists(install_ / "dock.log"));
}

}  // namespace
}  // namespace orv::portal
