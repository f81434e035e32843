// A whole console session against the real programs: tidewater on a
// private bus and dockportal on loopback, over a store provisioned the way
// an installation is, with terminals that checked in through the portal.
// What the console saved is read back with orvreg.

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <thread>

#include "orv/console/group_commands.h"
#include "orv/console/session.h"
#include "orv/console/soap_portal.h"
#include "orv/console/version.h"
#include "orv/testsupport/dbus_daemon.h"
#include "orv/testsupport/temp_store.h"
#include "portal_fixture.h"

namespace orv::console {
namespace {

namespace fs = std::filesystem;
namespace pt = portal::testing;

// Full key with the HKLM prefix, the form that `orvreg query` takes.
const std::string kK = "HKLM\\Software\\Orv\\Kestrel Management";

// A terminal to check in: its MAC as the key name, its display name and its model's type code.
struct Terminal {
  const char* mac;
  const char* name;
  int model;  // type code: 10 is KX-41, 6 is KX-40
};
// Three KX-41 and two KX-40 terminals, and SetUp checks in each of them.
const Terminal kTerminals[] = {
    {"0080641A0001", "Till 1", 10}, {"0080641A0002", "Till 2", 10}, {"0080641A0003", "Till 3", 10},
    {"0080641A0004", "Kiosk 1", 6}, {"0080641A0005", "Kiosk 2", 6},
};

std::string Record(const Terminal& t) {
  return std::string("<orvRegKey name=\"") + t.mac + "\">" +
         "<orvRegValue name=\"Terminal Name\" type=\"REG_SZ\" value=\"" + t.name + "\"/>" +
         "<orvRegValue name=\"IP addr\" type=\"REG_SZ\" value=\"10.1.2.3\"/>" +
         "<orvRegValue name=\"Model\" type=\"REG_DWORD\" value=\"" + std::to_string(t.model) +
         "\"/><orvRegValue name=\"OS\" type=\"REG_SZ\" value=\"2000\"/>" +
         "<orvRegValue name=\"SWVersionCD\" type=\"REG_SZ\" value=\"5.1\"/></orvRegKey>";
}

// Answers every question with Yes (or OK) and keeps what was shown.
class YesDialogs : public Dialogs {
 public:
  // Records the message first, then answers OK for OK and OK/Cancel buttons and Yes for any
  // others, so every confirmation goes ahead.
  Answer Show(const Message& message) override {
    shown.push_back(message);
    return message.buttons == Buttons::kOk || message.buttons == Buttons::kOkCancel ? Answer::kOk
                                                                                    : Answer::kYes;
  }
  // Every message shown, in order. The restore test reads back() for the last one.
  std::vector<Message> shown;
};

// What `orvreg query KEY` prints, or its error output.
std::string Query(const fs::path& dir, const std::string& key) {
  // The old output is removed first, so a run that writes nothing cannot leave the previous
  // query's text to be read.
  const auto out = dir / "orvreg.out";
  fs::remove(out);
  pt::Child orvreg({ORVREG_BIN, "query", key}, out);
  orvreg.Wait();
  return pt::ReadFile(out);
}

// The data of value `name` in `orvreg query` output ("<none>" if absent).
std::string ValueIn(const std::string& query, const std::string& name) {
  // The name must have four spaces on each side, so a name that is only part of a longer one does
  // not match.
  const std::string head = "    " + name + "    ";
  const auto at = query.find(head);
  if (at == std::string::npos) return "<none>";
  const auto line_end = query.find('\n', at);
  // Takes the text after the name up to the end of the line, or to the end of the text if no
  // newline follows.
  const std::string line = query.substr(at + head.size(), line_end - at - head.size());
  const auto sep = line.find("    ");
  // Joins type and data with a single space: "REG_SZ    Sales" gives "REG_SZ Sales", and an empty
  // string value gives "REG_SZ ".
  return sep == std::string::npos ? line : line.substr(0, sep) + " " + line.substr(sep + 4);
}

// Returns the first loaded terminal with that MAC, or nullptr.
TerminalInfo* Find(PortalData& data, const std::string& mac) {
  for (auto& t : data.Terminals) {
    if (t.MACAddress == mac) return &t;
  }
  return nullptr;
}

class ConsoleSessionTest : public ::testing::Test {
 protected:
  // The order is: provision, set tidewater's system root, register tidewater, start it, start the
  // portal, then check in each terminal.
  void SetUp() override {
    install_ = dir_.path() / "kestrel";
    pt::Child provision({TIDEWATER_PROVISION_BIN, "--install-dir", install_.string()},
                        dir_.path() / "provision.log");
    ASSERT_EQ(WEXITSTATUS(provision.Wait()), 0) << pt::ReadFile(dir_.path() / "provision.log");
    // Set before either tidewater process starts, so both inherit it.
    setenv("TIDEWATER_SYSTEM_ROOT", (dir_.path() / "root").c_str(), 1);
    fs::create_directories(dir_.path() / "root");
    pt::Child reg({TIDEWATER_BIN, "-RegServer"}, dir_.path() / "tidewater.log");
    ASSERT_EQ(WEXITSTATUS(reg.Wait()), 0) << pt::ReadFile(dir_.path() / "tidewater.log");
    // The long-running tidewater, stopped in TearDown. It logs to the same file as the
    // registration run.
    tidewater_ = pt::Child({TIDEWATER_BIN}, dir_.path() / "tidewater.log");
    // The records check in through a shared terminal account.
    ASSERT_TRUE(
        portal_.Start({"--console-version", kVersionText}, "shared_terminal_logins = yes\n"))
        << portal_.Log();

    // Check-ins go over plain HTTP with the terminal account, not through SOAP with the admin
    // account.
    httplib::Client http("127.0.0.1", portal_.port());
    http.set_basic_auth(pt::kTerminalUser, pt::kTerminalPassword);
    for (const auto& t : kTerminals) {
      // 503 until tidewater is on the bus.
      ASSERT_TRUE(pt::WaitFor([&] {
        // Only 204 counts as checked in. WaitFor repeats the post until it gets one.
        const auto res = http.Post("/terminal/checkin", Record(t), "application/xml");
        return res && res->status == 204;
      })) << pt::ReadFile(dir_.path() / "tidewater.log")
          << portal_.Log();
    }
  }
  // Stops tidewater and removes the variable SetUp set, so they do not outlast the test.
  void TearDown() override {
    tidewater_.Stop();
    unsetenv("TIDEWATER_SYSTEM_ROOT");
  }

