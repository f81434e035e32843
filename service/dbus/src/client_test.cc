// The generated client against the real service surface: every method of
// the four interfaces, the properties, the factory and Release, called
// through orv/service/dbus_client.h on a private bus where a BusServer
// serves the areas tidewater registers.

#include "orv/service/dbus_client.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "orv/service/areas.h"
#include "orv/service/bus_server.h"
#include "orv/service/surface.h"
#include "orv/service/testing/serving.h"
#include "orv/testsupport/dbus_daemon.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service {
namespace {

using namespace std::chrono_literals;

namespace Reg = api::IOrvXmlReg;
namespace Log = api::IOrvLogInterface;
namespace Scm = api::IOrvSCMInterface;
namespace Grp = api::IOrvGroupInterface;

// Each test gets its own temporary store and private bus daemon, with all areas served by a
// BusServer on a thread and a separate client connection for the proxies.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAreas(table_);
    // ServeOnThread answers an empty string once serving; any other text is an error and fails
    // setup.
    ASSERT_EQ(orv::service::testing::ServeOnThread(server_, stop_, &thread_), "");
    // The client connection is opened only after the server is serving.
    connection_ = sdbus::createSessionBusConnection();
  }
  // Signals the serving loop to stop and waits for its thread before the members it uses are
  // destroyed.
  void TearDown() override {
    stop_.Set();
    thread_.join();
  }

  // Each proxy addresses the service's bus name at the given object path over the test's
  // connection.
  std::unique_ptr<sdbus::IProxy> Proxy(std::string_view path) {
    return sdbus::createProxy(*connection_, std::string(kBusName), std::string(path));
  }

  // Declaration order builds the store and bus before the table and server, and destroys them
  // after.
  testsupport::TempStore store_;
  testsupport::DBusDaemon bus_;
  ServiceState state_;
  MethodTable table_{state_};
  BusServer server_{table_, BusServerOptions::FromEnvironment()};
  base::Event stop_;
  std::thread thread_;
  std::unique_ptr<sdbus::IConnection> connection_;
};

// One client per interface, shared by every case, so later cases see what earlier ones left
// behind.
struct Clients {
  Reg::Client reg;
  Log::Client log;
  Scm::Client scm;
  Grp::Client grp;
};

// What a call must not end in: the surface did not find the method, or
// found it but not its body, or read the arguments differently.
bool ReachedTheBody(const sdbus::Error& e) {
  // rfind at 0 is a prefix test: any name beginning with Unknown, such as UnknownMethod or
  // UnknownObject, means no body was reached.
  const std::string& name = e.getName();
  return name.rfind("org.freedesktop.DBus.Error.Unknown", 0) != 0 &&
         name != "org.freedesktop.DBus.Error.InvalidArgs" &&
         !(name == kErrorFail && e.getMessage() == "not implemented");
}

