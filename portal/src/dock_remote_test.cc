/*
 * Exercises DockRemote against a temporary store. Each test seeds keys and values straight through
 * the store and testsupport helpers, then calls a DockRemote method and checks either its value or
 * its fault. The areas covered are terminal and software listings, reads, writes and removals
 * confined to the management key, version baselines, the restart command, batch writes and the
 * protected InstallationDirectory value. A parameterised suite sends whole envelopes through
 * Handle. It checks that each refused call answers 500 with a client fault and leaves the
 * management key uncreated. Restarts are counted through the callback given in the options.
 */
#include "orv/portal/dock_remote.h"

#include <gtest/gtest.h>

#include <fstream>

#include "orv/store/store.h"
#include "orv/testsupport/store_seed.h"
#include "orv/testsupport/temp_store.h"
#include "portal_fixture.h"

namespace orv::portal {
namespace {

// The only root the remote accepts: another root faults with "only &H80000002". Its decimal
// spelling, 2147483650, is what the RootUnsignedSpelling case sends.
constexpr std::uint32_t kRoot = 0x80000002U;
// Every path the remote accepts lies at or below this key. Tests also spell it in other letter
// cases to show that matching ignores case.
const std::string kK = "Software\\Orv\\Kestrel Management";

class DockRemoteTest : public ::testing::Test {
 protected:
  // Creates the key (parents included, as the tests rely on) and writes a string value. An ASSERT
  // failure here only returns from this helper; gtest still records it as a failure of the test.
  void Write(const std::string& key, const std::string& name, const std::string& text) {
    store::Key k;
    ASSERT_EQ(store::Create(store::Root::kLocalMachine, key, store::Access::kFull, &k),
              store::Status::kOk);
    ASSERT_EQ(k.WriteValue(name, store::kString, text), store::Status::kOk);
  }
  static void WriteNumber(const std::string& key, const std::string& name, std::int32_t v) {
    testsupport::SeedNumber(key, name, v);
  }
  static void CreateKey(const std::string& key) { testsupport::SeedKey(key); }