  // Logs in on this test's portal, filling data_ and answering through dialogs_.
  LoginResult LogIn(const std::string& password = pt::kAdminPassword) {
    const std::string address = "127.0.0.1:" + std::to_string(portal_.port());
    return Login(SoapPortalConnector(), address, pt::kAdminUser, password, &data_, dialogs_);
  }
  // Returns the `orvreg query` output for one terminal's record.
  std::string Terminal(const std::string& mac) {
    return Query(dir_.path(), kK + "\\Managed Terminals\\" + mac);
  }

  // Members are built in declaration order: the store and the bus exist before SetUp runs, and
  // dir_ comes before portal_, whose path uses it.
  testsupport::TempStore store_;
  testsupport::DBusDaemon bus_;
  testsupport::TempDir dir_;
  fs::path install_;
  pt::Child tidewater_;
  pt::Portal portal_{dir_.path() / "portal"};
  PortalData data_;
  YesDialogs dialogs_;
};

TEST_F(ConsoleSessionTest, LoginChecksPasswordAndVersion) {
  // Contains ':', '/' and '@'. The find below shows that no part of it reaches the status text.
  const std::string wrong_password = "wr@ng:pass/word";
  auto r = LogIn(wrong_password);
  EXPECT_FALSE(r.logged_in);
  ASSERT_TRUE(r.status);
  // rfind(…, 0) returns 0 only when the status begins with this text, so only the prefix is
  // checked.
  EXPECT_EQ(r.status->rfind("Login Error: 5030;   Source: DOCKremote.GetVersion;", 0), 0U)
      << *r.status;
  EXPECT_EQ(r.status->find("pass/word"), std::string::npos);

  // Another portal that serves another console version.
  pt::Portal other(dir_.path() / "other");
  ASSERT_TRUE(other.Start({"--console-version", "0.0.0.9"})) << other.Log();
  r = Login(SoapPortalConnector(), "127.0.0.1:" + std::to_string(other.port()), pt::kAdminUser,
            pt::kAdminPassword, &data_, dialogs_);
  EXPECT_FALSE(r.logged_in);
  ASSERT_TRUE(r.status);
  // The refusal is error 1 with Login as its source, and the description comes from the portal's
  // version.
  EXPECT_EQ(*r.status, "Login Error: 1;   Source: Login;   Description: " +
                           VersionMismatchDescription("0.0.0.9"));

  r = LogIn();
  ASSERT_TRUE(r.logged_in) << r.status.value_or("");
  EXPECT_TRUE(r.data_loaded);
  EXPECT_TRUE(data_.complete());
  for (const auto& t : kTerminals) {
    const TerminalInfo* info = Find(data_, t.mac);
    ASSERT_NE(info, nullptr) << t.mac;
    EXPECT_EQ(info->Name, t.name);
    // Type code 10 loads as KX-41 and 6 as KX-40. Fresh check-ins leave every terminal Unassigned.
    EXPECT_EQ(info->Model, t.model == 10 ? "KX-41" : "KX-40");
    EXPECT_EQ(info->Group, "Unassigned");
  }
}

TEST_F(ConsoleSessionTest, SaveWritesGroupsReferencesAndBaselines) {
  auto login = LogIn();
  ASSERT_TRUE(login.logged_in) << login.status.value_or("");
  // Adds both group names to data_ through AcceptGroupName, with dialogs_ answering any question.
  for (const char* g : {"Sales", "Office"}) AcceptGroupName(&data_, g, dialogs_);
  Find(data_, "0080641A0001")->Group = "Sales";
  Find(data_, "0080641A0002")->Group = "Sales";
  // Makes 0002 the reference terminal of Sales, which must appear as ReferenceTerm on the KX-41
  // Sales group.
  Find(data_, "0080641A0002")->IsReference = true;
  Find(data_, "0080641A0004")->Group = "Office";
  const auto saved = SaveConfiguration(*login.portal, &data_, "", "", dialogs_, LocalNow());
  EXPECT_FALSE(saved.refused);
  EXPECT_EQ(saved.failed_writes, 0U);
  EXPECT_EQ(saved.skipped_steps, 0U);

  const auto t1 = Terminal("0080641A0001");
  EXPECT_EQ(ValueIn(t1, "Portal Group"), "REG_SZ Sales") << t1;
  // PrevSWVersionCode becomes the checked-in SWVersionCD, 5.1.
  EXPECT_EQ(ValueIn(t1, "PrevSWVersionCode"), "REG_SZ 5.1") << t1;
  EXPECT_EQ(ValueIn(Terminal("0080641A0004"), "Portal Group"), "REG_SZ Office");
  // 0003 was never moved, yet the save still writes Unassigned for it.
  EXPECT_EQ(ValueIn(Terminal("0080641A0003"), "Portal Group"), "REG_SZ Unassigned");
  const auto sales = Query(dir_.path(), kK + "\\ManagedGroups\\KX-41\\Sales");
  EXPECT_EQ(ValueIn(sales, "ReferenceTerm"), "REG_SZ 0080641A0002") << sales;
  // Sales also exists under KX-40, which has no reference terminal, so its ReferenceTerm is empty
  // and reads "REG_SZ ".
  EXPECT_EQ(ValueIn(Query(dir_.path(), kK + "\\ManagedGroups\\KX-40\\Sales"), "ReferenceTerm"),
            "REG_SZ ");
  // The save also creates the group's folder under the install.
  EXPECT_TRUE(fs::is_directory(install_ / "Groups" / "KX-41" / "Sales"));

  // A fresh login sees what was saved.
  PortalData again;
  ASSERT_TRUE(Login(SoapPortalConnector(), "127.0.0.1:" + std::to_string(portal_.port()),
                    pt::kAdminUser, pt::kAdminPassword, &again, dialogs_)
                  .logged_in);
  EXPECT_EQ(Find(again, "0080641A0001")->Group, "Sales");
  EXPECT_TRUE(Find(again, "0080641A0002")->IsReference);
  // The fresh login lists exactly the two accepted groups, in this order, without Unassigned.
  EXPECT_EQ(again.Groups, (std::vector<std::string>{"Office", "Sales"}));
}

TEST_F(ConsoleSessionTest, RestoreBringsTheBackupsGroupsBack) {
  auto login = LogIn();
  ASSERT_TRUE(login.logged_in) << login.status.value_or("");
  PortalRemote& portal = *login.portal;
  for (const char* g : {"Sales", "Office"}) AcceptGroupName(&data_, g, dialogs_);
  Find(data_, "0080641A0001")->Group = "Sales";
  Find(data_, "0080641A0004")->Group = "Office";
  // The first save sets up the state that the backup must keep.
  ASSERT_EQ(SaveConfiguration(portal, &data_, "", "", dialogs_, LocalNow()).failed_writes, 0U);
  ASSERT_TRUE(
      BackupConfiguration(portal, &data_, "Monday", "before the move", dialogs_, LocalNow()));
  // The backup lands under Backups by name, with the memo as its Memo value.
  const auto backup = Query(dir_.path(), kK + "\\Backups\\Monday");
  EXPECT_EQ(ValueIn(backup, "Memo"), "REG_SZ before the move") << backup;

  // The change after the backup.
  Find(data_, "0080641A0001")->Group = "Office";
  Find(data_, "0080641A0004")->Group = "Unassigned";
  ASSERT_EQ(SaveConfiguration(portal, &data_, "", "", dialogs_, LocalNow()).failed_writes, 0U);
  ASSERT_EQ(ValueIn(Terminal("0080641A0001"), "Portal Group"), "REG_SZ Office");

  // Reloads data_ so it lists the new backup before BackupListItems reads it.
  RefreshData(portal, &data_);
  const auto items = BackupListItems(data_);
  ASSERT_EQ(items.size(), 1U);
  EXPECT_EQ(items[0].name, "Monday");
  bool confirmed = false;
  int waits = 0;
  // Turns each of the restore's waits into a 50 ms sleep and counts them.
  const WaitFn short_wait = [&](std::chrono::milliseconds) {
    ++waits;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  const auto outcome = RestoreConfiguration(portal, &data_, items[0].name, &confirmed, dialogs_,
                                            short_wait, LocalNow());
  EXPECT_EQ(outcome, RestoreOutcome::kRestored);
  EXPECT_TRUE(confirmed);
  EXPECT_GE(waits, 1);
  // Both terminals are back in their groups from backup time, although the later save moved them.
  EXPECT_EQ(ValueIn(Terminal("0080641A0001"), "Portal Group"), "REG_SZ Sales");
  EXPECT_EQ(ValueIn(Terminal("0080641A0004"), "Portal Group"), "REG_SZ Office");
  EXPECT_EQ(dialogs_.shown.back().text, std::string(kRestoredMessage));
  // Polled with WaitFor rather than read once, since the restart shows up in the portal's log.
  EXPECT_TRUE(pt::WaitFor(
      [&] { return portal_.Log().find("restarting the HTTP service") != std::string::npos; }));
}

}  // namespace
}  // namespace orv::console
