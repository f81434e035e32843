// Draws the Group Desktops panel of the console, logged in to an in-process
// demo portal, and saves it as a PNG. Run under the offscreen platform by
// console/gui/screenshot, which regenerates console/docs/group-desktops.png.

#include <QApplication>
#include <QPixmap>
#include <QTreeWidgetItem>

#include <cstdio>
#include <memory>
#include <string>

#include "fake_portal.h"
#include "orv/console/gui/portal_client.h"
#include "orv/console/version.h"
#include "orv/testsupport/temp_store.h"

namespace {

using orv::console::FakePortal;

// Prefixes a path with the management key and a backslash, giving the key paths that the fake
// portal's values are stored under.
std::string K(const std::string& tail) {
  return std::string(orv::console::kManagementKey) + "\\" + tail;
}

void Terminal(FakePortal& p, const std::string& mac, const std::string& name,
              const std::string& model, const std::string& group, const std::string& ip,
              const std::string& sw, const std::string& prev) {
  // One key per terminal, named by its MAC address, under "Managed Terminals".
  const std::string k = K("Managed Terminals\\" + mac);
  p.SetValue(k, "Terminal Name", name);
  p.SetValue(k, "IP addr", ip);
  p.SetValue(k, "Model", model);
  // The minute's last digit is the MAC's last character, so the eight terminals get distinct
  // contact times.
  p.SetValue(k, "ContactTime", "2024-05-06 08:4" + mac.substr(mac.size() - 1) + ":00");
  p.SetValue(k, "OS", model == "32" ? "2000" : "5");
  p.SetValue(k, "Subnet Mask", "255.255.255.0");
  p.SetValue(k, "SWVersionCD", sw);
  // An empty group or previous version writes no value at all, so spare-kiosk has no "Portal
  // Group" value.
  if (!group.empty()) p.SetValue(k, "Portal Group", group);
  if (!prev.empty()) p.SetValue(k, "PrevSWVersionCode", prev);
}

void Seed(FakePortal& p) {
  // The "Model" values written here, "3", "10" and "32", are the same strings that Terminal writes
  // for each terminal's model.
  p.SetValue(K("Managed Models\\KX-21"), "Model", "3");
  p.SetValue(K("Managed Models\\KX-41"), "Model", "10");
  p.SetValue(K("Managed Models\\PC"), "Model", "32");
  // Creates every model and group pair, nine keys, each with an empty reference terminal.
  for (const char* model : {"KX-21", "KX-41", "PC"}) {
    for (const char* group : {"Front Desk", "Warehouse", "Training Room"}) {
      p.SetValue(K(std::string("ManagedGroups\\") + model + "\\" + group), "ReferenceTerm", "");
    }
  }
  // Only KX-41 at Front Desk gets a reference terminal, frontdesk-02.
  p.SetValue(K("ManagedGroups\\KX-41\\Front Desk"), "ReferenceTerm", "00A0C9100002");
  // The fake portal's `configured` set holds these three pairs, in model\group form.
  p.configured = {"KX-41\\Front Desk", "PC\\Front Desk", "KX-21\\Warehouse"};
  Terminal(p, "00A0C9100001", "frontdesk-01", "10", "Front Desk", "10.20.1.11", "6.2", "6.1");
  Terminal(p, "00A0C9100002", "frontdesk-02", "10", "Front Desk", "10.20.1.12", "6.2", "6.1");
  Terminal(p, "00A0C9100003", "frontdesk-pc", "32", "Front Desk", "10.20.1.20", "3.1", "3.0");
  Terminal(p, "00A0C9100004", "frontdesk-03", "3", "Front Desk", "10.20.1.13", "5.1", "");
  Terminal(p, "00A0C9100005", "dock-scanner-1", "3", "Warehouse", "10.20.2.11", "5.1", "");
  Terminal(p, "00A0C9100006", "dock-scanner-2", "3", "Warehouse", "10.20.2.12", "5.1", "");
  Terminal(p, "00A0C9100007", "trainer-pc", "32", "Training Room", "10.20.3.20", "3.1", "3.1");
  Terminal(p, "00A0C9100008", "spare-kiosk", "10", "", "10.20.9.31", "6.0", "");
}

// The window's own view of the demo portal.
class View : public orv::console::PortalRemote {
 public:
  // Holds a non-owning pointer to the portal. The portal in main outlives the window and every
  // View it creates.
  explicit View(FakePortal* p) : p_(p) {}
  using R = orv::console::PortalRemote;
  orv::console::PortalResult<std::string> GetVersion() override { return p_->GetVersion(); }
  orv::console::PortalResult<bool> writeValue(std::int32_t r, std::string_view k,
                                              std::string_view n,
                                              const orv::support::Variant& d) override {
    return p_->writeValue(r, k, n, d);
  }
  orv::console::PortalResult<std::string> ReadValue(std::int32_t r, std::string_view k,
                                                    std::string_view n) override {
    return p_->ReadValue(r, k, n);
  }
  orv::console::PortalResult<std::vector<std::string>> ReadAllKeys(std::int32_t r,
                                                                   std::string_view k) override {
    return p_->ReadAllKeys(r, k);
  }
  orv::console::PortalResult<bool> removekey(std::int32_t r, std::string_view k) override {
    return p_->removekey(r, k);
  }
  orv::console::PortalResult<std::vector<std::string>> GetSoftware(std::int32_t r) override {
    return p_->GetSoftware(r);
  }
  orv::console::PortalResult<std::vector<std::string>> GetTerminalData(std::int32_t r) override {
    return p_->GetTerminalData(r);
  }
  orv::console::PortalResult<bool> CheckForConfig(std::string_view m) override {
    return p_->CheckForConfig(m);
  }
  orv::console::PortalResult<orv::console::Unit> BackupGroups(std::string_view n) override {
    return p_->BackupGroups(n);
  }
  orv::console::PortalResult<orv::console::Unit> UpdateSWVersionCode() override {
    return p_->UpdateSWVersionCode();
  }
  orv::console::PortalResult<orv::console::Unit> ClearGroup(std::string_view m) override {
    return p_->ClearGroup(m);
  }
  orv::console::PortalResult<orv::console::Unit> WriteGroup(std::string_view m) override {
    return p_->WriteGroup(m);
  }
  orv::console::PortalResult<bool> restoreGroups(std::string_view n) override {
    return p_->restoreGroups(n);
  }
  orv::console::PortalResult<orv::console::Unit> shellprogram(std::string_view c,
                                                              std::int16_t s) override {
    return p_->shellprogram(c, s);
  }

