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

#include "orv/portal/soap_client.h"
#include "orv/store/store.h"
#include "orv/testsupport/dbus_daemon.h"
#include "orv/testsupport/temp_store.h"
#include "portal_fixture.h"

namespace orv::portal {
namespace {

namespace fs = std::filesystem;
using testing::kAdminPassword;
using testing::kAdminUser;
using testing::kTerminalPassword;
using testing::kTerminalUser;

const std::string kK = "Software\\Orv\\Kestrel Management";

SoapParam Key(const std::string& key) { return TextParam("key", key); }

std::string ReadStore(const std::string& key, const std::string& name) {
  store::Key k;
  if (store::Open(store::Root::kLocalMachine, key, store::Access::kRead, &k) !=
      store::Status::kOk) {
    return "<no key>";
  }
  std::uint32_t type = 0;
  std::string data;
  if (k.ReadValue(name, 4096, &type, &data) != store::Status::kOk) return "<no value>";
  return data.substr(0, data.find('\0'));
}

bool KeyExists(store::Root root, const std::string& key) {
  store::Key k;
  return store::Open(root, key, store::Access::kRead, &k) == store::Status::kOk;
}

class PortalProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = dir_.path() / "kestrel";
    fs::create_directories(install_ / "Groups" / "KX-41");
    ASSERT_TRUE(testing::SetInstallationDirectory(install_));
  }
  void StartPortal(const std::vector<std::string>& extra = {}, const std::string& config = "") {
    ASSERT_TRUE(portal_.Start(extra, config)) << portal_.Log();
  }
  httplib::Client Http() {
    httplib::Client c("127.0.0.1", portal_.port());
    c.set_read_timeout(60, 0);
    return c;
  }

  testsupport::TempStore store_;
  testsupport::TempDir dir_;
  fs::path install_;
  testing::Portal portal_{dir_.path() / "portal"};
};

