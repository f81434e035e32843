// SoapPortal against a real dockportal on loopback, its store in a
// temporary folder: every operation, and many reads and writes through the
// batch operations and through single calls (a WSDL without the batch
// operations, as an older portal ships it).

#include "orv/console/soap_portal.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "orv/store/store.h"
#include "orv/testsupport/temp_store.h"
#include "portal_fixture.h"

namespace orv::console {
namespace {

namespace fs = std::filesystem;
namespace pt = portal::testing;
using support::Variant;

// kManagementKey as a std::string, so the keys below can be built by concatenation.
const std::string kK(kManagementKey);
const std::string kTerminals = kK + "\\Managed Terminals\\";
// A software module key under the management key. The tests write its Upgrade Policy as a DWORD.
const std::string kModule = kK + "\\Managed Software\\Setup Remote Viewer";

// Builds "0080" plus i as eight uppercase hex digits, so 26 gives "0080" followed by "0000001A".
// The buffer holds twelve characters and the NUL.
std::string Mac(int i) {
  char mac[13];
  std::snprintf(mac, sizeof mac, "0080%08X", i);
  return mac;
}

// type:data of a stored value, or what is missing.
std::string Stored(const std::string& key, const std::string& name) {
  const auto v = portal::testing::ReadStored(key, name);
  // A non-empty missing text comes back as it is, so an absent value compares as its reason.
  if (!v.missing.empty()) return v.missing;
  if (v.type == store::kDword && v.data.size() == 4) {
    // Prints only the first byte of a four-byte DWORD, enough for the small values written here: 3
    // gives "dword:3".
    return "dword:" + std::to_string(static_cast<unsigned char>(v.data[0]));
  }
  return "sz:" + v.data;
}

// The WSDL as a portal without the batch operations ships it.
fs::path SinglesOnlyWsdl(const fs::path& dir) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_file(ORV_CONSOLE_WSDL));
  // Only wsdl:portType and wsdl:binding children are edited. Message and type definitions stay as
  // they are.
  for (auto node : doc.document_element().children()) {
    const std::string_view kind = node.name();
    if (kind != "wsdl:portType" && kind != "wsdl:binding") continue;
    for (const char* op : {"ReadValues", "writeValues"}) {
      // With both batch operations gone from the port type and the binding, the client sees none,
      // and batch_reads() reports false.
      node.remove_child(node.find_child_by_attribute("wsdl:operation", "name", op));
    }
  }
  auto path = dir / "DOCKremote.wsdl";
  EXPECT_TRUE(doc.save_file(path.c_str()));
  return path;
}

// A WSDL that offers ReadValues, sent as a request the portal does not
// serve: a portal older than its WSDL.
fs::path UnservedBatchWsdl(const fs::path& dir) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_file(ORV_CONSOLE_WSDL));
  // Renames the ReadValues schema element itself. The operation stays, so the client still sends
  // batches, but their body names an element the portal does not serve.
  for (auto node : doc.select_nodes("//*[@name='ReadValues' and local-name()='element']")) {
    node.node().attribute("name").set_value("ReadValuesUnserved");
  }
  // Parts that referred to the old element name follow the rename, so the WSDL still loads.
  for (auto node : doc.select_nodes("//*[@element='tns:ReadValues']")) {
    node.node().attribute("element").set_value("tns:ReadValuesUnserved");
  }
  auto path = dir / "DOCKremote.wsdl";
  EXPECT_TRUE(doc.save_file(path.c_str()));
  return path;
}

