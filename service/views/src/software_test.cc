/*
 * Tests the managed-software views against a temporary store: each case seeds model and module
 * keys through the views_seed helpers, then reads them back through ReadSoftwareTree,
 * AppendModule, the XML document builders, ServerName and SetDockPolicy. The helpers at the top
 * build key paths under the managed-software root, read back one module's upgrade policy, and
 * write the host and domain that the server name is built from. The fixture seeds two models, four
 * modules (one without a Model value) and two files on disk whose sizes add up to one module's
 * size. Expected XML is compared byte for byte, so the tabs, spaces and blank lines in the
 * literals are part of what is checked.
 */
#include "orv/service/views/software.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "orv/service/testing/views_seed.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service::views {
namespace {

using testing::AddModel;
using testing::Number;
using testing::Seed;
using testing::Text;
using testing::WriteKey;

// Module keys are joined to the managed-software root with a backslash, the separator every store
// path in these tests uses.
std::string ModulePath(std::string_view key) {
  return std::string(core::schema::kManagedSoftware) + "\\" + std::string(key);
}

// Returns nullopt when the module key cannot be opened for reading; otherwise it returns whatever
// ReadNumber gives for the Upgrade Policy value, so an untouched module can be told apart from a
// written one.
std::optional<std::int32_t> PolicyOf(std::string_view module) {
  store::Key key;
  if (core::schema::OpenManagement(ModulePath(module), store::Access::kRead, &key) !=
      store::Status::kOk) {
    return std::nullopt;
  }
  return core::schema::ReadNumber(key, core::schema::kUpgradePolicy, 4);
}

// The fixture uses this so that ServerName yields "mgmt.example.test", and the fallback test can
// then delete Domain and Hostname one at a time.
void SetServerName(std::string_view host, std::string_view domain) {
  store::Key key;
  store::Create(store::Root::kLocalMachine,
                "System\\CurrentControlSet\\Services\\tcpip\\Parameters", store::Access::kFull,
                &key);
  core::schema::WriteText(key, "Hostname", host);
  core::schema::WriteText(key, "Domain", domain);
}

// Each case seeds one model and one module with the same type code and checks the version string.
// By these cases, codes 32, 31 and -2 give four dotted parts, and codes 3 and 10 give
// "vMajor.Minor bMajorBuild.MinorBuild". Absent number parts read as 0. A text Version is used
// only when no number part exists, and a module with neither reads "Unavailable".
TEST(SoftwareVersion, Formats) {
  struct Case {
    std::int32_t code;
    std::vector<Seed> values;
    std::string_view version;
  };
  const Case cases[] = {
      {32,
       {Number("Major Version", 2), Number("Minor Version", 1), Number("Major Build", 0),
        Number("Minor Build", 45)},
       "2.1.0.45"},
      {3,
       {Number("Major Version", 2), Number("Minor Version", 1), Number("Major Build", 0),
        Number("Minor Build", 45)},
       "v2.1 b0.45"},
      {31, {Number("Major Version", 5)}, "5.0.0.0"},
      {-2, {Number("Major Version", 1), Number("Minor Version", 2)}, "1.2.0.0"},
      {10, {Number("Major Version", 7), Text("Version", "ignored")}, "v7.0 b0.0"},
      {10, {Text("Version", "1.0 beta")}, "1.0 beta"},
      {10, {}, "Unavailable"},
  };
  for (const Case& c : cases) {
    // Scoped to one iteration so each case starts from an empty store and no model or module leaks
    // into the next case.
    testsupport::TempStore store;
    AddModel("M", c.code);
    std::vector<Seed> values = c.values;
    // The Model value ties the module to the model added above; the assertions below expect
    // exactly one model holding exactly this one module.
    values.push_back(Number("Model", c.code));
    WriteKey(ModulePath("Setup Thing"), values);
    const SoftwareTree tree = ReadSoftwareTree(kAllModels);
    ASSERT_EQ(tree.size(), 1U);
    ASSERT_EQ(tree[0].modules.size(), 1U);
    EXPECT_EQ(tree[0].modules[0].version, c.version) << "type code " << c.code;
  }
}

// By these cases a leading "Setup " is dropped, a name without that prefix passes unchanged, and a
// name ending in a space gives an empty string.
TEST(SoftwareTree, DisplayNames) {
  EXPECT_EQ(DisplayNameOf("Setup Remote Viewer"), "Remote Viewer");
  EXPECT_EQ(DisplayNameOf("Firmware"), "Firmware");
  EXPECT_EQ(DisplayNameOf("Trailing "), "");
}

// Seeds models 10 and 3 and four modules, and writes two files whose sizes the Remote Viewer
// module reports.
class SoftwareStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetServerName("mgmt", "example.test");
    AddModel("KX-41", 10, "KX 41 Thin");
    AddModel("KX-21", 3);
    const auto dir = store_.dir() / "files";
    std::filesystem::create_directories(dir);
    // The files hold 1000 and 234 bytes, so the module's size is 1000 + 234 + 0 = 1234, with the
    // listed missing.bin counting 0.
    std::ofstream(dir / "a.bin") << std::string(1000, 'a');
    std::ofstream(dir / "b.bin") << std::string(234, 'b');
    // Remote Viewer sits under model 10 with Software ID 7. Its HelpText holds markup characters
    // so escaping can be checked. Both an install file and a portal install file are set, and the
    // expected element reports the portal one as insfile.
    WriteKey(ModulePath("Setup Remote Viewer"),
             {Number("Model", 10), Number("Software ID", 7), Number("Upgrade Policy", 1),
              Text("Version", "3.0"), Text("File Dir", dir.string()),
              Text("Installfile Name", "rv.bin"), Text("Portal Installfile Name", "rv-portal.bin"),
              Text("HelpText", "Views <remote> & \"more\"")});
    WriteKey(ModulePath("Setup Remote Viewer\\FileList"),
             {Text("a.bin", ""), Text("missing.bin", ""), Text("b.bin", "")});
    WriteKey(ModulePath("Setup Other"), {Number("Model", 10), Number("Software ID", 8)});
    // Shares Software ID 7 but sits under model 3, so SetDockPolicy must match both model and ID
    // to leave this module untouched.
    WriteKey(ModulePath("Setup Same Id"), {Number("Model", 3), Number("Software ID", 7)});
    WriteKey(ModulePath("Loose"), {Number("Software ID", 9)});  // for no model
  }
  testsupport::TempStore store_;
};