TEST_F(PortalProcessTest, ConsoleSessionThroughEveryOperation) {
  StartPortal({"--console-version", "1.4.34.0"});
  SoapClient c(portal_.Endpoint());

  auto r = c.Call("GetVersion", {});
  ASSERT_TRUE(r.ok()) << r.transport_error << r.body;
  EXPECT_EQ(r.text, "1.4.34.0");

  r = c.Call("writeValue", {RootParam(), Key(kK), TextParam("valueName", "ActiveConnection"),
                            TextParam("data", "Yes")});
  ASSERT_TRUE(r.ok()) << r.body;
  EXPECT_TRUE(r.boolean());
  EXPECT_EQ(ReadStore(kK, "ActiveConnection"), "Yes");

  // The variants a save writes: a 16-bit policy, dates, and the console's
  // trailing-backslash terminal keys.
  const std::string module = kK + "\\Managed Software\\Setup Remote Viewer";
  ASSERT_TRUE(c.Call("writeValue", {RootParam(), Key(module), TextParam("valueName", "Model"),
                                    IntParam("data", 10)})
                  .boolean());
  ASSERT_TRUE(
      c.Call("writeValue", {RootParam(), Key(module), TextParam("valueName", "Upgrade Policy"),
                            ShortParam("data", 2)})
          .boolean());
  const std::string backup = kK + "\\Backups\\Monday";
  ASSERT_TRUE(c.Call("writeValue", {RootParam(), Key(backup), TextParam("valueName", "Date"),
                                    TypedParam("data", "xsd:date", "2026-12-13")})
                  .boolean());
  ASSERT_TRUE(c.Call("writeValue", {RootParam(), Key(backup), TextParam("valueName", "Time"),
                                    TypedParam("data", "xsd:time", "09:05:07")})
                  .boolean());
  const std::string terminal = kK + "\\Managed Terminals\\0080641A2B3C";
  ASSERT_TRUE(
      c.Call("writeValue", {RootParam(), Key(terminal + "\\"),
                            TextParam("valueName", "Portal Group"), TextParam("data", "Sales")})
          .boolean());
  ASSERT_TRUE(
      c.Call("writeValue", {RootParam(), Key(terminal + "\\"),
                            TextParam("valueName", "SWVersionCD"), TextParam("data", "5.1")})
          .boolean());
  ASSERT_TRUE(c.Call("writeValue", {RootParam(), Key(terminal), TextParam("valueName", "Model"),
                                    IntParam("data", 10)})
                  .boolean());
  ASSERT_TRUE(c.Call("writeValue", {RootParam(), Key(kK + "\\ManagedGroups\\KX-41\\Sales"),
                                    TextParam("valueName", "ReferenceTerm"), TextParam("data", "")})
                  .boolean());

  r = c.Call("ReadValue", {RootParam(), Key(module), TextParam("valueName", "Upgrade Policy")});
  EXPECT_EQ(r.text, "2");
  r = c.Call("ReadValue", {RootParam(), Key(backup), TextParam("valueName", "Date")});
  EXPECT_EQ(r.text, "2026-12-13");
  r = c.Call("ReadValue", {RootParam(), Key(backup), TextParam("valueName", "Memo")});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.text, "");

  r = c.Call("ReadAllKeys", {RootParam(), Key(kK)});
  EXPECT_EQ(r.items, (std::vector<std::string>{"Backups", "Managed Software", "Managed Terminals",
                                               "ManagedGroups"}));
  r = c.Call("ReadAllKeys", {RootParam(), Key(backup)});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.has_result);
  EXPECT_TRUE(r.items.empty());

  r = c.Call("GetSoftware", {RootParam()});
  EXPECT_EQ(r.items,
            (std::vector<std::string>{"Setup Remote Viewer", "Unavailable", "10", "2", "0"}));
  r = c.Call("GetTerminalData", {RootParam()});
  ASSERT_EQ(r.items.size(), 11U);
  EXPECT_EQ(r.items[0], "0080641A2B3C");
  EXPECT_EQ(r.items[4], "10");
  EXPECT_EQ(r.items[10], "Sales");

  // Group folders.
  r = c.Call("CheckForConfig", {TextParam("groupPath", "KX-41\\Sales")});
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.boolean());
  ASSERT_TRUE(c.Call("WriteGroup", {TextParam("groupPath", "KX-41\\Sales")}).ok());
  ASSERT_TRUE(fs::is_directory(install_ / "Groups" / "KX-41" / "Sales"));
  std::ofstream(install_ / "Groups" / "KX-41" / "Sales" / "Config.dat") << "config v1";
  EXPECT_TRUE(c.Call("CheckForConfig", {TextParam("groupPath", "KX-41\\Sales")}).boolean());

  ASSERT_TRUE(c.Call("BackupGroups", {TextParam("backupName", "Monday")}).ok());
  ASSERT_TRUE(c.Call("ClearGroup", {TextParam("groupPath", "KX-41\\Sales")}).ok());
  EXPECT_FALSE(c.Call("CheckForConfig", {TextParam("groupPath", "KX-41\\Sales")}).boolean());
  r = c.Call("restoreGroups", {TextParam("backupName", "Monday")});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.boolean());
  EXPECT_EQ(testing::ReadFile(install_ / "Groups" / "KX-41" / "Sales" / "Config.dat"), "config v1");
  r = c.Call("restoreGroups", {TextParam("backupName", "NoSuchBackup")});
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.boolean());

  ASSERT_TRUE(c.Call("UpdateSWVersionCode", {}).ok());
  EXPECT_EQ(ReadStore(terminal, "PrevSWVersionCode"), "5.1");

  r = c.Call("removekey", {RootParam(), Key(kK + "\\Backups")});
  EXPECT_TRUE(r.boolean());
  EXPECT_FALSE(KeyExists(store::Root::kLocalMachine, backup));

  // The restart leaves the portal serving the same end point.
  ASSERT_TRUE(
      c.Call("shellprogram", {TextParam("command", "iisreset"), IntParam("windowStyle", 0)}).ok());
  SoapClient again(portal_.Endpoint());
  ASSERT_TRUE(testing::WaitFor([&] { return again.Call("GetVersion", {}).ok(); })) << portal_.Log();
  EXPECT_TRUE(testing::WaitFor(
      [&] { return portal_.Log().find("restarting the HTTP service") != std::string::npos; }));
  EXPECT_TRUE(testing::WaitFor([&] { return again.Call("GetVersion", {}).ok(); }));
}