// Counts matches and moves on by one character each time, so overlapping matches count too.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class SoapPortalProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = dir_.path() / "kestrel";
    // Creates a KX-41 group folder under the install before the install directory is set.
    fs::create_directories(install_ / "Groups" / "KX-41");
    ASSERT_TRUE(pt::SetInstallationDirectory(install_));
  }
  void StartPortal(const std::string& config = "") {
    // GetVersion must return this version. config passes extra portal settings, such as a body
    // limit.
    ASSERT_TRUE(portal_.Start({"--log-level", "debug", "--console-version", "4.5.6.0"}, config))
        << portal_.Log();
  }
  // Only builds the end point. Nothing is sent until an operation is called.
  EndPoint Login(const std::string& password = pt::kAdminPassword) const {
    EndPoint e;
    e.url = portal_.Url();
    e.user = pt::kAdminUser;
    e.password = password;
    return e;
  }
  std::unique_ptr<SoapPortal> Open(const fs::path& wsdl, SoapPortalOptions options = {},
                                   const std::string& password = pt::kAdminPassword) {
    // On failure the error's description goes to the test log and nullptr comes back, which the
    // tests' ASSERT_TRUE(portal) stops on.
    auto r = SoapPortal::Open(wsdl, Login(password), std::move(options));
    EXPECT_TRUE(r.ok()) << r.error.description;
    return r.ok() ? std::move(*r.value) : nullptr;
  }
  // Terminals 0..n-1 in groups "G0".."G2".
  static void Seed(int n) {
    auto root = store::Key::OfRoot(store::Root::kLocalMachine);
    for (int i = 0; i < n; ++i) {
      // Terminal i goes to group "G" + i % 3: 0 to G0, 4 to G1, 299 to G2.
      const std::string group = "G" + std::to_string(i % 3);
      const store::ValueWrite values[] = {{"Portal Group", store::kString, group},
                                          {"SWVersionCD", store::kString, "5.1"}};
      ASSERT_EQ(root.WriteValues(kTerminals + Mac(i), values), store::Status::kOk);
    }
  }

  testsupport::TempStore store_;
  testsupport::TempDir dir_;
  fs::path install_;
  pt::Portal portal_{dir_.path() / "portal"};
};

TEST_F(SoapPortalProcessTest, EveryOperationThroughTheInterface) {
  StartPortal();
  auto portal = Open(ORV_CONSOLE_WSDL);
  ASSERT_TRUE(portal);
  EXPECT_EQ(portal->GetVersion().value, "4.5.6.0");
  EXPECT_EQ(portal->writeValue(kRoot, kK, "ActiveConnection", Variant("Yes")).value, true);
  // An int16 of 3 is stored as a DWORD holding 3.
  EXPECT_EQ(portal->writeValue(kRoot, kModule, "Upgrade Policy", Variant(std::int16_t{3})).value,
            true);
  EXPECT_EQ(Stored(kModule, "Upgrade Policy"), "dword:3");
  using namespace std::chrono;  // NOLINT(google-build-using-namespace)
  const support::Date date = sys_days{2026y / 12 / 13} + 9h;
  // The date travels as a Variant and reads back as text in "YYYY-MM-DD hh:mm:ss" form.
  EXPECT_EQ(portal->writeValue(kRoot, kK + "\\Backups\\B1", "Date", Variant(date)).value, true);
  EXPECT_EQ(portal->ReadValue(kRoot, kK + "\\Backups\\B1", "Date").value, "2026-12-13 09:00:00");
  EXPECT_EQ(portal->ReadValue(kRoot, kK, "ActiveConnection").value, "Yes");
  EXPECT_EQ(portal->ReadAllKeys(kRoot, kK + "\\Backups").value, std::vector<std::string>{"B1"});
  EXPECT_EQ(portal->removekey(kRoot, kK + "\\Backups\\B1").value, true);
  EXPECT_EQ(portal->ReadAllKeys(kRoot, kK + "\\Backups").value, std::vector<std::string>{});
  EXPECT_EQ(portal->GetSoftware(kRoot).value->size(), 0U);  // the module names no model
  Seed(1);
  const auto rows = portal->GetTerminalData(kRoot);
  ASSERT_TRUE(rows.ok());
  // One seeded terminal yields 11 strings, and the first is its MAC.
  ASSERT_EQ(rows.value->size(), 11U);
  EXPECT_EQ((*rows.value)[0], Mac(0));
  EXPECT_TRUE(portal->WriteGroup("KX-41\\Sales").ok());
  EXPECT_EQ(portal->CheckForConfig("KX-41\\Sales").value, false);
  EXPECT_TRUE(portal->ClearGroup("KX-41\\Sales").ok());
  EXPECT_TRUE(portal->BackupGroups("Monday").ok());
  // Monday exists from the backup just made. An unknown name gives false rather than a fault.
  EXPECT_EQ(portal->restoreGroups("Monday").value, true);
  EXPECT_EQ(portal->restoreGroups("Tuesday").value, false);
  EXPECT_TRUE(portal->UpdateSWVersionCode().ok());
  // UpdateSWVersionCode copied Seed's SWVersionCD, 5.1, into PrevSWVersionCode.
  EXPECT_EQ(Stored(kTerminals + Mac(0), "PrevSWVersionCode"), "sz:5.1");

  // A refusal is the portal's fault text with the operation as source.
  const auto refused = portal->ReadValue(kRoot, "Software\\Other", "x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error.number, static_cast<int>(soap::ErrorCode::kFault));
  EXPECT_EQ(refused.error.source, "DOCKremote.ReadValue");
  EXPECT_NE(refused.error.description.find("Kestrel Management"), std::string::npos)
      << refused.error.description;
  // The portal accepts "iisreset" and refuses "reboot".
  EXPECT_FALSE(portal->shellprogram("reboot", 0).ok());
  EXPECT_TRUE(portal->shellprogram("iisreset", 0).ok());
}

// Many reads and writes give what the single calls give, whichever way
// they travel; a refused key fails only its own item.
class ManyCallsTest : public SoapPortalProcessTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ManyCallsTest, EachItemGetsWhatItsSingleCallWouldGet) {
  const bool batches = GetParam();
  StartPortal();
  // 300 terminals in groups G0..G2.
  Seed(300);
  const auto wsdl = batches ? fs::path(ORV_CONSOLE_WSDL) : SinglesOnlyWsdl(dir_.path());
  auto portal = Open(wsdl);
  ASSERT_TRUE(portal);
  // batch_reads() follows whether the WSDL offers the batch operations.
  EXPECT_EQ(portal->batch_reads(), batches);

