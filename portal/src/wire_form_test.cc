// The SOAP client, driven by the WSDL, and envelopes written by hand from
// the WSDL's documentation (sent with the curl command-line tool) must mean
// the same to a real dockportal: for every operation both get the same
// answer and leave the same values in the store.

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include "orv/soap/client.h"
#include "orv/store/store.h"
#include "orv/testsupport/temp_store.h"
#include "portal_fixture.h"

namespace orv::portal {
namespace {

namespace fs = std::filesystem;
using support::Variant;
using testing::Root;

// Store paths use backslash separators. The terminal and module keys are made in SetUp, and
// several cases read or write under them.
const std::string kK = "Software\\Orv\\Kestrel Management";
const std::string kModule = kK + "\\Managed Software\\Wire Module";
const std::string kTerminal = kK + "\\Managed Terminals\\0080641A2B3C";

// A hand-written envelope: other prefixes, the service namespace as the
// default one, line breaks, and xsi:type only where a variant needs one.
std::string Hand(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
         "              xmlns:x=\"http://www.w3.org/2001/XMLSchema\"\n"
         "              xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
         "  <env:Header/>\n"
         "  <env:Body>\n    " +
         body + "\n  </env:Body>\n</env:Envelope>\n";
}

// A value of the store with its type, or what is missing.
std::string Stored(const std::string& key, const std::string& name) {
  // Stored gives the type and data as one string, or the text describing why the value is missing,
  // so two snapshots compare as plain strings.
  const auto v = testing::ReadStored(key, name);
  return v.missing.empty() ? std::to_string(v.type) + ":" + v.data : v.missing;
}

// One operation sent twice, once through the SOAP client with args and once by curl with envelope.
// Both sends must give equal answers.
struct Case {
  const char* op;
  std::vector<Variant> args;
  std::string envelope;
  // Values the call writes: removed before each of the two sends and
  // compared after.
  std::vector<std::pair<std::string, std::string>> writes;
};

class WireFormTest : public ::testing::Test {
 protected:
  // Builds an installation folder with a KX-41\Sales group and its Config.dat, the store keys for
  // that group, a terminal and a module, then starts the portal. The group path is what
  // CheckForConfig and ClearGroup later name.
  void SetUp() override {
    install_ = dir_.path() / "kestrel";
    fs::create_directories(install_ / "Groups" / "KX-41" / "Sales");
    std::ofstream(install_ / "Groups" / "KX-41" / "Sales" / "Config.dat") << "cfg";
    ASSERT_TRUE(testing::SetInstallationDirectory(install_));
    store::Key k;
    ASSERT_EQ(store::Create(store::Root::kLocalMachine, kK + "\\ManagedGroups\\KX-41\\Sales",
                            store::Access::kFull, &k),
              store::Status::kOk);
    ASSERT_EQ(store::Create(store::Root::kLocalMachine, kTerminal, store::Access::kFull, &k),
              store::Status::kOk);
    k.WriteValue("SWVersionCD", store::kString, "5.1");
    k.WriteValue("Portal Group", store::kString, "Sales");
    ASSERT_EQ(store::Create(store::Root::kLocalMachine, kModule, store::Access::kFull, &k),
              store::Status::kOk);
    const char model[4] = {10, 0, 0, 0};
    k.WriteValue("Model", store::kDword, std::string_view(model, 4));
    // Each test gets its own portal, started after the store and installation folder are ready so
    // that it sees them from its first request.
    ASSERT_TRUE(portal_.Start({"--console-version", "3.2.1.0"})) << portal_.Log();
    // curl reads the login from a file only this user may read, never
    // from its argument list.
    curl_config_ = dir_.path() / "curl.conf";
    // The file is written before chmod narrows it to 0600, so it exists briefly with the default
    // mode.
    std::ofstream(curl_config_) << "user = \"" << testing::kAdminUser << ":"
                                << testing::kAdminPassword << "\"\n";
    ::chmod(curl_config_.c_str(), 0600);
  }

  // The answer curl got for `envelope`, read as the client reads answers.
  soap::Result<Variant> Curl(const soap::Operation& op, const std::string& envelope) {
    const auto body = dir_.path() / "request.xml";
    const auto out = dir_.path() / "answer.xml";
    const auto status = dir_.path() / "curl.status";
    // The request goes in a file, and --data-binary sends it byte for byte, line breaks included.
    std::ofstream(body, std::ios::binary | std::ios::trunc) << envelope;
    // Removing the old status file means a failed curl cannot leave a previous run's status code
    // to be read.
    fs::remove(status);
    testing::Child curl({"/usr/bin/curl", "-sS", "-K", curl_config_.string(), "-o", out.string(),
                         "-w", "%{http_code}", "-H", "Content-Type: text/xml; charset=utf-8", "-H",
                         "SOAPAction: \"" + op.soap_action + "\"", "--data-binary",
                         "@" + body.string(), portal_.Url()},
                        status);
    EXPECT_TRUE(curl.started());
    EXPECT_EQ(WEXITSTATUS(curl.Wait()), 0) << testing::ReadFile(status);
    soap::HttpAnswer answer;
    // curl's -w output is the HTTP status alone. The leading "0" turns an empty status into 0
    // instead of making stol throw, and "200" becomes "0200", which is still 200.
    answer.status = std::stol("0" + testing::ReadFile(status));
    answer.body = testing::ReadFile(out);
    // The answer goes through the same Interpret the client uses, so the two results can be
    // compared as values.
    return soap::Interpret(op, answer, "curl");
  }

