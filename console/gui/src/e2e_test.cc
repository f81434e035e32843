// The console's window against a real dockportal (and, where this build
// has it, a real tidewater on a private bus), with the store in a temporary
// folder: log in by typing, drag a terminal into a group, save, and find
// the change in the store.

#include <sys/wait.h>

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

#include <sdbus-c++/sdbus-c++.h>

#include "orv/console/gui/portal_client.h"
#include "orv/console/soap_portal.h"
#include "orv/console/version.h"
#include "orv/store/store.h"
#include "orv/testsupport/dbus_daemon.h"
#include "orv/testsupport/temp_store.h"
#include "portal_fixture.h"
#include "test_util.h"

namespace orv::console::gui {
namespace {

namespace fs = std::filesystem;
namespace pt = orv::portal::testing;

// The store key under which the test writes its models, groups and terminals, and from which the
// checks read back.
const std::string kK = "Software\\Orv\\Kestrel Management";
// The name of the terminal's subkey under Managed Terminals.
constexpr const char* kMac = "0080641A2B3C";

// Creates the key under the local machine root with full access, then writes one value of the
// given type. It returns false if either step does not return kOk.
bool Write(const std::string& key, const std::string& name, std::uint32_t type,
           const std::string& data) {
  store::Key k;
  if (store::Create(store::Root::kLocalMachine, key, store::Access::kFull, &k) !=
      store::Status::kOk) {
    return false;
  }
  return k.WriteValue(name, type, data) == store::Status::kOk;
}
// String data is stored with its terminating NUL, so "till-4" is written as 7 bytes and an empty
// text as a single NUL.
bool WriteText(const std::string& key, const std::string& name, const std::string& text) {
  return Write(key, name, store::kString, text + std::string(1, '\0'));
}
// Encodes n as 4 little-endian bytes, lowest first: 10 becomes 0x0A 0x00 0x00 0x00.
bool WriteNumber(const std::string& key, const std::string& name, std::uint32_t n) {
  std::string le(4, '\0');
  for (int i = 0; i < 4; ++i)
    le[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xff);
  return Write(key, name, store::kDword, le);
}

class ConsoleEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureApp();
    // Only the KX-41/Sales folder is created under Groups; Lab exists only as a store key.
    const fs::path install = dir_.path() / "kestrel";
    fs::create_directories(install / "Groups" / "KX-41" / "Sales");
    ASSERT_TRUE(pt::SetInstallationDirectory(install));
    // One model, two groups, one terminal that belongs to none yet.
    ASSERT_TRUE(WriteNumber(kK + "\\Managed Models\\KX-41", "Model", 10));
    ASSERT_TRUE(WriteText(kK + "\\ManagedGroups\\KX-41\\Sales", "ReferenceTerm", ""));
    ASSERT_TRUE(WriteText(kK + "\\ManagedGroups\\KX-41\\Lab", "ReferenceTerm", ""));
    const std::string t = kK + "\\Managed Terminals\\" + kMac;
    ASSERT_TRUE(WriteText(t, "Terminal Name", "till-4"));
    ASSERT_TRUE(WriteText(t, "IP addr", "10.1.2.3"));
    ASSERT_TRUE(WriteNumber(t, "Model", 10));
    ASSERT_TRUE(WriteText(t, "OS", "2000"));
    ASSERT_TRUE(WriteText(t, "SWVersionCD", "5.1"));
    // The service goes up before the portal, and the portal is given the console's version text.
    // If the portal fails to start, its log is printed.
    StartTidewater();
    ASSERT_TRUE(portal_.Start({"--console-version", kVersionText})) << portal_.Log();
  }
  void TearDown() override {
    // Stops the service only when it started, since a failed ASSERT in StartTidewater leaves it
    // unstarted. The variable is removed so later tests in this process do not see this test's
    // root.
    if (tidewater_.started()) tidewater_.Stop();
    unsetenv("TIDEWATER_SYSTEM_ROOT");
  }

