// A real tidewater process and the systemd stand-in, called by root (this
// process) and by a caller that is not: a child that dropped to uid and
// gid 65534 with no supplementary groups. The private bus has no policy for
// the service's name, so what the second caller is refused, the service
// refused itself.

#include <unistd.h>

#include <gtest/gtest.h>

#include <sdbus-c++/sdbus-c++.h>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "orv/core/schema.h"
#include "orv/service/scm/allow_list.h"
#include "orv/service/testing/systemd_standin.h"
#include "orv/service/testing/tidewater_process.h"
#include "orv/testsupport/as_user.h"
#include "orv/testsupport/dbus_daemon.h"
#include "orv/testsupport/store_seed.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service::scm {
namespace {

// This is the outcome text Outcome produces for the standard access-denied error, expected for
// every method reserved to root.
constexpr const char* kDenied = "error org.freedesktop.DBus.Error.AccessDenied";

// One call on a fresh connection, its outcome as text: "ok", "text <s>",
// "number <n>", "path <p>" or "error <D-Bus error name>".
using Action = std::function<std::string(sdbus::IConnection&)>;
using Arg = std::variant<std::int32_t, std::string>;

// Each call opens a fresh session-bus connection, so the caller's credentials are those of
// whichever process runs it, including the uid-65534 child. A D-Bus error becomes text instead of
// propagating, so refusals compare like results.
std::string Outcome(const Action& action) {
  try {
    auto connection = sdbus::createSessionBusConnection();
    return action(*connection);
  } catch (const sdbus::Error& e) {
    return "error " + e.getName();
  }
}

// Builds an Action that calls one method on the service's bus name. `out` selects how the reply is
// read: 's' a string, 'i' a 32-bit integer, 'o' an object path. Any other character ignores the
// reply and reports "ok".
Action Method(std::string object, std::string iface, std::string method, std::vector<Arg> args,
              char out) {
  // Captures by copy, because the Action runs long after this call returns, possibly in a child
  // process.
  return [=](sdbus::IConnection& connection) -> std::string {
    auto proxy = sdbus::createProxy(connection, "org.orv.Tidewater", object);
    auto call = proxy->createMethodCall(iface, method);
    // Each variant alternative is appended with its own D-Bus type, int32 as 'i' and string as
    // 's', in the order given by `args`.
    for (const auto& arg : args) std::visit([&](const auto& v) { call << v; }, arg);
    auto reply = proxy->callMethod(call);
    if (out == 's') {
      std::string text;
      reply >> text;
      return "text " + text;
    }
    if (out == 'i') {
      std::int32_t number = 0;
      reply >> number;
      return "number " + std::to_string(number);
    }
    if (out == 'o') {
      sdbus::ObjectPath path;
      reply >> path;
      return "path " + std::string(path);
    }
    return "ok";
  };
}

// Scm, XmlReg, Group and Log each bind Method to one object path and interface of the service.
Action Scm(std::string method, std::vector<Arg> args, char out) {
  return Method("/org/orv/Tidewater/OrvSCMInterface", "org.orv.Tidewater.IOrvSCMInterface",
                std::move(method), std::move(args), out);
}
Action XmlReg(std::string method, std::vector<Arg> args, char out) {
  return Method("/org/orv/Tidewater/OrvXmlReg", "org.orv.Tidewater.IOrvXmlReg", std::move(method),
                std::move(args), out);
}
Action Group(std::string method, std::vector<Arg> args, char out) {
  return Method("/org/orv/Tidewater/OrvGroupInterface", "org.orv.Tidewater.IOrvGroupInterface",
                std::move(method), std::move(args), out);
}
Action Log(std::string method, std::vector<Arg> args, char out) {
  return Method("/org/orv/Tidewater/OrvLogInterface", "org.orv.Tidewater.IOrvLogInterface",
                std::move(method), std::move(args), out);
}

// An expectation; a trailing "*" matches any rest.
bool Matches(const std::string& outcome, const std::string& expected) {
  // With a trailing '*', the rest is a prefix. rfind at position 0 succeeds only for a match at
  // index 0, so "text *" matches any text reply, even an empty one.
  if (!expected.empty() && expected.back() == '*') {
    return outcome.rfind(expected.substr(0, expected.size() - 1), 0) == 0;
  }
  return outcome == expected;
}

// The exact Outcome text for exporting a key made by Seed: its name, the single REG_SZ value "v" =
// "seeded", and the blank line before the closing tag.
std::string Export(const char* name) {
  return std::string("text <orvRegKey name=\"") + name +
         "\" >\n<orvRegValue name=\"v\" type=\"REG_SZ\" value=\"seeded\"></orvRegValue>\n\n"
         "</orvRegKey>\n";
}

// store_ and bus_ are declared before the two process members. They are therefore built before
// SetUp starts the processes and destroyed after those processes are stopped.
class UnprivilegedBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root: the unprivileged caller is a child that switches to uid 65534";
    }
    // Three of these keys lie outside HKEY_LOCAL_MACHINE\Software\Orv and must stay unreadable to
    // the unprivileged caller. Software\Orv\Probe lies inside it.
    Seed(store::Root::kCurrentUser, "Software\\Secret");
    Seed(store::Root::kUsers, "Secret");
    Seed(store::Root::kLocalMachine, "Something");
    Seed(store::Root::kLocalMachine, "Software\\Orv\\Probe");
    store::Key list;
    ASSERT_EQ(store::Create(kAllowListRoot, kAllowListKey, store::Access::kFull, &list),
              store::Status::kOk);
    // The allow list is a multi-string of 28 bytes: "listed.service" plus its null (15),
    // "also-listed" plus its null (12), then the final null. The explicit length keeps the
    // embedded nulls that a C-string constructor would stop at. The cases expect the unsuffixed
    // "also-listed" to cover also-listed.service.
    const std::string units("listed.service\0also-listed\0\0", 28);
    ASSERT_EQ(list.WriteValue(kAllowListValue, store::kMultiString, units), store::Status::kOk);
    // Only also-listed.service and running.service start out active. poweroff.target is a
    // listed-nowhere, non-service unit.
    systemd_ = std::make_unique<testing::SystemdStandIn>(R"({
      "listed.service": {},
      "also-listed.service": {"ActiveState": "active"},
      "running.service": {"ActiveState": "active"},
      "poweroff.target": {}
    })");
    // Started only after the store is seeded and the systemd fixture owns its bus name, so every
    // call in the test finds both in place.
    tidewater_ = std::make_unique<service::testing::TidewaterProcess>(TIDEWATER_BINARY);
  }

  static void Seed(store::Root root, const std::string& path) {
    testsupport::SeedText(path, "v", "seeded", root);
  }
  static bool Exists(store::Root root, const std::string& path) {
    return testsupport::KeyExists(path, root);
  }

  testsupport::TempStore store_;
  // any_user lets the uid-65534 child connect at all.
  testsupport::DBusDaemon bus_{{.any_user = true, .extra_config = ""}};
  std::unique_ptr<testing::SystemdStandIn> systemd_;
  std::unique_ptr<service::testing::TidewaterProcess> tidewater_;
};