// Runs one call per method, in array order, on shared clients. A call may succeed or fail with the
// service's Fail error, but nothing else.
TEST_F(ClientTest, EveryMethodOfTheFourInterfacesReachesItsBody) {
  auto reg_proxy = Proxy(Reg::kObjectPath);
  auto log_proxy = Proxy(Log::kObjectPath);
  auto scm_proxy = Proxy(Scm::kObjectPath);
  auto grp_proxy = Proxy(Grp::kObjectPath);
  // Each client waits up to 10 s per call.
  Clients c{{*reg_proxy, 10s}, {*log_proxy, 10s}, {*scm_proxy, 10s}, {*grp_proxy, 10s}};
  // The same unit name serves every status, start and stop case on both interfaces.
  const std::string unit = "orv-client-test-none.service";

  struct Case {
    Interface iface;
    std::string_view method;
    std::function<void(Clients&)> call;
  };
  // Arguments a body accepts where that is cheap; a documented failure
  // (org.orv.Tidewater.Error.Fail) also shows the body ran.
  const Case cases[] = {
      {Reg::kId, Reg::ORVSayHello::kName,
       [](Clients& k) { EXPECT_EQ(k.reg.ORVSayHello({.inStr = "h\xC3\xA9llo"}), "h\xC3\xA9llo"); }},
      {Reg::kId, Reg::ORVGetManagedModels::kName, [](Clients& k) { k.reg.ORVGetManagedModels(); }},
      {Reg::kId, Reg::ORVGetDOCKXml::kName, [](Clients& k) { k.reg.ORVGetDOCKXml(); }},
      {Reg::kId, Reg::ORVGetDockXmlByModel::kName,
       [](Clients& k) { k.reg.ORVGetDockXmlByModel({.mod = 1}); }},
      {Reg::kId, Reg::ORVUpdateRegistryKey::kName,
       [](Clients& k) {
         // Writes value one under Software\\Orv\\ClientTest; the next case reads it back, so their
         // order matters.
         k.reg.ORVUpdateRegistryKey(
             {.sysKey = "HKEY_LOCAL_MACHINE",
              .regPath = "Software\\Orv",
              .regKey = "ClientTest",
              .xmlReg = "<orvRegKey name=\"ClientTest\"><orvRegValue name=\"v\" type=\"REG_SZ\" "
                        "value=\"one\"/></orvRegKey>"});
       }},
      {Reg::kId, Reg::ORVGetRegistryXmlKey::kName,
       [](Clients& k) {
         // Reads back the value the previous case wrote.
         const std::string xml = k.reg.ORVGetRegistryXmlKey(
             {.sysReg = "HKEY_LOCAL_MACHINE", .regPath = "Software\\Orv", .regKey = "ClientTest"});
         EXPECT_NE(xml.find("value=\"one\""), std::string::npos) << xml;
       }},
      {Reg::kId, Reg::ORVUpdateRegistry::kName,
       [](Clients& k) {
         // Takes its key from the properties, not the arguments, and overwrites the value with
         // two.
         k.reg.ORVUpdateRegistry(
             {.xmlReg = "<orvRegKey name=\"ClientTest\"><orvRegValue name=\"v\" type=\"REG_SZ\" "
                        "value=\"two\"/></orvRegKey>"});
       }},
      {Reg::kId, Reg::ORVGetRegistryXml::kName,
       [](Clients& k) {
         // The key the *Key call left in the instance's properties.
         const std::string xml = k.reg.ORVGetRegistryXml();
         // Seeing two here shows that the property-based write and read reached the same key.
         EXPECT_NE(xml.find("value=\"two\""), std::string::npos) << xml;
       }},
      {Reg::kId, Reg::ORVSetDOCKPolicy::kName,
       [](Clients& k) { k.reg.ORVSetDOCKPolicy({.kID = "NoSuchModule", .val = 1}); }},
      {Reg::kId, Reg::ORVGetLastErrorString::kName,
       [](Clients& k) {
         // The text carries the prefix followed by "failed", whatever error number 5 maps to.
         EXPECT_NE(k.reg.ORVGetLastErrorString({.prefix = "Start", .errn = 5}).find("Start failed"),
                   std::string::npos);
       }},
      {Reg::kId, Reg::ORVGetStatus::kName,
       [&unit](Clients& k) { k.reg.ORVGetStatus({.svcName = unit}); }},
      {Reg::kId, Reg::ORVGetStatusString::kName,
       [](Clients& k) { EXPECT_FALSE(k.reg.ORVGetStatusString({.status = 4}).empty()); }},
      {Reg::kId, Reg::ORVStartService::kName,
       [&unit](Clients& k) { k.reg.ORVStartService({.svcName = unit}); }},
      {Reg::kId, Reg::ORVStopService::kName,
       [&unit](Clients& k) { k.reg.ORVStopService({.svcName = unit}); }},
      {Reg::kId, Reg::ORVGetUpdateTime::kName, [](Clients& k) { k.reg.ORVGetUpdateTime(); }},
      {Reg::kId, Reg::ORVGetUpdateXML::kName, [](Clients& k) { k.reg.ORVGetUpdateXML(); }},
      {Reg::kId, Reg::ORVGetUpdateXMLByModel::kName,
       [](Clients& k) { k.reg.ORVGetUpdateXMLByModel({.model = 1}); }},
      {Reg::kId, Reg::ORVXmlUpdateManagedTerminalList::kName,
       [](Clients& k) { k.reg.ORVXmlUpdateManagedTerminalList({.xmlID = "<not a record"}); }},
      {Reg::kId, Reg::ORVGetTermCount::kName,
       [](Clients& k) { EXPECT_EQ(k.reg.ORVGetTermCount({.termid = 0}), 0); }},
      {Reg::kId, Reg::ORVGetTermXml::kName,
       [](Clients& k) { k.reg.ORVGetTermXml({.termid = 0, .min = 0, .max = 10}); }},
      {Reg::kId, Reg::ORVGetTermTableXml::kName,
       [](Clients& k) { k.reg.ORVGetTermTableXml({.termid = 0, .min = 0, .max = 10}); }},

      {Log::kId, Log::ORVDOCKClearLogFile::kName, [](Clients& k) { k.log.ORVDOCKClearLogFile(); }},
      {Log::kId, Log::ORVDOCKGetLogFile::kName,
       [](Clients& k) { EXPECT_EQ(k.log.ORVDOCKGetLogFile(), -3); }},  // no installation
      {Log::kId, Log::ORVDOCKGetNextLogData::kName,
       [](Clients& k) { k.log.ORVDOCKGetNextLogData(); }},
      {Log::kId, Log::ORVDOCKGetLogXml::kName, [](Clients& k) { k.log.ORVDOCKGetLogXml(); }},
      {Log::kId, Log::ORVLogWriteEntry::kName,
       [](Clients& k) { k.log.ORVLogWriteEntry({.inXml = "<entry/>"}); }},
      {Log::kId, Log::ORVLogGetDataByRange::kName,
       [](Clients& k) { k.log.ORVLogGetDataByRange({.min = 0, .max = 10}); }},

      {Scm::kId, Scm::ORVGetLastErrorString::kName,
       [](Clients& k) {
         // The service-control interface builds the same prefixed text for Stop.
         EXPECT_NE(k.scm.ORVGetLastErrorString({.prefix = "Stop", .errn = 5}).find("Stop failed"),
                   std::string::npos);
       }},
      {Scm::kId, Scm::ORVGetStatus::kName,
       [&unit](Clients& k) { k.scm.ORVGetStatus({.svcName = unit}); }},
      {Scm::kId, Scm::ORVGetStatusString::kName,
       [](Clients& k) {
         // Both interfaces must give the same text for the same status number.
         EXPECT_EQ(k.scm.ORVGetStatusString({.status = 4}),
                   k.reg.ORVGetStatusString({.status = 4}));
       }},
      {Scm::kId, Scm::ORVStartService::kName,
       [&unit](Clients& k) { k.scm.ORVStartService({.svcName = unit}); }},
      {Scm::kId, Scm::ORVStopService::kName,
       [&unit](Clients& k) { k.scm.ORVStopService({.svcName = unit}); }},

      {Grp::kId, Grp::ORVGroupCheckForReferenceTerminal::kName,
       [](Clients& k) { k.grp.ORVGroupCheckForReferenceTerminal({.mt = 1, .id = "T1"}); }},
      {Grp::kId, Grp::ORVGroupGetUpdateTime::kName,
       [](Clients& k) { k.grp.ORVGroupGetUpdateTime({.mt = 1, .id = "T1"}); }},
      {Grp::kId, Grp::ORVGroupResetReferenceTerminal::kName,
       [](Clients& k) { k.grp.ORVGroupResetReferenceTerminal({.id = "T1"}); }},
      {Grp::kId, Grp::ORVGroupSetReferenceTerminal::kName,
       [](Clients& k) { k.grp.ORVGroupSetReferenceTerminal({.grp = "G", .mt = 1, .id = "T1"}); }},
      {Grp::kId, Grp::ORVGroupGetEnvironment::kName,
       [](Clients& k) { k.grp.ORVGroupGetEnvironment({.id = "T1"}); }},
      {Grp::kId, Grp::ORVCreateGroup::kName,
       [](Clients& k) { k.grp.ORVCreateGroup({.grp = "G"}); }},
      {Grp::kId, Grp::ORVGroupDelete::kName,
       [](Clients& k) { k.grp.ORVGroupDelete({.grp = "G"}); }},
      {Grp::kId, Grp::ORVGroupGetManagementGroups::kName,
       [](Clients& k) { k.grp.ORVGroupGetManagementGroups(); }},
      {Grp::kId, Grp::ORVGroupGetManagedModelsByGroup::kName,
       [](Clients& k) { k.grp.ORVGroupGetManagedModelsByGroup(); }},
      {Grp::kId, Grp::ORVGroupSetManagedModel::kName,
       [](Clients& k) { k.grp.ORVGroupSetManagedModel({.id = "T1", .grp = "G"}); }},
      {Grp::kId, Grp::ORVGroupSetUpdateTime::kName,
       [](Clients& k) { k.grp.ORVGroupSetUpdateTime(); }},
  };

  // Records each interface and method once; a repeated row in the table fails.
  std::set<std::pair<Interface, std::string_view>> called;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.method);
    EXPECT_TRUE(called.emplace(tc.iface, tc.method).second) << "listed twice";
    try {
      tc.call(c);
    } catch (const sdbus::Error& e) {
      // An error is accepted only if it came from a body and is the service's Fail error.
      EXPECT_TRUE(ReachedTheBody(e)) << e.getName() << ": " << e.getMessage();
      EXPECT_EQ(e.getName(), kErrorFail) << e.getMessage();
    }
  }
  // The list above covers the interfaces as the XML has them.
  for (const InterfaceSpec& spec : AllInterfaces()) {
    // Every method in the interface specs must have been called.
    for (const MethodSpec& m : spec.methods) {
      EXPECT_TRUE(called.count({spec.id, m.name})) << spec.interface_name << "." << m.name;
    }
  }
  // 21 registry, 6 log, 5 service and 11 group cases make 43, so the table holds no method beyond
  // the specs.
  EXPECT_EQ(called.size(), 43U);
}