  // The service on the private bus.
  void StartTidewater() {
    const auto bin = pt::TidewaterBinary();
    ASSERT_TRUE(bin);
    // The service's system root points into the temporary folder, which is created there.
    setenv("TIDEWATER_SYSTEM_ROOT", (dir_.path() / "root").c_str(), 1);
    fs::create_directories(dir_.path() / "root");
    // Registration runs first as a separate process and must exit with status 0. Both runs log
    // into tidewater.log, which is printed on failure.
    pt::Child reg({*bin, "-RegServer"}, dir_.path() / "tidewater.log");
    ASSERT_EQ(WEXITSTATUS(reg.Wait()), 0) << pt::ReadFile(dir_.path() / "tidewater.log");
    tidewater_ = pt::Child({*bin}, dir_.path() / "tidewater.log");
    // Polls ORVSayHello until it echoes "hi". An sdbus::Error, as when the name is not yet on the
    // bus, counts as not ready, so polling continues.
    auto conn = sdbus::createSessionBusConnection();
    ASSERT_TRUE(pt::WaitFor([&] {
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
    })) << pt::ReadFile(dir_.path() / "tidewater.log");
  }

  // Members are built in declaration order, so dir_ exists before portal_ takes its path. They are
  // destroyed in reverse, so tidewater_ and portal_ end before the bus and the folders go.
  testsupport::TempStore store_;
  testsupport::TempDir dir_;
  testsupport::DBusDaemon bus_;
  pt::Portal portal_{dir_.path() / "portal"};
  pt::Child tidewater_;
};

TEST_F(ConsoleEndToEndTest, TypeLoginDragIntoAGroupSaveAndSeeTheStore) {
  testing::ScriptedDialogs dialogs;
  testing::RecordingLauncher launcher;
  frmPortalClient::Options o;
  // Opens the real SOAP client from the WSDL for the typed end point. The result is rewrapped as
  // the window's result type, and an error is passed through unchanged.
  o.connect = [](const EndPoint& end_point) -> PortalResult<std::unique_ptr<PortalRemote>> {
    auto opened = SoapPortal::Open(ORV_DOCKREMOTE_WSDL, end_point);
    if (!opened.ok()) return PortalResult<std::unique_ptr<PortalRemote>>::Fail(opened.error);
    return PortalResult<std::unique_ptr<PortalRemote>>::Ok(std::move(*opened.value));
  };
  o.dialogs = &dialogs;
  o.launcher = &launcher;
  // Context menus do nothing, and neither a mirror client nor a remote shell client is present.
  o.popup_menu = [](QMenu*) {};
  o.mirror_client_path = "";
  o.rsh_client_present = false;
  frmPortalClient window(std::move(o));
  window.show();
  testing::Settle();

  // Typed as an administrator would, Enter moving from box to box.
  const std::string address = "127.0.0.1:" + std::to_string(portal_.port());
  // Return after the URL moves focus onward, so the user name is typed into whichever widget holds
  // focus. The assert confirms that Return after the name reached the password box.
  QTest::keyClicks(window.txtPortalURL, QString::fromStdString(address));
  QTest::keyClick(window.txtPortalURL, Qt::Key_Return);
  QTest::keyClicks(window.focusWidget(), QString::fromLatin1(pt::kAdminUser));
  QTest::keyClick(window.focusWidget(), Qt::Key_Return);
  ASSERT_EQ(window.focusWidget(), window.txtPassword);
  QTest::keyClicks(window.txtPassword, QString::fromLatin1(pt::kAdminPassword));
  QTest::keyClick(window.txtPassword, Qt::Key_Return);
  testing::Settle();
  ASSERT_TRUE(window.logged_in()) << window.txtStatus->toPlainText().toStdString() << "\n"
                                  << portal_.Log();
  EXPECT_EQ(window.txtStatus->toPlainText().toStdString(),
            "Status: Connected to " + address + " as admin");
  EXPECT_EQ(testing::Column(window.listTerminals, kColName), std::vector<std::string>{"till-4"});
  // A successful login leaves ActiveConnection set to "Yes" in the store.
  EXPECT_EQ(pt::StoredText(kK, "ActiveConnection"), "Yes");

  // Group Desktops opens on "Unassigned", where the terminal is.
  window.chkGroupDesktops->click();
  ASSERT_EQ(testing::Column(window.listGroup, kColName), std::vector<std::string>{"till-4"});
  // The row is selected before the drag because the drop moves the list's selection.
  window.listGroup->topLevelItem(0)->setSelected(true);
  QTreeWidgetItem* sales = testing::FindItem(window.treeGroups, QStringLiteral("Sales"));
  ASSERT_NE(sales, nullptr);
  // DragSelectionOnto returns the item the drop landed on, which must be Sales.
  EXPECT_EQ(testing::DragSelectionOnto(window.listGroup, window.treeGroups, sales), sales);
  EXPECT_EQ(testing::FindItem(window.treeGroups, QStringLiteral("KX-41"), QStringLiteral("Sales"))
                ->text(0),
            QStringLiteral("KX-41"));
  // Nothing written yet.
  EXPECT_EQ(pt::StoredText(kK + "\\Managed Terminals\\" + kMac, "Portal Group"), "<no value>");

  // Saving asks one question. kYes lets it write Portal Group "Sales" for the terminal, while both
  // groups keep an empty ReferenceTerm.
  dialogs.answers = {Answer::kYes};
  window.chkSaveConfig->click();
  testing::Settle();
  ASSERT_EQ(dialogs.shown.size(), 1U);
  EXPECT_EQ(dialogs.shown[0].text, "Do you wish to save your settings?");
  EXPECT_EQ(pt::StoredText(kK + "\\Managed Terminals\\" + kMac, "Portal Group"), "Sales");
  EXPECT_EQ(pt::StoredText(kK + "\\ManagedGroups\\KX-41\\Sales", "ReferenceTerm"), "");
  EXPECT_EQ(pt::StoredText(kK + "\\ManagedGroups\\KX-41\\Lab", "ReferenceTerm"), "");

  // The next login reads it back.
  dialogs.answers = {Answer::kNo};
  // Any question raised by logging out gets No. The URL and user name are left in place, so only
  // the password is typed again.
  window.chkLogout->click();
  QTest::keyClicks(window.txtPassword, QString::fromLatin1(pt::kAdminPassword));
  QTest::keyClick(window.txtPassword, Qt::Key_Return);
  testing::Settle();
  ASSERT_TRUE(window.logged_in());
  EXPECT_EQ(testing::Column(window.listTerminals, kColGroup), std::vector<std::string>{"Sales"});
  // When the service was started, it must have survived the whole session.
  if (tidewater_.started()) {
    EXPECT_TRUE(tidewater_.Running()) << pt::ReadFile(dir_.path() / "tidewater.log");
  }
  // A question asked on close gets No, and the close must still be accepted.
  dialogs.answers = {Answer::kNo};
  EXPECT_TRUE(window.close());
}