TEST_F(PortalProcessTest, HandWrittenEnvelopeThroughCurl) {
  StartPortal();
  SoapClient(portal_.Endpoint())
      .Call("writeValue", {RootParam(), Key(kK), TextParam("valueName", "InstallationDirectory"),
                           TextParam("data", install_.string())});
  const auto out = dir_.path() / "curl.out";
  const std::string envelope =
      "<?xml version=\"1.0\"?>"
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:d=\"urn:orv:dockremote\"><soapenv:Header/><soapenv:Body>"
      "<d:ReadValue><d:root>-2147483646</d:root>"
      "<d:key>SOFTWARE\\Orv\\Kestrel Management</d:key>"
      "<d:valueName>InstallationDirectory</d:valueName></d:ReadValue>"
      "</soapenv:Body></soapenv:Envelope>";
  testing::Child curl({"/usr/bin/curl", "-sS", "-o", out.string(), "-w", "%{http_code}", "-H",
                       "Content-Type: text/xml; charset=utf-8", "-H",
                       "SOAPAction: \"urn:orv:dockremote#ReadValue\"", "--data-binary", envelope,
                       portal_.Endpoint()},
                      dir_.path() / "curl.status");
  ASSERT_TRUE(curl.started());
  EXPECT_EQ(WEXITSTATUS(curl.Wait()), 0);
  EXPECT_EQ(testing::ReadFile(dir_.path() / "curl.status"), "200");
  EXPECT_NE(
      testing::ReadFile(out).find("<ReadValueResult>" + install_.string() + "</ReadValueResult>"),
      std::string::npos)
      << testing::ReadFile(out);
}

TEST_F(PortalProcessTest, LoginsAreChecked) {
  StartPortal();
  struct Case {
    const char* what;
    std::string endpoint;
    long status;
  };
  const std::string no_login =
      "http://127.0.0.1:" + std::to_string(portal_.port()) + "/Portal/DOCKremote.wsdl";
  const Case cases[] = {
      {"no credentials", no_login, 401},
      {"wrong password", portal_.Endpoint(kAdminUser, "wrong-password"), 401},
      {"empty password", portal_.Endpoint(kAdminUser, ""), 401},
      {"unknown user", portal_.Endpoint("mallory", kAdminPassword), 401},
      {"terminal account", portal_.Endpoint(kTerminalUser, kTerminalPassword), 403},
      {"admin", portal_.Endpoint(), 200},
  };
  for (const auto& c : cases) {
    SoapClient client(c.endpoint);
    const auto v = client.Call("GetVersion", {});
    EXPECT_EQ(v.http_status, c.status) << c.what << " " << v.transport_error;
    EXPECT_EQ(client.Get().http_status, c.status) << c.what;
    const auto w = client.Call("writeValue", {RootParam(), Key(kK), TextParam("valueName", "W"),
                                              TextParam("data", c.what)});
    EXPECT_EQ(w.http_status, c.status) << c.what;
  }
  EXPECT_EQ(ReadStore(kK, "W"), "admin");  // only the admin's write landed
  const auto log = portal_.Log();
  EXPECT_EQ(log.find(kAdminPassword), std::string::npos);
  EXPECT_EQ(log.find("wrong-password"), std::string::npos);
  EXPECT_EQ(log.find(kTerminalPassword), std::string::npos);
}