  testsupport::TempStore store_;
  int restarts_ = 0;
  // Members are built in declaration order, so store_ and restarts_ exist before remote_ captures
  // this. The lambda is the restart action, and ShellProgram's test counts its calls.
  DockRemote remote_{DockRemoteOptions{"1.4.34.0", [this] { ++restarts_; }}};
};

// Each terminal yields 11 strings. Element 1 is the Configuration Group only when there is no
// Portal Group value and the configuration group key exists. Element 10 is the Portal Group only
// when that group exists. Any Portal Group value, even a missing group or "UNASSIGNED", makes
// element 1 "UNASSIGNED".
TEST_F(DockRemoteTest, TerminalDataGivesTheEffectiveGroupThroughElementsOneAndTen) {
  // Only Sales and Office exist as groups; "Gone" names a group with no key.
  CreateKey(kK + "\\ManagedGroups\\KX-41\\Sales");
  CreateKey(kK + "\\ManagedGroups\\KX-41\\Office");
  const std::string t = kK + "\\Managed Terminals\\";
  struct Case {
    const char* mac;
    const char* portal;  // nullptr: absent
    const char* config;
    const char* element1;
    const char* element10;
  };
  // Row 1: an existing portal group moves to element 10. Row 2: with no portal group, the existing
  // configuration group shows in element 1. The remaining rows each break one condition and give
  // UNASSIGNED and "".
  const Case cases[] = {
      {"000000000001", "Sales", "Office", "UNASSIGNED", "Sales"},
      {"000000000002", nullptr, "Office", "Office", ""},
      {"000000000003", "Gone", "Office", "UNASSIGNED", ""},  // a deleted group
      {"000000000004", nullptr, nullptr, "UNASSIGNED", ""},
      {"000000000005", "UNASSIGNED", "Sales", "UNASSIGNED", ""},
      {"000000000006", nullptr, "Gone", "UNASSIGNED", ""},
  };
  // Every terminal gets a name, but only the first also gets the details written below.
  for (const auto& c : cases) {
    Write(t + c.mac, "Terminal Name", std::string("T") + c.mac);
    if (c.portal) Write(t + c.mac, "Portal Group", c.portal);
    if (c.config) Write(t + c.mac, "Configuration Group", c.config);
  }
  WriteNumber(t + "000000000001", "Model", 10);
  Write(t + "000000000001", "IP addr", "10.0.0.1");
  Write(t + "000000000001", "ContactTime", "then");
  Write(t + "000000000001", "Serial Number", "SN1");
  Write(t + "000000000001", "OS", "2000");
  Write(t + "000000000001", "Subnet Mask", "255.0.0.0");
  Write(t + "000000000001", "SWVersionCD", "5.1");

  // The result is one flat list, and the test expects the terminals in the order of their key
  // names, which is the table's order.
  const auto r = remote_.GetTerminalData(kRoot);
  ASSERT_FALSE(r.fault);
  ASSERT_EQ(r.value.size(), std::size(cases) * 11);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(r.value[i * 11], cases[i].mac);
    EXPECT_EQ(r.value[i * 11 + 1], cases[i].element1) << cases[i].mac;
    EXPECT_EQ(r.value[i * 11 + 10], cases[i].element10) << cases[i].mac;
  }
  // The full record order is: MAC, element 1, name, IP, Model as decimal text, ContactTime,
  // serial, OS, subnet mask, SWVersionCD, element 10.
  const std::vector<std::string> first(r.value.begin(), r.value.begin() + 11);
  EXPECT_EQ(first,
            (std::vector<std::string>{"000000000001", "UNASSIGNED", "T000000000001", "10.0.0.1",
                                      "10", "then", "SN1", "2000", "255.0.0.0", "5.1", "Sales"}));
  // The second terminal has no Model value, so its field holds an empty string rather than being
  // dropped; the record keeps 11 entries.
  EXPECT_EQ(r.value[11 + 4], "");  // no "Model"
}

TEST_F(DockRemoteTest, SoftwareListsModulesWithTheirFileSizes) {
  testsupport::TempDir files;
  std::ofstream(files.path() / "a.bin") << std::string(1000, 'a');
  std::ofstream(files.path() / "b.bin") << std::string(234, 'b');
  const std::string s = kK + "\\Managed Software\\";
  WriteNumber(s + "Setup Remote Viewer", "Model", 32);
  WriteNumber(s + "Setup Remote Viewer", "Major Version", 2);
  WriteNumber(s + "Setup Remote Viewer", "Minor Version", 1);
  WriteNumber(s + "Setup Remote Viewer", "Minor Build", 45);
  WriteNumber(s + "Setup Remote Viewer", "Upgrade Policy", 1);
  Write(s + "Setup Remote Viewer", "File Dir", files.path().string());
  Write(s + "Setup Remote Viewer\\FileList", "a.bin", "");
  Write(s + "Setup Remote Viewer\\FileList", "b.bin", "");
  Write(s + "Setup Remote Viewer\\FileList", "missing.bin", "");
  Write(s + "Setup Remote Viewer\\FileList", "../a.bin", "");
  WriteNumber(s + "Thin Agent", "Model", 3);
  Write(s + "Thin Agent", "Version", "7.0");
  CreateKey(s + "Orphan");  // for no model: offered to nobody

  const auto r = remote_.GetSoftware(kRoot);
  ASSERT_FALSE(r.fault);
  EXPECT_EQ(r.value, (std::vector<std::string>{"Setup Remote Viewer", "2.1.0.45", "32", "1", "1234",
                                               "Thin Agent", "7.0", "3", "-1", "0"}));
}

// A trailing backslash and other letter cases name the same key and value. A missing value reads
// as "". ReadAllKeys lists only direct subkeys, and gives an empty list for a leaf or a missing
// key.
TEST_F(DockRemoteTest, RegistryOperationsStayInTheManagementKey) {
  ASSERT_TRUE(
      remote_.WriteValue(kRoot, kK + "\\Backups\\B1\\", "Memo", {store::kString, "m"}).value);
  EXPECT_EQ(
      remote_.ReadValue(kRoot, "SOFTWARE\\ORV\\kestrel management\\backups\\b1", "memo").value,
      "m");
  EXPECT_EQ(remote_.ReadValue(kRoot, kK + "\\Backups\\B1", "Nothing").value, "");
  EXPECT_EQ(remote_.ReadAllKeys(kRoot, kK + "\\Backups").value, (std::vector<std::string>{"B1"}));
  EXPECT_TRUE(remote_.ReadAllKeys(kRoot, kK + "\\Backups\\B1").value.empty());
  EXPECT_TRUE(remote_.ReadAllKeys(kRoot, kK + "\\Nowhere").value.empty());

  // Refused: faults, and nothing written anywhere.
  EXPECT_TRUE(remote_.WriteValue(kRoot, "Software\\Other", "x", {store::kString, "1"}).fault);
  EXPECT_TRUE(remote_.WriteValue(0x80000001U, kK, "x", {store::kString, "1"}).fault);
  EXPECT_TRUE(remote_.WriteValue(kRoot, kK + "\\..\\..\\Other", "x", {store::kString, "1"}).fault);
  store::Key other;
  EXPECT_EQ(
      store::Open(store::Root::kLocalMachine, "Software\\Other", store::Access::kRead, &other),
      store::Status::kNotFound);
  EXPECT_TRUE(remote_.ReadValue(kRoot, "Software\\Other", "x").fault);
  // The management key itself cannot be removed, even though keys below it can.
  EXPECT_TRUE(remote_.RemoveKey(kRoot, kK).fault);

  // removekey takes the whole subtree; an absent key counts as removed.
  CreateKey(kK + "\\Backups\\B1\\ManagedGroups\\KX-41\\Sales");
  EXPECT_TRUE(remote_.RemoveKey(kRoot, kK + "\\Backups\\B1").value);
  EXPECT_TRUE(remote_.ReadAllKeys(kRoot, kK + "\\Backups").value.empty());
  EXPECT_TRUE(remote_.RemoveKey(kRoot, kK + "\\Backups\\B1").value);
}

// PrevSWVersionCode is copied from SWVersionCD only where it is missing. An existing value is
// kept, and a terminal with neither value gets "0.0".
TEST_F(DockRemoteTest, UpdateSwVersionCodeOnlyFillsMissingBaselines) {
  const std::string t = kK + "\\Managed Terminals\\";
  Write(t + "000000000001", "SWVersionCD", "5.1");
  Write(t + "000000000002", "SWVersionCD", "5.2");
  Write(t + "000000000002", "PrevSWVersionCode", "4.0");
  CreateKey(t + "000000000003");
  ASSERT_FALSE(remote_.UpdateSwVersionCode().fault);
  EXPECT_EQ(remote_.ReadValue(kRoot, t + "000000000001", "PrevSWVersionCode").value, "5.1");
  EXPECT_EQ(remote_.ReadValue(kRoot, t + "000000000002", "PrevSWVersionCode").value, "4.0");
  EXPECT_EQ(remote_.ReadValue(kRoot, t + "000000000003", "PrevSWVersionCode").value, "0.0");
}

// Only the bare word iisreset, in any letter case, runs the restart callback. Arguments,
// separators, a path, an empty command or another program all fault without calling it.
TEST_F(DockRemoteTest, ShellProgramRunsOnlyTheRestart) {
  for (const char* cmd :
       {"cmd /c del *", "iisreset /stop", "iisreset;reboot", "", "sh", "/usr/sbin/iisreset"}) {
    EXPECT_TRUE(remote_.ShellProgram(cmd).fault) << cmd;
  }
  EXPECT_EQ(restarts_, 0);
  EXPECT_FALSE(remote_.ShellProgram("iisreset").fault);
  EXPECT_FALSE(remote_.ShellProgram("IISRESET").fault);
  EXPECT_EQ(restarts_, 2);
}

// Two kinds of failure differ here. A name the store itself refuses (too long) only marks that
// item false. A name the remote rejects before writing (one holding NUL) faults the whole batch
// and writes none of its items.
TEST_F(DockRemoteTest, BatchWritesKeepEachResult) {
  const std::string t = kK + "\\Managed Terminals\\";
  const std::string too_long(store::kMaxValueNameBytes + 1, 'n');
  const std::vector<ValueWriteItem> items = {
      {t + "000000000001", "Portal Group", {store::kString, "Sales"}},
      {t + "000000000001", too_long, {store::kString, "x"}},  // the store refuses this one
      {"SOFTWARE\\ORV\\KESTREL MANAGEMENT\\managed terminals\\000000000001\\",
       "Portal Group",
       {store::kString, "Office"}},
      {t + "000000000002", "PrevSWVersionCode", {store::kString, "5.1"}},
  };
  const auto r = remote_.WriteValues(kRoot, items);
  ASSERT_FALSE(r.fault);
  // Item 3 names the same key as item 1, in other case and with a trailing backslash. Because
  // items are applied in order, its "Office" replaces item 1's "Sales".
  EXPECT_EQ(r.value, (std::vector<bool>{true, false, true, true}));
  // Writes to one key, however spelt, land in the order given.
  EXPECT_EQ(remote_.ReadValue(kRoot, t + "000000000001", "Portal Group").value, "Office");
  // ReadValues answers per key in the order given, with "" where the value is absent.
  EXPECT_EQ(remote_.ReadValues(kRoot, {t + "000000000002", t + "000000000001"}, "PrevSWVersionCode")
                .value,
            (std::vector<std::string>{"5.1", ""}));

  const std::vector<ValueWriteItem> refused = {
      {t + "000000000003", "Portal Group", {store::kString, "Sales"}},
      {t + "000000000003", std::string("a\0b", 3), {store::kString, "x"}},
  };
  const auto f = remote_.WriteValues(kRoot, refused);
  ASSERT_TRUE(f.fault);
  // The fault names the offending item by its array and index.
  EXPECT_NE(f.fault->message.find("valueNames[1]"), std::string::npos) << f.fault->message;
  // The valid first item of the refused batch was not written either: terminal 3's key never
  // appears.
  EXPECT_EQ(remote_.ReadAllKeys(kRoot, kK + "\\Managed Terminals").value,
            (std::vector<std::string>{"000000000001", "000000000002"}));
}

// Where the service and the portal write files is the server's own setting:
// no spelling of the value or of its key gets a write through, alone or in a
// batch, and its key cannot be removed.
TEST_F(DockRemoteTest, InstallationDirectoryCannotBeWrittenOrRemoved) {
  // The value is seeded through the store directly, bypassing the remote's refusal.
  Write(kK, "InstallationDirectory", "/var/lib/orv/kestrel");
  const char* names[] = {"InstallationDirectory", "installationdirectory", "INSTALLATIONDIRECTORY",
                         "installationDIRECTORY"};
  // The management key itself, with and without a trailing backslash, in mixed, upper and lower
  // case.
  const std::string keys[] = {kK, kK + "\\", "SOFTWARE\\ORV\\KESTREL MANAGEMENT",
                              "software\\orv\\kestrel management\\"};
  const std::string t = kK + "\\Managed Terminals\\000000000001";
  for (const auto& key : keys) {
    for (const char* name : names) {
      SCOPED_TRACE(key + " / " + name);
      const auto one = remote_.WriteValue(kRoot, key, name, {store::kString, "/etc"});
      ASSERT_TRUE(one.fault);
      EXPECT_TRUE(one.fault->client);
      EXPECT_NE(one.fault->message.find("InstallationDirectory"), std::string::npos);
      EXPECT_NE(one.fault->message.find("cannot be written"), std::string::npos);

      // A harmless write comes first and the protected name second, with dword data. The whole
      // batch must fail, and the first item must stay unwritten, as checked below.
      const std::vector<ValueWriteItem> batch = {
          {t, "Portal Group", {store::kString, "Sales"}},
          {key, name, {store::kDword, std::string(4, '\0')}},
      };
      const auto many = remote_.WriteValues(kRoot, batch);
      ASSERT_TRUE(many.fault);
      EXPECT_NE(many.fault->message.find("valueNames[1]: the value \"InstallationDirectory\""),
                std::string::npos)
          << many.fault->message;
      // The key that holds the value cannot be removed under any of these spellings.
      EXPECT_TRUE(remote_.RemoveKey(kRoot, key).fault);
    }
  }
  EXPECT_EQ(remote_.ReadValue(kRoot, kK, "InstallationDirectory").value, "/var/lib/orv/kestrel");
  // Confirms that no batch above wrote its first item.
  EXPECT_EQ(remote_.ReadValue(kRoot, t, "Portal Group").value, "");
  // The same name elsewhere is an ordinary value.
  EXPECT_TRUE(remote_
                  .WriteValue(kRoot, kK + "\\Backups\\B1", "InstallationDirectory",
                              {store::kString, "/srv"})
                  .value);
}

// Builds an array argument: a named element whose children are the items.
soap::Element Array(std::string name, std::vector<soap::Element> items) {
  soap::Element e;
  e.name = std::move(name);
  e.items = std::move(items);
  return e;
}

using testing::Arg;
using testing::RootArg;

// Describes one dispatch case; the name becomes the generated test's suffix.
struct DispatchCase {
  const char* name;
  std::string operation;
  std::vector<soap::Element> params;
  const char* fault_text;  // nullptr: success expected
};

// Inheriting the fixture gives each case a fresh store and remote.
class DispatchTest : public DockRemoteTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, ChecksArgumentsBeforeActing) {
  const auto& c = GetParam();
  const auto reply = remote_.Handle(testing::EnvelopeOf(c.operation, c.params));
  if (c.fault_text == nullptr) {
    EXPECT_EQ(reply.http_status, 200) << reply.body;
  } else {
    EXPECT_EQ(reply.http_status, 500);
    EXPECT_NE(reply.body.find("soap:Client"), std::string::npos) << reply.body;
    EXPECT_NE(reply.detail.find(c.fault_text), std::string::npos) << reply.detail;
  }
  // None of the refused calls may have written anything.
  if (c.fault_text != nullptr) {
    store::Key k;
    EXPECT_NE(store::Open(store::Root::kLocalMachine, kK, store::Access::kRead, &k),
              store::Status::kOk);
  }
}