TEST_F(SoftwareStoreTest, ModuleElementIsByteExact) {
  const SoftwareTree tree = ReadSoftwareTree(10);
  ASSERT_EQ(tree.size(), 1U);
  ASSERT_EQ(tree[0].modules.size(), 2U);
  EXPECT_EQ(tree[0].modules[0].display_name, "Other");  // enumeration order
  const SoftwareModule& viewer = tree[0].modules[1];
  EXPECT_EQ(viewer.size, 1234);  // the missing file counts 0
  std::string out;
  AppendModule(out, "P_MOD10", viewer);
  const std::string dir = (store_.dir() / "files").string();
  // In the expected text "<" is escaped but ">" is not, and tabs separate id from model and
  // version from policy. Priority and defIns are -1, and exefile and rootURL are empty.
  EXPECT_EQ(out, fmt::format("<orvMODULE id=\"P_MOD10_Sw7\"\tmodel=\"10\" name=\"Remote Viewer\" "
                             "size=\"1234\" version=\"3.0\"\tpolicy=\"1\" priority=\"-1\" "
                             "defIns=\"-1\" filedir=\"{}\" insfile=\"rv-portal.bin\" exefile=\"\" "
                             "rootURL=\"\" help=\"Views &lt;remote> &amp; &quot;more&quot;\" >\n"
                             "</orvMODULE>\n",
                             dir));
  // A module without "Software ID" gets -1 in its id.
  SoftwareModule loose;
  std::string loose_out;
  AppendModule(loose_out, "X", loose);
  EXPECT_TRUE(loose_out.starts_with("<orvMODULE id=\"X_Sw-1\"\t"));
}