  std::vector<std::string> keys;
  // 302 keys: 300 terminals, one absent key and one refused key.
  keys.reserve(302);
  for (int i = 0; i < 300; ++i) keys.push_back(kTerminals + Mac(i));
  keys.push_back(kTerminals + Mac(999));               // absent
  // Inserted at 150, so every key after it shifts one place: key i above 150 holds terminal i - 1.
  keys.insert(keys.begin() + 150, "Software\\Other");  // refused
  const auto read = portal->ReadValues(kRoot, keys, "Portal Group");
  ASSERT_EQ(read.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i == 150) {
      ASSERT_FALSE(read[i].ok());
      EXPECT_EQ(read[i].error.source, "DOCKremote.ReadValue");
      continue;
    }
    // For example, i = 151 reads terminal 150, "G0". i = 301 is Mac(999), giving t = 300, and an
    // absent key reads as an empty string, not an error.
    const int t = static_cast<int>(i < 150 ? i : i - 1);
    ASSERT_TRUE(read[i].ok()) << i << ": " << read[i].error.description;
    EXPECT_EQ(*read[i].value, t < 300 ? "G" + std::to_string(t % 3) : "") << i;
  }

  std::vector<PortalRemote::Write> writes;
  for (int i = 0; i < 300; ++i) {
    // Written with a trailing backslash. The check on Mac(0) below shows it lands on the same key.
    writes.push_back({kTerminals + Mac(i) + "\\", "Portal Group", Variant("New")});
    writes.push_back({kTerminals + Mac(i), "PrevSWVersionCode", Variant("6.0")});
  }
  // 603 writes in all: 600 to terminals, one DWORD, one to a refused key and a second write to
  // Mac(7).
  writes.push_back({kModule, "Upgrade Policy", Variant(std::int16_t{2})});
  writes.push_back({"Software\\Other", "Portal Group", Variant("x")});
  writes.push_back({kTerminals + Mac(7), "Portal Group", Variant("Later")});  // a second write
  const auto written = portal->writeValues(kRoot, writes);
  ASSERT_EQ(written.size(), writes.size());
  for (std::size_t i = 0; i < writes.size(); ++i) {
    // Only the refused key fails. The items around it in the same batch still succeed.
    if (writes[i].key == "Software\\Other") {
      EXPECT_FALSE(written[i].ok());
    } else {
      EXPECT_EQ(written[i].value, true) << i << ": " << written[i].error.description;
    }
  }
  EXPECT_EQ(Stored(kTerminals + Mac(0), "Portal Group"), "sz:New");
  EXPECT_EQ(Stored(kTerminals + Mac(299), "PrevSWVersionCode"), "sz:6.0");
  // Of the two writes to Mac(7), the later one is stored, so items are applied in order.
  EXPECT_EQ(Stored(kTerminals + Mac(7), "Portal Group"), "sz:Later");
  EXPECT_EQ(Stored(kModule, "Upgrade Policy"), "dword:2");

  const auto log = portal_.Log();
  if (batches) {
    EXPECT_GT(Count(log, " ReadValues\n"), 0) << log;
    EXPECT_GT(Count(log, " writeValues\n"), 0);
    // Halving the refused batches found the refused items; only they went
    // out alone.
    EXPECT_EQ(Count(log, " ReadValue\n"), 0);
    // Exactly one ReadValue, and it faulted: the refused key sent alone once halving isolated it.
    EXPECT_EQ(Count(log, " ReadValue fault"), 1);
    EXPECT_EQ(Count(log, " writeValue\n"), 0);
    EXPECT_EQ(Count(log, " writeValue fault"), 1);
    EXPECT_TRUE(portal->batch_reads());
  } else {
    EXPECT_EQ(Count(log, " ReadValues"), 0);
    EXPECT_EQ(Count(log, " writeValues"), 0);
    // 301 is the 302 keys minus the refused one, whose call appears as a fault line instead.
    EXPECT_EQ(Count(log, " ReadValue\n"), 301);  // every key but the refused one
  }
}