// The operations are matched regardless of case ("writeValue", "shellprogram"), since those cases
// fault on their arguments rather than as unknown operations. The arguments are checked for
// presence, extras, xsd types, simple-versus-array shape, equal batch lengths, the protected
// value, path form and the command allowed. "-2147483647" as xsd:int is 0x80000001, the refused
// root.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchTest,
    ::testing::Values(
        DispatchCase{"Version", "GetVersion", {}, nullptr},
        DispatchCase{"UnknownOperation", "DeleteEverything", {}, "unknown operation"},
        DispatchCase{"MissingArgument",
                     "ReadValue",
                     {RootArg(), Arg("key", kK)},
                     "needs the argument valueName"},
        DispatchCase{"ExtraArgument", "GetVersion", {Arg("x", "1")}, "no argument named x"},
        DispatchCase{"RootNotANumber",
                     "ReadAllKeys",
                     {Arg("root", "HKLM"), Arg("key", kK)},
                     "must be an xsd:int"},
        DispatchCase{"RootUnsignedSpelling",
                     "ReadAllKeys",
                     {Arg("root", "2147483650"), Arg("key", kK)},
                     nullptr},
        DispatchCase{"OtherRoot",
                     "ReadAllKeys",
                     {Arg("root", "-2147483647", "xsd:int"), Arg("key", kK)},
                     "only &H80000002"},
        DispatchCase{"KeyOfWrongType",
                     "ReadAllKeys",
                     {RootArg(), Arg("key", "3", "xsd:int")},
                     "must be an xsd:string"},
        DispatchCase{"ArrayForAKey",
                     "ReadValue",
                     {RootArg(), Array("key", {Arg("string", kK)}), Arg("valueName", "v")},
                     "must be a simple value"},
        DispatchCase{
            "DataOfUnknownType",
            "writeValue",
            {RootArg(), Arg("key", kK), Arg("valueName", "v"), Arg("data", "00", "xsd:hexBinary")},
            "unsupported type"},
        DispatchCase{"BatchKeysNotAnArray",
                     "ReadValues",
                     {RootArg(), Arg("keys", kK), Arg("valueName", "v")},
                     "must be an array of items"},
        DispatchCase{
            "BatchKeyOfWrongType",
            "ReadValues",
            {RootArg(), Array("keys", {Arg("string", "1", "xsd:int")}), Arg("valueName", "v")},
            "item 0 must be an xsd:string"},
        DispatchCase{"BatchEmpty",
                     "writeValues",
                     {RootArg(), Array("keys", {}), Array("valueNames", {}), Array("data", {})},
                     nullptr},
        DispatchCase{"BatchLengthsDiffer",
                     "writeValues",
                     {RootArg(), Array("keys", {Arg("string", kK)}), Array("valueNames", {}),
                      Array("data", {})},
                     "same number of items"},
        DispatchCase{"BatchDataOfUnknownType",
                     "writeValues",
                     {RootArg(), Array("keys", {Arg("string", kK), Arg("string", kK)}),
                      Array("valueNames", {Arg("string", "a"), Arg("string", "b")}),
                      Array("data", {Arg("anyType", "x"), Arg("anyType", "1.5", "xsd:double")})},
                     "item 1: argument anyType has unsupported type xsd:double"},
        DispatchCase{"InstallationDirectoryWrite",
                     "writeValue",
                     {RootArg(), Arg("key", kK), Arg("valueName", "installationDirectory"),
                      Arg("data", "/etc")},
                     "cannot be written through this service"},
        DispatchCase{"InstallationDirectoryBatchWrite",
                     "writeValues",
                     {RootArg(), Array("keys", {Arg("string", kK + "\\")}),
                      Array("valueNames", {Arg("string", "INSTALLATIONDIRECTORY")}),
                      Array("data", {Arg("anyType", "/etc")})},
                     "valueNames[0]: the value"},
        DispatchCase{
            "GroupEscape", "WriteGroup", {Arg("groupPath", "KX-41\\../../etc")}, "two plain names"},
        DispatchCase{
            "BackupEscape", "BackupGroups", {Arg("backupName", "../x")}, "bad backup name"},
        DispatchCase{"Shell",
                     "shellprogram",
                     {Arg("command", "rm -rf /"), Arg("windowStyle", "0", "xsd:short")},
                     "not allowed"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace orv::portal
