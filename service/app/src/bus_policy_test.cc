// The bus policy the service installs: what it grants, read as XML, and what
// a real dbus-daemon that loads it lets through.

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>
#include <pugixml.hpp>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "orv/service/registration.h"
#include "orv/service/surface.h"
#include "orv/service/testing/tidewater_process.h"
#include "orv/testsupport/as_user.h"
#include "orv/testsupport/dbus_daemon.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service {
namespace {

using Rule = std::tuple<std::string, std::string, std::string>;  // path, interface, member

// What the portal calls (portal/src/tidewater.cc), service control and the
// registry XML (the service narrows both for such callers).
std::set<Rule> GroupRulesExpected() {
  // The exact (path, interface, member) triples the group policy must grant; since the test
  // compares whole sets, both a missing and an extra rule fail.
  std::set<Rule> rules;
  const std::string reg = "org.orv.Tidewater.IOrvXmlReg";
  const std::string scm = "org.orv.Tidewater.IOrvSCMInterface";
  const std::string reg_path = "/org/orv/Tidewater/OrvXmlReg";
  const std::string scm_path = "/org/orv/Tidewater/OrvSCMInterface";
  for (const char* m :
       {"ORVXmlUpdateManagedTerminalList", "ORVGetUpdateXMLByModel", "ORVGetUpdateTime",
        "ORVGetRegistryXml", "ORVGetRegistryXmlKey", "ORVUpdateRegistry", "ORVUpdateRegistryKey"}) {
    rules.emplace(reg_path, reg, m);
  }
  // Service control methods are expected on two objects, once through the registry interface and
  // once through the SCM interface, so each name gives two triples.
  for (const char* m : {"ORVGetStatus", "ORVStartService", "ORVStopService", "ORVGetStatusString",
                        "ORVGetLastErrorString"}) {
    rules.emplace(reg_path, reg, m);
    rules.emplace(scm_path, scm, m);
  }
  for (const char* m : {"ORVGroupGetEnvironment", "ORVGroupCheckForReferenceTerminal"}) {
    rules.emplace("/org/orv/Tidewater/OrvGroupInterface", "org.orv.Tidewater.IOrvGroupInterface",
                  m);
  }
  rules.emplace("/org/orv/Tidewater/OrvLogInterface", "org.orv.Tidewater.IOrvLogInterface",
                "ORVLogWriteEntry");
  return rules;
}

// Reads the generated policy as XML and sorts each policy element by whom it addresses: the root
// user, the default context, or else the group.
TEST(BusPolicy, GroupOrvMayCallOnlyTheListedMethods) {
  pugi::xml_document doc;
  const std::string text = PolicyFileText();
  ASSERT_TRUE(doc.load_buffer(text.data(), text.size()));
  const pugi::xml_node config = doc.child("busconfig");
  ASSERT_TRUE(config);
  std::set<Rule> group_rules;
  int policies = 0;
  for (const pugi::xml_node policy : config.children("policy")) {
    ++policies;
    const std::string user = policy.attribute("user").value();
    const std::string group = policy.attribute("group").value();
    const std::string context = policy.attribute("context").value();
    // Each child rule is flattened to its element name plus "name=value" pairs in attribute order,
    // so the root and default policies are compared as exact ordered lists.
    std::vector<std::string> rules;
    for (const pugi::xml_node rule : policy.children()) {
      std::string line = rule.name();
      for (const pugi::xml_attribute a : rule.attributes()) {
        line += std::string(" ") + a.name() + "=" + a.value();
      }
      rules.push_back(line);
    }
    if (user == "root") {
      EXPECT_EQ(rules, (std::vector<std::string>{"allow own=org.orv.Tidewater",
                                                 "allow send_destination=org.orv.Tidewater"}));
    } else if (context == "default") {
      EXPECT_EQ(rules, (std::vector<std::string>{"deny own=org.orv.Tidewater",
                                                 "deny send_destination=org.orv.Tidewater"}));
    } else {
      // Any policy that is neither root's nor the default one must name orv, the group
      // PolicyFileText uses by default.
      EXPECT_EQ(group, "orv");
      for (const pugi::xml_node rule : policy.children()) {
        EXPECT_STREQ(rule.name(), "allow");
        EXPECT_STREQ(rule.attribute("send_destination").value(), "org.orv.Tidewater");
        std::size_t attributes = 0;
        for ([[maybe_unused]] const pugi::xml_attribute a : rule.attributes()) ++attributes;
        EXPECT_EQ(attributes, 4U);  // nothing wider than one method on one object
        // The insertion must be new, so a rule written twice fails here even though the final set
        // would still match.
        EXPECT_TRUE(group_rules
                        .emplace(rule.attribute("send_path").value(),
                                 rule.attribute("send_interface").value(),
                                 rule.attribute("send_member").value())
                        .second);
      }
    }
  }
  // Root, the default context and the group; a missing or extra policy element changes this count.
  EXPECT_EQ(policies, 3);
  EXPECT_EQ(group_rules, GroupRulesExpected());
}

// Outcome of one call on a fresh connection: "ok" or "error <name>: <message>".
std::string Outcome(const std::function<void(sdbus::IConnection&)>& call) {
  // Each call gets a new session bus connection, so no state carries between calls; an
  // sdbus::Error becomes text, so the daemon's denial and the service's own errors can be compared
  // by name and message.
  try {
    auto connection = sdbus::createSessionBusConnection();
    call(*connection);
    return "ok";
  } catch (const sdbus::Error& e) {
    return "error " + e.getName() + ": " + e.getMessage();
  }
}

// A group the unprivileged test account belongs to, named in the policy in
// place of orv (the test does not create groups).
std::string NobodysGroup() {
  // Takes the primary group of testsupport::kNobodyId; the name is empty when either lookup fails,
  // and SetUp turns that into a skip.
  const passwd* pw = getpwuid(testsupport::kNobodyId);
  const group* gr = pw != nullptr ? getgrgid(pw->pw_gid) : nullptr;
  return gr != nullptr ? gr->gr_name : "";
}

std::string PolicyInclude(const testsupport::TempDir& dir, const std::string& group) {
  const auto path = dir.path() / "org.orv.Tidewater.conf";
  // Writes the policy for the given group into the temp dir and returns an include element for the
  // daemon's extra configuration.
  std::ofstream(path) << PolicyFileText(group);
  return "<include>" + path.string() + "</include>";
}

class BusPolicyEnforced : public ::testing::Test {
 protected:
  void SetUp() override {
    // The group member's calls run in a child switched to kNobodyId, which needs root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the group member is a child at uid 65534";
    const std::string group = NobodysGroup();
    if (group.empty()) GTEST_SKIP() << "uid 65534 has no group";
    // The daemon loads the policy before the service process starts.
    bus_ = std::make_unique<testsupport::DBusDaemon>(testsupport::DBusDaemon::Options{
        .any_user = true, .extra_config = PolicyInclude(dir_, group)});
    tidewater_ = std::make_unique<testing::TidewaterProcess>(TIDEWATER_BINARY);
  }