 private:
  FakePortal* p_;
};

class SilentDialogs : public orv::console::Dialogs {
 public:
  // Every box is answered with Cancel.
  orv::console::Answer Show(const orv::console::Message&) override {
    return orv::console::Answer::kCancel;
  }
};

class NoLauncher : public orv::console::Launcher {
 public:
  // Every start is refused: -1 is returned and nothing runs.
  long Start(const orv::console::LaunchCommand&) override { return -1; }
};

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the output file, is accepted. Anything else gives exit status 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: ridgeview_screenshot OUTPUT.png\n");
    return 2;
  }
  QApplication app(argc, argv);
  const orv::testsupport::TempStore store;  // the workstation's settings stay untouched
  FakePortal portal(orv::console::kVersionText);
  Seed(portal);
  SilentDialogs dialogs;
  NoLauncher launcher;
  orv::console::gui::frmPortalClient::Options options;
  // Each login gets a fresh View on the same portal, whatever end point was typed, so nothing goes
  // over the network.
  options.connect = [&portal](const orv::console::EndPoint&) {
    return orv::console::PortalResult<std::unique_ptr<orv::console::PortalRemote>>::Ok(
        std::make_unique<View>(&portal));
  };
  options.dialogs = &dialogs;
  options.launcher = &launcher;
  // The empty mirror path and the absent remote shell are given directly rather than looked up on
  // this machine.
  options.mirror_client_path = "";
  options.rsh_client_present = false;
  orv::console::gui::frmPortalClient window(std::move(options));
  window.show();
  window.txtPortalURL->setText(QStringLiteral("portal.example.net"));
  window.txtUsername->setText(QStringLiteral("admin"));
  window.txtPassword->setText(QStringLiteral("demo"));
  // Logs in, and by doing so loads the seeded data, before the Group Desktops panel is opened.
  window.chkLogin->click();
  window.chkGroupDesktops->click();
  for (int i = 0; i < window.treeGroups->topLevelItemCount(); ++i) {
    window.treeGroups->topLevelItem(i)->setExpanded(true);
  }
  // There is no break here, so every top-level item titled "Front Desk" is selected and clicked in
  // turn, and the last one wins.
  for (int i = 0; i < window.treeGroups->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = window.treeGroups->topLevelItem(i);
    if (item->text(0) == QLatin1String("Front Desk")) {
      window.treeGroups->setCurrentItem(item);
      if (const auto node = window.treeGroups->NodeOf(item)) {
        window.treeGroups_NodeClick(*node, false);
      }
    }
  }
  // Selects the first two terminal rows, which requires at least two, so that the picture shows a
  // multiple selection.
  if (window.listGroup->topLevelItemCount() > 1) {
    window.listGroup->topLevelItem(0)->setSelected(true);
    window.listGroup->topLevelItem(1)->setSelected(true);
  }
  // Events are served before the grab so that the selection and layout are drawn.
  QApplication::processEvents();
  const QPixmap shot = window.grab();
  // The path is decoded with the local 8-bit encoding, as it came from argv. A failed write exits
  // with 1.
  if (!shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "ridgeview_screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  window.hide();
  return 0;
}