  // Waits for the portal's `n`th listening socket (the first is the start)
  // and for it to serve.
  void ServingAgain(int n) {
    // Counts every "listening on" line in the portal's log. The portal logs one when it starts and
    // one each time it listens anew.
    const auto count = [&] {
      const auto log = portal_.Log();
      int found = 0;
      for (auto at = log.find("listening on"); at != std::string::npos;
           at = log.find("listening on", at + 1)) {
        ++found;
      }
      return found;
    };
    ASSERT_TRUE(testing::WaitFor([&] { return count() >= n; })) << portal_.Log();
    // A new listening line alone is not enough: the test waits until a GetVersion call actually
    // succeeds.
    auto probe = portal_.Client();
    ASSERT_TRUE(testing::WaitFor([&] { return probe.Call("GetVersion", {}).ok(); }))
        << portal_.Log();
  }

  testsupport::TempStore store_;
  testsupport::TempDir dir_;
  fs::path install_;
  fs::path curl_config_;
  // Declared after dir_, whose path its initializer reads, so dir_ is built first and outlives the
  // portal.
  testing::Portal portal_{dir_.path() / "portal"};
};

TEST_F(WireFormTest, ClientAndHandWrittenEnvelopesAgreeOnEveryOperation) {
  // The service namespace is made the default one in most cases, so the elements carry no prefix.
  // ReadValue uses a prefix instead, covering both forms.
  const std::string D = "xmlns=\"urn:orv:dockremote\"";
  // Every case sends the root in this literal form except GetTerminalData, which writes it as
  // 2147483650, and each answer must still match the client's.
  const std::string root = "<root>-2147483646</root>";
  const Case cases[] = {
      {"GetVersion", {}, Hand("<GetVersion " + D + "/>"), {}},
      {"writeValue",
       {Root(), kK + "\\Backups\\Wire", "Memo", "a & <b>"},
       Hand("<writeValue " + D + ">" + root + "<key>" + kK +
            "\\Backups\\Wire</key><valueName>Memo</valueName><data>a &amp; &lt;b></data>"
            "</writeValue>"),
       {{kK + "\\Backups\\Wire", "Memo"}}},
      {"writeValue",
       {Root(), kModule, "Upgrade Policy", Variant(std::int16_t{2})},
       Hand("<writeValue " + D + ">\n      " + root + "\n      <key>" + kModule +
            "</key>\n      <valueName>Upgrade Policy</valueName>\n"
            "      <data i:type=\"x:short\">2</data>\n    </writeValue>"),
       {{kModule, "Upgrade Policy"}}},
      {"ReadValue",
       {Root(), kK, "InstallationDirectory"},
       Hand("<d:ReadValue xmlns:d=\"urn:orv:dockremote\"><d:root>-2147483646</d:root><d:key>" + kK +
            "</d:key><d:valueName>InstallationDirectory</d:valueName></d:ReadValue>"),
       {}},
      {"ReadValues",
       {Root(), Variant::Texts({kTerminal, kK + "\\Nowhere", kTerminal + "\\"}), "Portal Group"},
       Hand("<ReadValues " + D + ">" + root + "<keys><string>" + kTerminal + "</string><string>" +
            kK + "\\Nowhere</string><string>" + kTerminal +
            "\\</string></keys><valueName>Portal Group</valueName></ReadValues>"),
       {}},
      {"writeValues",
       {Root(), Variant::Texts({kTerminal, kTerminal, kModule}),
        Variant::Texts({"Portal Group", "PrevSWVersionCode", "Upgrade Policy"}),
        Variant(support::VariantArray{Variant("Sales"), Variant("5.1"), Variant(std::int16_t{1})})},
       Hand("<writeValues " + D + ">" + root + "<keys><string>" + kTerminal + "</string><string>" +
            kTerminal + "</string><string>" + kModule +
            "</string></keys><valueNames><string>Portal Group</string>"
            "<string>PrevSWVersionCode</string><string>Upgrade Policy</string></valueNames>"
            "<data><anyType>Sales</anyType><anyType i:type=\"x:string\">5.1</anyType>"
            "<anyType i:type=\"x:short\">1</anyType></data></writeValues>"),
       {{kTerminal, "Portal Group"},
        {kTerminal, "PrevSWVersionCode"},
        {kModule, "Upgrade Policy"}}},
      {"ReadAllKeys",
       {Root(), kK},
       Hand("<ReadAllKeys " + D + ">" + root + "<key>" + kK + "</key></ReadAllKeys>"),
       {}},
      {"removekey",
       {Root(), kK + "\\Backups\\Gone"},
       Hand("<removekey " + D + ">" + root + "<key>" + kK + "\\Backups\\Gone</key></removekey>"),
       {}},
      {"GetSoftware", {Root()}, Hand("<GetSoftware " + D + ">" + root + "</GetSoftware>"), {}},
      {"GetTerminalData",
       {Root()},
       Hand("<GetTerminalData " + D + "><root>2147483650</root></GetTerminalData>"),
       {}},
      {"CheckForConfig",
       {"KX-41\\Sales"},
       Hand("<CheckForConfig " + D + "><groupPath>KX-41\\Sales</groupPath></CheckForConfig>"),
       {}},
      {"BackupGroups",
       {"Monday"},
       Hand("<BackupGroups " + D + "><backupName>Monday</backupName></BackupGroups>"),
       {}},
      {"restoreGroups",
       {"Monday"},
       Hand("<restoreGroups " + D + "><backupName>Monday</backupName></restoreGroups>"),
       {}},
      {"UpdateSWVersionCode",
       {},
       Hand("<UpdateSWVersionCode " + D + "></UpdateSWVersionCode>"),
       {}},
      {"ClearGroup",
       {"KX-41\\Sales"},
       Hand("<ClearGroup " + D + "><groupPath>KX-41\\Sales</groupPath></ClearGroup>"),
       {}},
      {"WriteGroup",
       {"KX-41\\Office"},
       Hand("<WriteGroup " + D + "><groupPath>KX-41\\Office</groupPath></WriteGroup>"),
       {}},
      {"shellprogram",
       {"iisreset", Variant(std::int16_t{0})},
       Hand("<shellprogram " + D +
            "><command>iisreset</command><windowStyle>0</windowStyle></shellprogram>"),
       {}},
  };
  // The cases run in order against one portal and one store, so restoreGroups comes after
  // BackupGroups has made the Monday backup.
  const auto service = testing::DockService();
  ASSERT_NE(service, nullptr);
  std::set<std::string> covered;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    covered.insert(c.op);
    const soap::Operation* op = service->Find(c.op);
    ASSERT_NE(op, nullptr);
    // Deletes only the values the case writes. Keys that cannot be opened are skipped, so a first
    // run on a missing key is fine.
    const auto reset = [&] {
      for (const auto& [key, name] : c.writes) {
        store::Key k;
        if (store::Open(store::Root::kLocalMachine, key, store::Access::kFull, &k) ==
            store::Status::kOk) {
          k.DeleteValue(name);
        }
      }
    };
    const auto snapshot = [&] {
      std::vector<std::string> out;
      for (const auto& [key, name] : c.writes) out.push_back(Stored(key, name));
      return out;
    };
    // Both sends start from the same store state, so whatever the second write leaves can be
    // compared with the first.
    reset();
    auto client = portal_.Client();
    const auto by_client = client.Call(c.op, c.args);
    ASSERT_TRUE(by_client.ok()) << by_client.error.description;
    const auto client_wrote = snapshot();
    // The shellprogram case sends iisreset, and the test expects the portal to listen anew after
    // it. The count reaches 2 after the client's call and 3 after curl's.
    if (std::string_view(c.op) == "shellprogram") ServingAgain(2);
    reset();
    const auto by_hand = Curl(*op, c.envelope);
    ASSERT_TRUE(by_hand.ok()) << by_hand.error.description;
    // The answers are compared as interpreted values, so prefixes, whitespace and xsi:type usage
    // in the raw XML do not matter.
    EXPECT_EQ(*by_client.value, *by_hand.value);
    EXPECT_EQ(client_wrote, snapshot());
    // No stored value may begin with '<', which checks that the escaped text was decoded before it
    // was stored.
    for (const auto& v : client_wrote) EXPECT_NE(v.front(), '<') << v;
    if (std::string_view(c.op) == "shellprogram") ServingAgain(3);
  }
  // covered is a set, so writeValue's two cases count once. Every operation in the service
  // description must have at least one case.
  for (const auto& op : service->operations) {
    EXPECT_EQ(covered.count(op.name), 1U) << op.name << " has no case";
  }
}

}  // namespace
}  // namespace orv::portal