// Round-trips the three registry properties, then creates a log instance through the root factory,
// calls it, releases it and checks that it no longer answers.
TEST_F(ClientTest, PropertiesFactoryAndReleaseThroughTheClient) {
  auto reg_proxy = Proxy(Reg::kObjectPath);
  const Reg::Client reg(*reg_proxy, 10s);
  reg.SetORVBaseSysKey("HKEY_LOCAL_MACHINE");
  reg.SetORVBaseKeyPath("Software");
  reg.SetORVRegKeyName("Orv");
  EXPECT_EQ(reg.GetORVBaseSysKey(), "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(reg.GetORVBaseKeyPath(), "Software");
  EXPECT_EQ(reg.GetORVRegKeyName(), "Orv");

  auto factory_proxy = Proxy(kRootPath);
  const api::Factory::Client factory(*factory_proxy, 10s);
  // The factory picks the instance kind by progId and answers its object path.
  const sdbus::ObjectPath path = factory.CreateInstance({.progId = std::string(Log::kProgId)});
  // The new path must lie below the log interface's object path.
  EXPECT_EQ(path.rfind(std::string(Log::kObjectPath) + "/", 0), 0U) << path;
  auto instance_proxy = Proxy(path);
  EXPECT_EQ(Log::Client(*instance_proxy, 10s).ORVDOCKGetLogFile(), -3);
  // Releases the instance; the call that follows must fail.
  api::Instance::Client(*instance_proxy, 10s).Release();
  try {
    Log::Client(*instance_proxy, 10s).ORVDOCKGetLogFile();
    ADD_FAILURE() << "the released instance still answers";
  } catch (const sdbus::Error& e) {
    // Gone, or still on the bus until the server's loop comes round, but
    // without its instance.
    EXPECT_TRUE(e.getName() == "org.freedesktop.DBus.Error.UnknownObject" ||
                e.getName() == kErrorAccessDenied)
        << e.getName();
  }
}

// The per-call timeout is the client's: a call that outlasts it ends in
// the bus library's timeout error well before the bus library's own 25 s.
TEST_F(ClientTest, ACallOutlastingItsTimeoutFails) {
  auto reg_proxy = Proxy(Reg::kObjectPath);
  // An object path nobody serves on a name nobody owns would answer at once;
  // a peer that never replies is needed: a connection of our own that owns a
  // name and never processes its messages.
  auto silent = sdbus::createSessionBusConnection("org.orv.ClientTest.Silent");
  // The proxy sends to the silent name from the test's own connection.
  auto proxy = sdbus::createProxy(*connection_, "org.orv.ClientTest.Silent", "/x");
  // Start time, to show that the failure came from the 200 ms client timeout and not the library's
  // default.
  const auto start = std::chrono::steady_clock::now();
  try {
    // A 200 ms per-call timeout on this client.
    Reg::Client(*proxy, 200ms).ORVSayHello({.inStr = "x"});
    ADD_FAILURE() << "answered";
  } catch (const sdbus::Error& e) {
    EXPECT_EQ(e.getName(), "org.freedesktop.DBus.Error.Timeout") << e.getMessage();
  }
  // 20 s leaves room for a slow run while staying below the library's 25 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

}  // namespace
}  // namespace orv::service