TEST_F(PortalProcessTest, RefusalsWriteNothing) {
  StartPortal();
  SoapClient c(portal_.Endpoint());
  std::ofstream(install_ / "Groups" / "KX-41" / "keep.txt") << "x";
  struct Case {
    std::string operation;
    std::vector<SoapParam> params;
  };
  const Case cases[] = {
      {"writeValue",
       {RootParam(), Key("Software\\Other"), TextParam("valueName", "v"), TextParam("data", "1")}},
      {"writeValue",
       {RootParam(), Key(kK + "\\..\\..\\Other"), TextParam("valueName", "v"),
        TextParam("data", "1")}},
      {"writeValue",
       {IntParam("root", static_cast<std::int32_t>(0x80000000U)), Key(kK),
        TextParam("valueName", "v"), TextParam("data", "1")}},
      {"writeValue",
       {RootParam(), Key("Software\\Orv\\Kestrel Management Extra"), TextParam("valueName", "v"),
        TextParam("data", "1")}},
      {"ReadAllKeys", {RootParam(), Key("Software")}},
      {"ReadValue", {RootParam(), Key("System\\CurrentControlSet"), TextParam("valueName", "v")}},
      {"removekey", {RootParam(), Key(kK)}},
      {"removekey", {RootParam(), Key("Software\\Orv")}},
      {"WriteGroup", {TextParam("groupPath", "KX-41\\../../../escape")}},
      {"WriteGroup", {TextParam("groupPath", "..\\escape")}},
      {"ClearGroup", {TextParam("groupPath", "KX-41\\..")}},
      {"CheckForConfig", {TextParam("groupPath", "../KX-41\\Sales")}},
      {"BackupGroups", {TextParam("backupName", "../../escape")}},
      {"restoreGroups", {TextParam("backupName", "..")}},
      {"shellprogram", {TextParam("command", "cmd.exe /c dir"), IntParam("windowStyle", 0)}},
      {"shellprogram", {TextParam("command", "iisreset && touch /tmp/x")}},
      {"shellprogram", {TextParam("command", "reboot")}},
  };
  for (const auto& cs : cases) {
    const auto r = c.Call(cs.operation, cs.params);
    EXPECT_EQ(r.http_status, 500) << cs.operation << " " << cs.params[0].text;
    EXPECT_TRUE(r.fault);
    EXPECT_EQ(r.fault_code, "soap:Client") << r.body;
    EXPECT_FALSE(r.fault_string.empty());
  }
  EXPECT_FALSE(KeyExists(store::Root::kLocalMachine, "Software\\Other"));
  EXPECT_FALSE(KeyExists(store::Root::kClassesRoot, kK));
  EXPECT_FALSE(KeyExists(store::Root::kLocalMachine, "Software\\Orv\\Kestrel Management Extra"));
  EXPECT_TRUE(KeyExists(store::Root::kLocalMachine, kK));
  EXPECT_EQ(ReadStore(kK, "InstallationDirectory"), install_.string());
  EXPECT_FALSE(fs::exists(install_ / "escape"));
  EXPECT_FALSE(fs::exists(dir_.path() / "escape"));
  EXPECT_TRUE(fs::exists(install_ / "Groups" / "KX-41" / "keep.txt"));
  EXPECT_EQ(portal_.Log().find("restarting"), std::string::npos);
  EXPECT_TRUE(c.Call("GetVersion", {}).ok());
}

TEST_F(PortalProcessTest, BadInputGetsAClearAnswerAndServingGoesOn) {
  StartPortal({}, "max_body_bytes = 65536\n");
  SoapClient c(portal_.Endpoint());
  struct Case {
    const char* what;
    std::string body;
    long status;
    const char* text;
  };
  const Case cases[] = {
      {"malformed", "<soap:Envelope", 500, "malformed XML"},
      {"not soap", "<hello/>", 500, "not a SOAP 1.1 envelope"},
      {"unknown operation", SoapClient::Envelope("FormatDisk", {}), 500, "unknown operation"},
      {"wrong type",
       SoapClient::Envelope("ReadAllKeys", {TypedParam("root", "xsd:date", "2026-01-01"), Key(kK)}),
       500, "must be an xsd:int"},
      {"oversized",
       SoapClient::Envelope(
           "ReadValue", {RootParam(), Key(std::string(70000, 'k')), TextParam("valueName", "v")}),
       413, "larger than the limit of 65536 bytes"},
  };
  for (const auto& cs : cases) {
    const auto r = c.PostRaw(cs.body);
    EXPECT_EQ(r.http_status, cs.status) << cs.what;
    EXPECT_NE(r.body.find(cs.text), std::string::npos) << cs.what << ": " << r.body;
    SoapClient fresh(portal_.Endpoint());
    EXPECT_TRUE(fresh.Call("GetVersion", {}).ok()) << "after " << cs.what;
  }
  auto http = Http();
  http.set_basic_auth(kAdminUser, kAdminPassword);
  EXPECT_EQ(http.Get("/nowhere")->status, 404);
  EXPECT_EQ(http.Get("/Portal/../Portal/DOCKremote.wsdl")->status, 404);
}