// Model 99 has no model key, so its dock document holds only the server element and an empty
// managed-software element.
TEST_F(SoftwareStoreTest, DocumentsAreByteExact) {
  EXPECT_EQ(DockXmlByModel(99),
            "<orvSERVER id=\"orvSvr1\" name=\"mgmt.example.test\">\n"
            "<orvManagedSoftware id=\"orvSvr1_MS\" >\n</orvManagedSoftware>\n\n"
            "</orvSERVER>\n");
  // KX-21 is listed before KX-41 even though KX-41 was added first.
  EXPECT_EQ(ManagedModelsXml(),
            "<orvSERVER id=\"orvSvr1\" name=\"mgmt.example.test\">\n"
            "<orvManagedSoftware id=\"orvSvr1_MS\" >\n"
            "<orvMODEL id=\"orvSvr1_MS_MOD3\" name=\"KX-21\" dname=\"\"  ></orvMODEL>\n"
            "<orvMODEL id=\"orvSvr1_MS_MOD10\" name=\"KX-41\" dname=\"KX 41 Thin\"  ></orvMODEL>\n"
            "</orvManagedSoftware></orvSERVER>");
  const std::string dock = DockXml();
  EXPECT_TRUE(
      dock.starts_with("<orvSERVER id=\"orvSvr1\" name=\"mgmt.example.test\">\n"
                       "<orvManagedSoftware id=\"orvSvr1_MS\" >\n"
                       "<orvMODEL id=\"orvSvr1_MS_MOD3\" name=\"KX-21\" >\n"
                       "<orvMODULE id=\"orvSvr1_MS_MOD3_Sw7\"\tmodel=\"3\" name=\"Same Id\""))
      << dock;
  // Blank lines between a module, its model's closing tag and the next model are part of the
  // expected layout.
  EXPECT_NE(dock.find("</orvMODULE>\n\n</orvMODEL>\n\n\n<orvMODEL id=\"orvSvr1_MS_MOD10\""),
            std::string::npos);
  EXPECT_TRUE(
      dock.ends_with("</orvMODULE>\n\n</orvMODEL>\n\n\n</orvManagedSoftware>\n\n"
                     "</orvSERVER>"));
  pugi::xml_document doc;
  // Parsing the whole dock document checks that it is well-formed, including the escaped help
  // text.
  EXPECT_TRUE(doc.load_string(dock.c_str()));
  // Loose has no Model value, so it appears under no model.
  EXPECT_EQ(dock.find("Loose"), std::string::npos);
}

// Deleting Domain leaves the bare host name; deleting Hostname as well makes ServerName start with
// the system's host name.
TEST_F(SoftwareStoreTest, ServerNameFallsBackToTheSystem) {
  store::Key params;
  ASSERT_EQ(store::Open(store::Root::kLocalMachine,
                        "System\\CurrentControlSet\\Services\\tcpip\\Parameters",
                        store::Access::kFull, &params),
            store::Status::kOk);
  params.DeleteValue("Domain");
  EXPECT_EQ(ServerName(), "mgmt");
  params.DeleteValue("Hostname");
  char host[256] = {};
  // One byte is held back so host stays terminated even if gethostname truncates without writing a
  // terminator.
  gethostname(host, sizeof host - 1);
  EXPECT_TRUE(ServerName().starts_with(host));
}

// Ids are matched by their MODn and Swn tags wherever they appear and whatever precedes them. A
// missing Sw tag, a missing MOD tag, and an unknown model or software ID each give their own
// result. The written cases run in order, and each one overwrites the Remote Viewer policy,
// including with 0.
TEST_F(SoftwareStoreTest, SetDockPolicySelectsByModelAndSoftwareId) {
  struct Case {
    std::string_view id;
    std::int32_t value;
    PolicyResult result;
  };
  const Case cases[] = {
      {"orvSvr1_MS_MOD10_Sw7", 2, PolicyResult::kWritten},
      {"anything_MOD10_Sw7_x", 3, PolicyResult::kWritten},
      {"KX-41_MOD10_Sw7", 0, PolicyResult::kWritten},
      {"orvSvr1_MS_MOD10", 2, PolicyResult::kNoSoftwareTag},
      {"orvSvr1_MS_Sw7", 2, PolicyResult::kNoModelTag},
      {"orvSvr1_MS_MOD11_Sw7", 2, PolicyResult::kNoModule},
      {"orvSvr1_MS_MOD10_Sw9", 2, PolicyResult::kNoModule},
      {"", 2, PolicyResult::kNoModelTag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(SetDockPolicy(c.id, c.value), c.result);
    if (c.result == PolicyResult::kWritten) {
      EXPECT_EQ(PolicyOf("Setup Remote Viewer"), c.value);
    }
  }
  // Neither module ends with an Upgrade Policy value, so no write reached a module with another ID
  // under model 10 or the same ID under model 3.
  EXPECT_EQ(PolicyOf("Setup Other"), std::nullopt);
  EXPECT_EQ(PolicyOf("Setup Same Id"), std::nullopt);
}

// With nothing seeded the tree is empty, and SetDockPolicy reports kNoStore rather than kNoModule.
TEST(SoftwareEmpty, MissingKeysGiveEmptyTrees) {
  testsupport::TempStore store;
  EXPECT_TRUE(ReadSoftwareTree(kAllModels).empty());
  EXPECT_EQ(SetDockPolicy("x_MOD1_Sw1", 1), PolicyResult::kNoStore);
}

}  // namespace
}  // namespace orv::service::views