// Names the two instances "Batches" and "SingleCalls".
INSTANTIATE_TEST_SUITE_P(Ways, ManyCallsTest, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "Batches" : "SingleCalls"; });

TEST_F(SoapPortalProcessTest, APortalWithoutTheBatchOperationIsFoundOut) {
  StartPortal();
  Seed(500);
  SoapPortalOptions options;
  options.connections = 1;
  auto portal = Open(UnservedBatchWsdl(dir_.path()), options);
  ASSERT_TRUE(portal);
  // The altered WSDL still offers ReadValues, so batch reads start out switched on.
  ASSERT_TRUE(portal->batch_reads());
  std::vector<std::string> keys;
  keys.reserve(500);
  for (int i = 0; i < 500; ++i) keys.push_back(kTerminals + Mac(i));
  // Two rounds of 500 reads. The values must be right in both, however they were sent.
  for (int round = 0; round < 2; ++round) {
    const auto read = portal->ReadValues(kRoot, keys, "Portal Group");
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ASSERT_EQ(read[i].value, "G" + std::to_string(i % 3)) << i << read[i].error.description;
    }
  }
  // The refused batches have switched batch reads off.
  EXPECT_FALSE(portal->batch_reads());
  // One refused batch per halving, then single calls only.
  const auto log = portal_.Log();
  EXPECT_LE(Count(log, "ReadValuesUnserved fault"), 10);
  // 1000 is 500 keys times two rounds: every item of both rounds was finally read by a single
  // call.
  EXPECT_EQ(Count(log, " ReadValue\n"), 1000);
}

// A chunk too large for the portal's body limit is halved until it fits.
TEST_F(SoapPortalProcessTest, ChunksShrinkToThePortalsLimit) {
  // The portal allows 16 384 body bytes while the console's chunks may reach 1 << 20 = 1 048 576
  // bytes, so 200 keys at first go out in a chunk too large for the portal.
  StartPortal("max_body_bytes = 16384\n");
  Seed(200);
  SoapPortalOptions options;
  options.batch_bytes = 1 << 20;
  options.connections = 1;
  auto portal = Open(ORV_CONSOLE_WSDL, options);
  ASSERT_TRUE(portal);
  std::vector<std::string> keys;
  keys.reserve(200);
  for (int i = 0; i < 200; ++i) keys.push_back(kTerminals + Mac(i));
  const auto read = portal->ReadValues(kRoot, keys, "Portal Group");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(read[i].value, "G" + std::to_string(i % 3)) << i;
  }
  const auto log = portal_.Log();
  // More than one batch and no single calls, with batch reads still on: a size refusal only
  // shrinks the chunks.
  EXPECT_GT(Count(log, " ReadValues\n"), 1);
  EXPECT_EQ(Count(log, " ReadValue\n"), 0);
  EXPECT_TRUE(portal->batch_reads());
}

// A refused login fails every item and stops the run: the portal sees at
// most one attempt per connection.
TEST_F(SoapPortalProcessTest, ARefusedLoginEndsARun) {
  StartPortal();
  // Contains ':', '/', '@', '#' and '%'. No error description may contain any part of it.
  const std::string password = "not:the/password@#%";
  for (const bool batches : {true, false}) {
    SoapPortalOptions options;
    options.use_batches = batches;
    auto portal = Open(ORV_CONSOLE_WSDL, options, password);
    ASSERT_TRUE(portal);
    const auto before = Count(portal_.Log(), "login refused");
    // 1000 copies of the same key, so retrying item by item would show up as hundreds of refused
    // logins.
    const std::vector<std::string> keys(1000, kK);
    const auto read = portal->ReadValues(kRoot, keys, "ActiveConnection");
    for (const auto& r : read) {
      ASSERT_EQ(r.error.number, static_cast<int>(soap::ErrorCode::kUnauthorized));
      ASSERT_EQ(r.error.description.find("the/password"), std::string::npos);
    }
    // With 1000 items, a bound of four new refusals per run shows the refusal is not retried for
    // each item.
    EXPECT_LE(Count(portal_.Log(), "login refused") - before, 4);
  }
}

}  // namespace
}  // namespace orv::console