TEST_F(PortalProcessTest, ServesTheConfiguredPrefixes) {
  StartPortal({}, "soap_prefix = /mgmt/portal\nsoap_prefix = /Portal\n");
  EXPECT_TRUE(SoapClient(portal_.Endpoint(kAdminUser, kAdminPassword, "/mgmt/portal"))
                  .Call("GetVersion", {})
                  .ok());
  EXPECT_TRUE(SoapClient(portal_.Endpoint(kAdminUser, kAdminPassword, "/portal"))
                  .Call("GetVersion", {})
                  .ok());
  EXPECT_EQ(SoapClient(portal_.Endpoint(kAdminUser, kAdminPassword, "/Other"))
                .Call("GetVersion", {})
                .http_status,
            404);
  const auto wsdl = SoapClient(portal_.Endpoint()).Get();
  EXPECT_NE(wsdl.body.find("<wsdl:service name=\"DOCKremote\">"), std::string::npos);
  EXPECT_NE(wsdl.body.find("name=\"DOCKregistrySoapPort\""), std::string::npos);
  EXPECT_NE(wsdl.body.find("location=\"http://127.0.0.1:" + std::to_string(portal_.port()) +
                           "/Portal/DOCKremote.wsdl\""),
            std::string::npos);
}

// A client whose call is under way when another client asks for the
// restart gets its whole answer.
TEST_F(PortalProcessTest, RestartKeepsACallInProgressWhole) {
  StartPortal();
  SoapClient(portal_.Endpoint())
      .Call("writeValue", {RootParam(), Key(kK), TextParam("valueName", "Marker"),
                           TextParam("data", "still here")});

  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(portal_.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string credentials = std::string(kAdminUser) + ":" + kAdminPassword;
  char b64[128];
  sodium_bin2base64(b64, sizeof b64, reinterpret_cast<const unsigned char*>(credentials.data()),
                    credentials.size(), sodium_base64_VARIANT_ORIGINAL);
  const std::string body =
      SoapClient::Envelope("ReadValue", {RootParam(), Key(kK), TextParam("valueName", "Marker")});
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
  while (answer.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ASSERT_EQ(answer.rfind("HTTP/1.1 100", 0), 0U) << answer;
  ASSERT_TRUE(
      SoapClient(portal_.Endpoint()).Call("shellprogram", {TextParam("command", "iisreset")}).ok());
  // The restart is under way before the slow client goes on.
  ASSERT_TRUE(testing::WaitFor(
      [&] { return portal_.Log().find("restarting the HTTP service") != std::string::npos; }));
  ASSERT_EQ(send(fd, body.data(), body.size(), 0), static_cast<ssize_t>(body.size()));
  answer.clear();
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0U) << answer;
  EXPECT_NE(answer.find("<ReadValueResult>still here</ReadValueResult></ReadValueResponse>"
                        "</soap:Body></soap:Envelope>"),
            std::string::npos)
      << answer;
  SoapClient after(portal_.Endpoint());
  EXPECT_TRUE(testing::WaitFor([&] { return after.Call("GetVersion", {}).ok(); }));
}

// ------------------------------------------------------ terminal routes ----

class TerminalRouteTest : public PortalProcessTest {
 protected:
  testsupport::DBusDaemon bus_;
};

const char* const kRecord =
    "<orvRegKey name=\"0080641A2B3C\">"
    "<orvRegValue name=\"Terminal Name\" type=\"REG_SZ\" value=\"Till 4\"/>"
    "<orvRegValue name=\"IP addr\" type=\"REG_SZ\" value=\"10.1.2.3\"/>"
    "<orvRegValue name=\"Model\" type=\"REG_DWORD\" value=\"10\"/>"
    "<orvRegValue name=\"OS\" type=\"REG_SZ\" value=\"2000\"/>"
    "</orvRegKey>";

TEST_F(TerminalRouteTest, ConfigFilesAndRefusalsWithoutTheService) {
  StartPortal();
  fs::create_directories(install_ / "Groups" / "KX-41" / "Sales");
  std::ofstream(install_ / "Groups" / "KX-41" / "Sales" / "Config.dat") << "cfg-bytes";
  std::ofstream(install_ / "secret.txt") << "secret";
  auto http = Http();
  EXPECT_EQ(http.Get("/Groups/KX-41/Sales/Config.dat")->status, 401);
  http.set_basic_auth(kTerminalUser, kTerminalPassword);
  auto res = http.Get("/Groups/KX-41/Sales/Config.dat");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "cfg-bytes");
  EXPECT_EQ(http.Get("/Groups/KX-41/Office/Config.dat")->status, 404);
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
  res = http.Post("/terminal/checkin", "<orvRegKey name=\"x\"/>", "application/xml");
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(res->body.find("terminal key"), std::string::npos);
  EXPECT_EQ(http.Get("/terminal/update?model=ten")->status, 400);
  EXPECT_EQ(http.Get("/terminal/environment?id=../etc")->status, 400);
  EXPECT_EQ(http.Post("/terminal/log", "<orvLogWriteEntry task=\"t\"/>", "application/xml")->status,
            400);
}