// Each case runs first as uid 65534 in a child, then as root in this process, and both passes
// share service, store and systemd state. Root's expectations therefore assume the child's calls
// already happened. For example, "start a listed unit" gives the child 0 but root 1056, since
// listed.service was started once already.
TEST_F(UnprivilegedBusTest, OthersGetThePortalsShareAndRootEverything) {
  const std::string hklm = "HKEY_LOCAL_MACHINE", hkcu = "HKEY_CURRENT_USER";
  const std::string planted =
      "<orvRegKey name=\"Planted\"><orvRegValue name=\"x\" type=\"REG_SZ\" "
      "value=\"TopSecretValue\"/></orvRegKey>";
  // One terminal id serves both as the key name in the record and as the argument of the group
  // methods.
  const std::string terminal = "0080641A2B3C";
  const std::string record = "<orvRegKey name=\"" + terminal +
                             "\" ><orvRegValue name=\"Terminal Name\" type=\"REG_SZ\" "
                             "value=\"lobby\" /></orvRegKey>";
  const std::string entry =
      "<orvLogWriteEntry task=\"Config\" dir=\"in\" term=\"T1\" ip=\"10.1.2.3\" id=\"1\"/>";
  struct Case {
    const char* what;
    Action action;
    std::string nobody;  // the unprivileged caller's outcome, in this order
    std::string root;    // root's, after all of those
  };
  // Each row pairs the child's expected outcome with root's. Reads the child may not do return an
  // empty text, while forbidden writes and other methods are refused outright. Root also gets an
  // empty text for the read that climbs out with "..".
  const Case cases[] = {
      // The portal's methods.
      {"ORVXmlUpdateManagedTerminalList", XmlReg("ORVXmlUpdateManagedTerminalList", {record}, 's'),
       "text *", "text *"},
      {"ORVGetUpdateXMLByModel", XmlReg("ORVGetUpdateXMLByModel", {1}, 's'), "text *", "text *"},
      {"ORVGetUpdateTime", XmlReg("ORVGetUpdateTime", {}, 's'), "text *", "text *"},
      {"ORVGroupGetEnvironment", Group("ORVGroupGetEnvironment", {terminal}, 's'), "text *",
       "text *"},
      {"ORVGroupCheckForReferenceTerminal",
       Group("ORVGroupCheckForReferenceTerminal", {1, terminal}, 's'), "text *", "text *"},
      {"ORVLogWriteEntry", Log("ORVLogWriteEntry", {entry}, ' '), "ok", "ok"},

      // Service control: listed units only.
      {"start a unit not listed", Scm("ORVStartService", {std::string("poweroff.target")}, 'i'),
       "number 5", "number 0"},
      {"stop a unit not listed", XmlReg("ORVStopService", {std::string("running")}, 'i'),
       "number 5", "number 0"},
      {"status of a unit not listed", Scm("ORVGetStatus", {std::string("running.service")}, 'i'),
       "number 5", "number 1062"},
      {"start a listed unit", Scm("ORVStartService", {std::string("listed")}, 'i'), "number 0",
       "number 1056"},
      {"status of a listed unit", XmlReg("ORVGetStatus", {std::string("also-listed.service")}, 'i'),
       "number 4", "number 4"},
      {"status text", Scm("ORVGetStatusString", {4}, 's'), "text Service Running",
       "text Service Running"},

      // Registry XML: HKEY_LOCAL_MACHINE\Software\Orv and below.
      {"read the Orv key",
       XmlReg("ORVGetRegistryXmlKey", {hklm, std::string("Software\\Orv"), std::string("Probe")},
              's'),
       Export("Probe"), Export("Probe")},
      {"read root's own store",
       XmlReg("ORVGetRegistryXmlKey", {hkcu, std::string("Software"), std::string("Secret")}, 's'),
       "text ", Export("Secret")},
      {"read another user root",
       XmlReg("ORVGetRegistryXmlKey",
              {std::string("HKEY_USERS"), std::string(), std::string("Secret")}, 's'),
       "text ", Export("Secret")},
      {"read another machine key",
       XmlReg("ORVGetRegistryXmlKey", {hklm, std::string(), std::string("Something")}, 's'),
       "text ", Export("Something")},
      {"read climbing out of the Orv key",
       XmlReg("ORVGetRegistryXmlKey",
              {hklm, std::string("Software\\Orv\\..\\.."), std::string("Something")}, 's'),
       "text ", "text "},
      {"write climbing out of the Orv key",
       XmlReg("ORVUpdateRegistryKey",
              {hklm, std::string("Software\\Orv\\..\\.."), std::string("Something"), planted}, ' '),
       kDenied, "ok"},
      {"write into root's own store",
       XmlReg("ORVUpdateRegistryKey",
              {hkcu, std::string("Software"), std::string("Secret"), planted}, ' '),
       kDenied, "ok"},

      // Everything else: root only.
      {"ORVSayHello", XmlReg("ORVSayHello", {std::string("hi")}, 's'), kDenied, "text hi"},
      {"ORVGetTermCount", XmlReg("ORVGetTermCount", {-1}, 'i'), kDenied, "number *"},
      {"ORVCreateGroup", Group("ORVCreateGroup", {std::string("G")}, ' '), kDenied, "ok"},
      {"ORVDOCKClearLogFile", Log("ORVDOCKClearLogFile", {}, ' '), kDenied, "ok"},
      {"CreateInstance",
       Method("/org/orv/Tidewater", "org.orv.Tidewater.Factory", "CreateInstance",
              {std::string("Tidewater.OrvXmlReg.1")}, 'o'),
       kDenied, "path /org/orv/Tidewater/OrvXmlReg/*"},
      {"set a property",
       [](sdbus::IConnection& connection) -> std::string {
         // Reports "ok" only when setProperty does not throw. A refusal arrives as an
         // sdbus::Error, which Outcome turns into its text.
         auto proxy =
             sdbus::createProxy(connection, "org.orv.Tidewater", "/org/orv/Tidewater/OrvXmlReg");
         proxy->setProperty("ORVBaseSysKey")
             .onInterface("org.orv.Tidewater.IOrvXmlReg")
             .toValue(std::string("HKEY_CURRENT_USER"));
         return "ok";
       },
       kDenied, "ok"},
  };

  for (const auto& c : cases) {
    // InChildAs runs Outcome in a child under the unprivileged id and hands back its returned
    // text.
    const std::string outcome =
        testsupport::InChildAs(testsupport::kNobodyId, [&] { return Outcome(c.action); });
    EXPECT_TRUE(Matches(outcome, c.nobody)) << c.what << ": " << outcome;
  }
  // Only the listed unit was controlled; nothing was written outside the Orv key.
  EXPECT_EQ(systemd_->ControlLog(), std::vector<std::string>{"start listed.service"});
  // The planted key must be absent from root's own store. The write that climbed with ".." is
  // checked through that same literal path.
  EXPECT_FALSE(Exists(store::Root::kCurrentUser, "Software\\Secret\\Planted"));
  EXPECT_FALSE(Exists(store::Root::kLocalMachine, "Software\\Orv\\..\\..\\Something"));
  // Refusals are logged by method, without what the caller sent.
  const std::string log = tidewater_->Output();
  EXPECT_NE(log.find("Refused IOrvSCMInterface.ORVStartService to uid 65534"), std::string::npos)
      << log;
  // "TopSecretValue" and "poweroff" appear only in arguments of refused calls, so their absence
  // shows that the arguments were not logged.
  EXPECT_EQ(log.find("TopSecretValue"), std::string::npos) << log;
  EXPECT_EQ(log.find("poweroff"), std::string::npos) << log;

  for (const auto& c : cases) {
    // Root's pass uses fresh connections in this process and must succeed where the child was
    // refused.
    const std::string outcome = Outcome(c.action);
    EXPECT_TRUE(Matches(outcome, c.root)) << c.what << ": " << outcome;
  }
  // The control log accumulates: the child's start stays first, followed by root's two controls.
  // Root's stop of "running" shows up as running.service.
  EXPECT_EQ(systemd_->ControlLog(),
            (std::vector<std::string>{"start listed.service", "start poweroff.target",
                                      "stop running.service"}));
  // Present now, because root's write into its own store succeeded.
  EXPECT_TRUE(Exists(store::Root::kCurrentUser, "Software\\Secret\\Planted"));
}

}  // namespace
}  // namespace orv::service::scm
