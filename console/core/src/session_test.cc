#include "orv/console/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialog_script.h"
#include "fake_portal.h"
#include "orv/console/loaders.h"
#include "orv/console/version.h"
#include "orv/support/local_settings.h"
#include "orv/testsupport/temp_store.h"
#include "seeded_portal.h"

namespace orv::console {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

TEST(EndPointTest, BuildsTheAddressAndKeepsThePasswordOutOfTheTexts) {
  struct Case {
    const char* address;
    const char* user;
    const char* password;
    const char* url;
    const char* with_credentials;
    const char* display;
  };
  const std::vector<Case> cases = {
      {"server", "admin", "pw", "http://server/Portal/DOCKremote.wsdl",
       "http://admin:pw@server/Portal/DOCKremote.wsdl",
       "http://admin@server/Portal/DOCKremote.wsdl"},
      {"server:8080/Other", "admin", "", "http://server:8080/Other/DOCKremote.wsdl",
       "http://admin@server:8080/Other/DOCKremote.wsdl",
       "http://admin@server:8080/Other/DOCKremote.wsdl"},
      {"server", "", "pw", "http://server/Portal/DOCKremote.wsdl",
       "http://:pw@server/Portal/DOCKremote.wsdl", "http://server/Portal/DOCKremote.wsdl"},
      {"server", "", "", "http://server/Portal/DOCKremote.wsdl",
       "http://@server/Portal/DOCKremote.wsdl", "http://server/Portal/DOCKremote.wsdl"},
      // A scheme typed in front is kept; the "/" rule looks behind it.
      {"http://server", "a", "", "http://server/Portal/DOCKremote.wsdl",
       "http://a@server/Portal/DOCKremote.wsdl", "http://a@server/Portal/DOCKremote.wsdl"},
      {"HTTPS://server/Portal", "a", "", "https://server/Portal/DOCKremote.wsdl",
       "https://a@server/Portal/DOCKremote.wsdl", "https://a@server/Portal/DOCKremote.wsdl"},
      {" server/ ", "a", "", "http://server/DOCKremote.wsdl", "http://a@server/DOCKremote.wsdl",
       "http://a@server/DOCKremote.wsdl"},
      // Characters URLs reserve, in user and password.
      {"192.0.2.7", "dom\\ad min", "p@ss:/# %w", "http://192.0.2.7/Portal/DOCKremote.wsdl",
       "http://dom%5Cad%20min:p%40ss%3A%2F%23%20%25w@192.0.2.7/Portal/DOCKremote.wsdl",
       "http://dom%5Cad%20min@192.0.2.7/Portal/DOCKremote.wsdl"},
  };
  for (const auto& c : cases) {
    const EndPoint ep = BuildEndPoint(c.address, c.user, c.password);
    EXPECT_EQ(ep.url, c.url) << c.address;
    EXPECT_EQ(ep.UrlWithCredentials(), c.with_credentials) << c.address;
    EXPECT_EQ(ep.display, c.display) << c.address;
    EXPECT_EQ(ep.user, c.user);
    EXPECT_EQ(ep.password, c.password);
  }
  EXPECT_EQ(PercentEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(PercentEncode("\xC3\xA9+"), "%C3%A9%2B");
}

TEST(StatusTextTest, Texts) {
  EXPECT_EQ(OfflineStatusText(),
            "Status: OFFLINE\r\nPlease enter the address, username and password for the "
            "Management Portal you wish to administer and press the login button to connect.\r\n"
            "Click on the Fernway banner above if you need assistance.");
  EXPECT_EQ(ConnectedStatusText("server", "admin"), "Status: Connected to server as admin");
  PortalData data;
  EXPECT_EQ(ConnectedStatusText("server", "admin", data), "Status: Connected to server as admin");
  data.incomplete = {"terminals", "groups"};
  EXPECT_EQ(ConnectedStatusText("server", "admin", data),
            "Status: Connected to server as admin\r\nWarning: the management data could not be "
            "loaded completely (terminals, groups); saving is disabled until a login loads "
            "everything.");
}

// A portal ready to be connected to, the tables, and the answers given.
struct LoginRig {
  LoginRig() : prepared(std::make_unique<FakePortal>(kVersionText)), fake(*prepared) {
    seed::Seed(fake);
    connect = [this](const EndPoint& ep) -> PortalResult<std::unique_ptr<PortalRemote>> {
      end_points.push_back(ep);
      if (connect_error) return PortalResult<std::unique_ptr<PortalRemote>>::Fail(*connect_error);
      return PortalResult<std::unique_ptr<PortalRemote>>::Ok(std::move(prepared));
    };
  }

  LoginResult LogIn(const std::string& address = "server", const std::string& user = "admin",
                    const std::string& password = "secret") {
    LoginResult r = Login(connect, address, user, password, &data, dialogs);
    if (r.portal) owner = std::move(r.portal);  // the window keeps it
    return r;
  }

  testsupport::TempStore store;
  std::unique_ptr<FakePortal> prepared;
  std::unique_ptr<PortalRemote> owner;
  FakePortal& fake;
  PortalConnector connect;
  std::optional<PortalError> connect_error;
  std::vector<EndPoint> end_points;
  PortalData data;
  DialogScript dialogs;
  support::CLocalSettings settings;
};

class LoginTest : public ::testing::Test, public LoginRig {};

// The operations in order, repeats of one operation shown once.
std::vector<std::string> Sequence(const FakePortal& portal) {
  std::vector<std::string> out;
  for (const auto& c : portal.calls()) {
    std::string op = c.op;
    if (op == "ReadAllKeys" || op == "writeValue") op += " " + c.args[0];
    if (out.empty() || out.back() != op) out.push_back(op);
  }
  return out;
}

TEST_F(LoginTest, ChecksConfirmsLoadsAndRemembers) {
  const LoginResult r = LogIn("server", "admin", "secret");
  EXPECT_TRUE(r.logged_in);
  EXPECT_TRUE(r.connection_confirmed);
  EXPECT_TRUE(r.data_loaded);
  EXPECT_FALSE(r.focus_address);
  EXPECT_EQ(r.status, "Status: Connected to server as admin");  // as typed, no "/Portal"
  ASSERT_EQ(owner.get(), &fake);
  ASSERT_EQ(end_points.size(), 1U);
  EXPECT_EQ(end_points[0].url, "http://server/Portal/DOCKremote.wsdl");
  EXPECT_EQ(end_points[0].password, "secret");
  EXPECT_THAT(Sequence(fake),
              ElementsAre("GetVersion", "writeValue " + std::string(kManagementKey),
                          "ReadAllKeys " + seed::K("Managed Models"), "ReadValue", "GetSoftware",
                          "GetTerminalData", "ReadValue", "ReadAllKeys " + seed::K("ManagedGroups"),
                          "ReadAllKeys " + seed::K("ManagedGroups\\KX-21"),
                          "ReadAllKeys SOFTWARE\\Orv\\Kestrel Management\\Backups", "ReadValue",
                          "CheckForConfig"));
  EXPECT_EQ(fake.Value(kManagementKey, "ActiveConnection"), "Yes");
  EXPECT_EQ(data.Terminals.size(), 4U);
  EXPECT_TRUE(data.complete());
  EXPECT_EQ(settings.LastGoodPortalAddress(), "server");
  EXPECT_EQ(settings.LastGoodUsername(), "admin");
  EXPECT_THAT(dialogs.shown, IsEmpty());
}

TEST_F(LoginTest, AnEmptyUserNameIsAllowedButNotRemembered) {
  ASSERT_EQ(settings.LastGoodUsername("before"), support::WriteResult::kWritten);
  const LoginResult r = LogIn(" server/Portal ", "", "");
  EXPECT_TRUE(r.logged_in);
  EXPECT_EQ(r.status, "Status: Connected to  server/Portal  as ");
  EXPECT_EQ(settings.LastGoodPortalAddress(), " server/Portal ");
  EXPECT_EQ(settings.LastGoodUsername(), "before");
}

TEST_F(LoginTest, AnEmptyAddressOnlyAsksForOne) {
  for (const char* address : {"", "   "}) {
    dialogs.shown.clear();
    const LoginResult r = LogIn(address);
    EXPECT_FALSE(r.logged_in);
    EXPECT_TRUE(r.focus_address);
    EXPECT_EQ(r.status, std::nullopt);
    EXPECT_THAT(dialogs.Texts(), ElementsAre("Please enter a valid management portal address."));
  }
  EXPECT_THAT(end_points, IsEmpty());
}

TEST_F(LoginTest, AVersionMismatchEndsTheLoginWithTheReport) {
  const std::string console = kVersionText;
  const std::string without_last = console.substr(0, console.rfind('.'));
  for (const std::string& portal_version : {without_last, console + " ", std::string()}) {
    prepared = std::make_unique<FakePortal>(portal_version);
    FakePortal* other = prepared.get();
    const LoginResult r = LogIn();
    EXPECT_FALSE(r.logged_in);
    EXPECT_FALSE(r.data_loaded);
    EXPECT_TRUE(r.focus_address);
    std::string expected =
        "Login Error: 1;   Source: Login;   Description: The Larkspur Management Portal that you "
        "are connecting to only supports version ";
    expected += portal_version;
    expected += " of Ridgeview.  You are using version ";
    expected += console;
    expected += " Please use the correct version of Larkspur Ridgeview.";
    EXPECT_EQ(r.status, expected);
    EXPECT_THAT(other->Log(), ElementsAre("GetVersion()"));
  }
  EXPECT_EQ(settings.LastGoodPortalAddress(), "");
}

TEST_F(LoginTest, AnErrorEndsTheLoginWithTheReportAndNeverShowsThePassword) {
  const std::string password = "p@ss:/# %w";
  const PortalError leaky{-2146827284, "http://admin:" + PercentEncode(password) + "@server",
                          "refused login for password " + password};
  struct Case {
    const char* where;
    std::function<void(LoginRig&)> fail;
    std::size_t calls;
  };
  const std::vector<Case> cases = {
      {"client", [&](LoginRig& t) { t.connect_error = leaky; }, 0},
      {"GetVersion", [&](LoginRig& t) { t.fake.FailAll("GetVersion", leaky); }, 1},
      {"ActiveConnection", [&](LoginRig& t) { t.fake.FailAll("writeValue", leaky); }, 2},
  };
  for (const auto& c : cases) {
    LoginRig t;
    c.fail(t);
    const LoginResult r = t.LogIn("server", "admin", password);
    EXPECT_FALSE(r.logged_in) << c.where;
    EXPECT_FALSE(r.data_loaded) << c.where;
    EXPECT_TRUE(r.focus_address) << c.where;
    ASSERT_TRUE(r.status.has_value()) << c.where;
    EXPECT_EQ(*r.status,
              "Login Error: -2146827284;   Source: http://admin:********@server;   Description: "
              "refused login for password ********")
        << c.where;
    EXPECT_THAT(*r.status, Not(HasSubstr("p%40ss")));
    EXPECT_EQ(t.fake.calls().size(), c.calls) << c.where;
    EXPECT_EQ(t.data.Terminals, PortalData{}.Terminals) << c.where;
    EXPECT_EQ(t.settings.LastGoodPortalAddress(), "") << c.where;
  }
}

TEST_F(LoginTest, AnUnconfirmedConnectionLoadsAndRemembersButStaysOnTheLoginPanel) {
  fake.RefuseWrites(kManagementKey, "ActiveConnection");
  const LoginResult r = LogIn();
  EXPECT_FALSE(r.logged_in);
  EXPECT_FALSE(r.connection_confirmed);
  EXPECT_TRUE(r.data_loaded);
  EXPECT_EQ(r.status, std::nullopt);
  EXPECT_EQ(data.Terminals.size(), 4U);
  EXPECT_EQ(settings.LastGoodPortalAddress(), "server");
}

TEST_F(LoginTest, AnIncompleteLoadIsNamedInTheStatusUntilAReloadSucceeds) {
  fake.FailNth("GetTerminalData", 1);
  fake.FailNth("CheckForConfig", 2);
  const LoginResult r = LogIn();
  EXPECT_TRUE(r.logged_in);
  EXPECT_EQ(r.status,
            "Status: Connected to server as admin\r\nWarning: the management data could not be "
            "loaded completely (terminals, group configurations); saving is disabled until a "
            "login loads everything.");
  RefreshData(fake, &data);
  EXPECT_TRUE(data.complete());
  EXPECT_EQ(ConnectedStatusText("server", "admin", data), "Status: Connected to server as admin");
  EXPECT_EQ(data.Terminals.size(), 4U);
}

TEST_F(LoginTest, RefreshReloadsTerminalsBackupsReferencesAndConfigurationsOnly) {
  LogIn();
  data.Terminals[1].Group = "Sales";  // moved in the console, not yet saved
  fake.ClearLog();
  RefreshData(fake, &data);
  EXPECT_THAT(Sequence(fake), ElementsAre("GetTerminalData", "ReadValue",
                                          "ReadAllKeys SOFTWARE\\Orv\\Kestrel Management\\Backups",
                                          "ReadValue", "CheckForConfig"));
  EXPECT_EQ(data.Terminals[1].Group, "Sales");
}

TEST_F(LoginTest, LogoutAsksAndCancelChangesNothing) {
  struct Case {
    Answer answer;
    bool logged_out;
    bool saved;
  };
  for (const Case& c : {Case{Answer::kCancel, false, false}, Case{Answer::kNo, true, false},
                        Case{Answer::kYes, true, true}}) {
    LoginRig t;
    t.LogIn();
    t.fake.ClearLog();
    const PortalData before = t.data;
    DialogScript script{c.answer};
    EXPECT_EQ(Logout(t.fake, &t.data, script, LocalNow()), c.logged_out);
    ASSERT_FALSE(script.shown.empty());
    EXPECT_EQ(script.shown[0], (Message{"Do you wish to save your settings?", "Save Configuration",
                                        Buttons::kYesNoCancel, Icon::kQuestion}));
    EXPECT_EQ(t.fake.Count("UpdateSWVersionCode"), c.saved ? 1U : 0U);
    if (!c.saved) {
      EXPECT_THAT(t.fake.Log(), IsEmpty());
    }
    if (c.logged_out) {
      EXPECT_THAT(t.data.Terminals, ElementsAre(TerminalInfo{}));
      EXPECT_EQ(t.data.BackupEntries, before.BackupEntries);
    } else {
      EXPECT_EQ(t.data.Terminals, before.Terminals);
    }
  }
}

TEST_F(LoginTest, TheSaveButtonSavesAndStoresTheWindowSizeOnlyOnYes) {
  LogIn();
  fake.ClearLog();
  DialogScript no{Answer::kNo};
  EXPECT_FALSE(SaveConfigurationButton(fake, &data, no, LocalNow(), {8700, 12120}));
  EXPECT_THAT(fake.Log(), IsEmpty());
  EXPECT_EQ(settings.RidgeviewHeight(), "");
  EXPECT_EQ(no.shown.at(0), (Message{"Do you wish to save your settings?", "Save Configuration",
                                     Buttons::kYesNo, Icon::kQuestion}));

  DialogScript yes{Answer::kYes};
  EXPECT_TRUE(SaveConfigurationButton(fake, &data, yes, LocalNow(), {8700, 12120.5}));
  EXPECT_EQ(fake.Count("UpdateSWVersionCode"), 1U);
  EXPECT_EQ(settings.RidgeviewHeight(), "8700");
  EXPECT_EQ(settings.RidgeviewWidth(), "12120.5");
}

TEST(DateValueTest, DateAtMidnightAndTimeOnTheZeroDate) {
  using namespace std::chrono;
  const LocalTime now = local_days{year{2024} / May / 3} + hours{14} + minutes{5} + seconds{9};
  EXPECT_EQ(support::Variant(DateValue(now)).ToText().value, "2024-05-03 00:00:00");
  EXPECT_EQ(support::Variant(TimeValue(now)).ToText().value, "1899-12-30 14:05:09");
}

}  // namespace
}  // namespace orv::console