// The fields are set directly rather than typed. The status must start with "Login Error: " and
// must not contain the password, and focus returns to the URL box.
TEST_F(ConsoleEndToEndTest, AWrongPasswordIsReportedWithoutThePassword) {
  testing::ScriptedDialogs dialogs;
  frmPortalClient::Options o;
  o.connect = [](const EndPoint& end_point) -> PortalResult<std::unique_ptr<PortalRemote>> {
    auto opened = SoapPortal::Open(ORV_DOCKREMOTE_WSDL, end_point);
    if (!opened.ok()) return PortalResult<std::unique_ptr<PortalRemote>>::Fail(opened.error);
    return PortalResult<std::unique_ptr<PortalRemote>>::Ok(std::move(*opened.value));
  };
  o.dialogs = &dialogs;
  frmPortalClient window(std::move(o));
  window.show();
  window.txtPortalURL->setText(
      QString::fromStdString("127.0.0.1:" + std::to_string(portal_.port())));
  window.txtUsername->setText(QStringLiteral("admin"));
  window.txtPassword->setText(QStringLiteral("not-the-Password-42"));
  window.chkLogin->click();
  testing::Settle();
  EXPECT_FALSE(window.logged_in());
  const std::string status = window.txtStatus->toPlainText().toStdString();
  EXPECT_EQ(status.rfind("Login Error: ", 0), 0U) << status;
  EXPECT_EQ(status.find("not-the-Password-42"), std::string::npos) << status;
  EXPECT_EQ(window.focusWidget(), window.txtPortalURL);
}

}  // namespace
}  // namespace orv::console::gui