  // Members are destroyed in reverse order, so the service process goes first, then the bus, then
  // the temp dir and store.
  testsupport::TempStore store_;
  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::DBusDaemon> bus_;
  std::unique_ptr<testing::TidewaterProcess> tidewater_;
};

TEST_F(BusPolicyEnforced, TheDaemonLetsTheGroupCallOnlyTheListedMethods) {
  // Builds a callable that makes a proxy for the service name on one path and calls one member,
  // with arguments streamed in by the optional function.
  auto method = [](std::string path, std::string iface, std::string name,
                   std::function<void(sdbus::MethodCall&)> args = {}) {
    return [=](sdbus::IConnection& connection) {
      auto proxy = sdbus::createProxy(connection, "org.orv.Tidewater", path);
      auto call = proxy->createMethodCall(iface, name);
      if (args) args(call);
      proxy->callMethod(call);
    };
  };
  const std::string reg = "org.orv.Tidewater.IOrvXmlReg";
  const std::string reg_path = "/org/orv/Tidewater/OrvXmlReg";
  // The trailing '*' marks a prefix match (see matches), so the text after "Rejected" is not
  // checked.
  const std::string bus_denied = "error org.freedesktop.DBus.Error.AccessDenied: Rejected*";
  // Each case expects one outcome for a group member, run as kNobodyId in a child, and one for
  // root, run in this process.
  struct Case {
    const char* what;
    std::function<void(sdbus::IConnection&)> call;
    std::string member;  // as a member of the group
    std::string root;
  };
  const Case cases[] = {
      {"listed method", method(reg_path, reg, "ORVGetUpdateTime"), "ok", "ok"},
      {"listed, narrowed by the service",
       method(reg_path, reg, "ORVUpdateRegistryKey",
              [](auto& c) {
                c << std::string("HKEY_CURRENT_USER") << std::string("Software")
                  << std::string("Planted") << std::string("<orvRegKey name=\"k\"/>");
              }),
       "error org.freedesktop.DBus.Error.AccessDenied: the key is outside*", "ok"},
      {"listed status text",
       method("/org/orv/Tidewater/OrvSCMInterface", "org.orv.Tidewater.IOrvSCMInterface",
              "ORVGetStatusString", [](auto& c) { c << std::int32_t{4}; }),
       "ok", "ok"},
      {"not listed", method(reg_path, reg, "ORVSayHello", [](auto& c) { c << std::string("x"); }),
       bus_denied, "ok"},
      {"listed method on another object", method(reg_path + "/1", reg, "ORVGetUpdateTime"),
       bus_denied, "error org.freedesktop.DBus.Error.UnknownObject*"},
      {"factory",
       method("/org/orv/Tidewater", "org.orv.Tidewater.Factory", "CreateInstance",
              [](auto& c) { c << std::string("Tidewater.OrvXmlReg.1"); }),
       bus_denied, "ok"},
      {"introspection", method(reg_path, "org.freedesktop.DBus.Introspectable", "Introspect"),
       bus_denied, "ok"},
  };
  // Expected "error X: Rejected*" matches "error X: Rejected send..." because rfind at position 0
  // only succeeds when the outcome starts with "error X: Rejected".
  auto matches = [](const std::string& outcome, const std::string& expected) {
    if (!expected.empty() && expected.back() == '*') {
      return outcome.rfind(expected.substr(0, expected.size() - 1), 0) == 0;
    }
    return outcome == expected;
  };
  for (const auto& c : cases) {
    // InChildAs runs the call in a child as kNobodyId and returns the lambda's text; root's call
    // then runs in this process.
    const std::string member =
        testsupport::InChildAs(testsupport::kNobodyId, [&] { return Outcome(c.call); });
    EXPECT_TRUE(matches(member, c.member)) << c.what << ": " << member;
    const std::string root = Outcome(c.call);
    EXPECT_TRUE(matches(root, c.root)) << c.what << ": " << root;
  }
}

}  // namespace
}  // namespace orv::service