TEST_F(TerminalRouteTest, OpenTerminalRoutesWhenConfigured) {
  StartPortal({}, "terminal_auth = none\n");
  fs::create_directories(install_ / "Groups" / "KX-41" / "Sales");
  std::ofstream(install_ / "Groups" / "KX-41" / "Sales" / "Config.dat") << "cfg";
  auto http = Http();
  EXPECT_EQ(http.Get("/Groups/KX-41/Sales/Config.dat")->status, 200);
  EXPECT_EQ(
      SoapClient("http://127.0.0.1:" + std::to_string(portal_.port()) + "/Portal/DOCKremote.wsdl")
          .Call("GetVersion", {})
          .http_status,
      401);
}

// A tidewater of this build on the private bus, registered in the test's store.
class TidewaterRouteTest : public TerminalRouteTest {
 protected:
  void SetUp() override {
    TerminalRouteTest::SetUp();
    const auto bin = testing::TidewaterBinary();
    if (!bin) GTEST_SKIP() << "tidewater is not part of this build";
    setenv("TIDEWATER_SYSTEM_ROOT", (dir_.path() / "root").c_str(), 1);
    setenv("TIDEWATER_CHECK_INTERVAL_MS", "200", 1);
    fs::create_directories(dir_.path() / "root");
    testing::Child reg({*bin, "-RegServer"}, dir_.path() / "tidewater.log");
    if (WEXITSTATUS(reg.Wait()) != 0) {
      GTEST_SKIP() << "tidewater -RegServer failed: "
                   << testing::ReadFile(dir_.path() / "tidewater.log");
    }
    tidewater_ = testing::Child({*bin}, dir_.path() / "tidewater.log");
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
    StartPortal();
  }
  void TearDown() override {
    tidewater_.Stop();
    unsetenv("TIDEWATER_SYSTEM_ROOT");
    unsetenv("TIDEWATER_CHECK_INTERVAL_MS");
  }
  // Skips when the method is still a stub in this build.
  static bool Offered(const httplib::Result& r) { return r && r->status != 501; }

  testing::Child tidewater_;
};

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

TEST_F(TidewaterRouteTest, CheckInReachesTheServiceViews) {
  auto http = Http();
  http.set_basic_auth(kTerminalUser, kTerminalPassword);
  const auto res = http.Post("/terminal/checkin", kRecord, "application/xml");
  if (!Offered(res)) GTEST_SKIP() << "ORVXmlUpdateManagedTerminalList is not served yet";
  ASSERT_EQ(res->status, 204) << res->body;
  const std::string key = kK + "\\Managed Terminals\\0080641A2B3C";
  EXPECT_EQ(ReadStore(key, "Terminal Name"), "Till 4");
  EXPECT_NE(ReadStore(key, "ContactTime"), "<no value>");  // the portal stamps the contact
  if (TermTable().find("UnknownMethod") != std::string::npos) return;
  EXPECT_TRUE(testing::WaitFor([] {
    return TermTable().find("Till 4;10.1.2.3;0080641A2B3C;2000;") != std::string::npos;
  })) << TermTable();
}

TEST_F(TidewaterRouteTest, UpdateEnvironmentAndLogRoutes) {
  auto http = Http();
  http.set_basic_auth(kTerminalUser, kTerminalPassword);
  auto res = http.Get("/terminal/update?model=10");
  if (Offered(res)) {
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body.rfind("<orvSwUpdate date=\"", 0), 0U) << res->body;
  }
  res = http.Get("/terminal/update-time");
  if (Offered(res)) {
    EXPECT_EQ(res->status, 200);
  }
  res = http.Get("/terminal/environment?id=0080641a2b3c");
  if (Offered(res)) {
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "<orvTerminalEnvironment id=\"0080641A2B3C\" ></orvTerminalEnvironment>");
  }
  res = http.Post("/terminal/log",
                  "<orvLogWriteEntry task=\"Config\" dir=\"in\" term=\"T1\" ip=\"10.1.2.3\" "
                  "id=\"7\"/>",
                  "application/xml");
  if (Offered(res)) {
    EXPECT_EQ(res->status, 204);
    EXPECT_TRUE(fs::exists(install_ / "dock.log"));
  }
}

}  // namespace
}  // namespace orv::portal
