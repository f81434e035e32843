// Drives the console's real window, offscreen, against a running portal for
// scripts/demo: logs in, shows what the load brought, runs Save
// Configuration, and saves a picture of the Group Desktops panel. The
// password comes from the first line of standard input, never argv.
//
// usage: ridgeview_demo_drive --address HOST:PORT --user NAME --screenshot FILE.png
// Exit status: 0 done, 1 the login, load, save or picture failed, 2 usage.

#include <QApplication>
#include <QPixmap>
#include <QTreeWidgetItem>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "orv/console/gui/portal_client.h"
#include "orv/console/soap_portal.h"
#include "orv/console/ui_seam.h"
#include "orv/support/reg_man.h"

namespace {

using orv::console::Answer;
using orv::console::Buttons;

// Printed to standard error, with exit status 2, for an unknown argument, a flag given as the last
// argument with no value after it, a missing flag, or no password line.
constexpr const char* kUsage =
    "usage: ridgeview_demo_drive --address HOST:PORT --user NAME --screenshot FILE.png\n"
    "The password is the first line of standard input.\n";

// Each message box is printed and answered with its "go ahead" button, as
// an administrator following the demo would.
class PrintingDialogs : public orv::console::Dialogs {
 public:
  // Each box is printed on one line of standard output and answered at once. The run never blocks
  // waiting for a person.
  Answer Show(const orv::console::Message& message) override {
    // main reads `shown` and `warnings` before and after Save Configuration to tell whether the
    // save reported success.
    ++shown;
    // Only exclamation and critical boxes count as warnings. Information and question boxes raise
    // `shown` alone.
    if (message.icon == orv::console::Icon::kExclamation ||
        message.icon == orv::console::Icon::kCritical) {
      ++warnings;
    }
    // Line breaks become spaces so that a box with several lines still prints as one line.
    std::string text = message.text;
    for (auto& c : text) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    // Any box offering Yes gets Yes, including the Yes/No/Cancel kind; every other box gets OK.
    const Answer answer =
        (message.buttons == Buttons::kYesNo || message.buttons == Buttons::kYesNoCancel)
            ? Answer::kYes
            : Answer::kOk;
    std::printf("  [message] %s%s%s -> %s\n", message.title.c_str(),
                message.title.empty() ? "" : ": ", text.c_str(),
                answer == Answer::kYes ? "Yes" : "OK");
    // Flushed so that each message appears in order with main's own output when standard output is
    // a pipe.
    std::fflush(stdout);
    return answer;
  }
  int shown = 0;
  int warnings = 0;
};

// Device actions are not part of the run; nothing is started.
class NoLauncher : public orv::console::Launcher {
 public:
  // Every start is refused: -1 is returned and no program runs.
  long Start(const orv::console::LaunchCommand&) override { return -1; }
};

// Comma-joins the non-empty items, for example {"a", "", "b"} gives "a, b". When nothing is left,
// {} or {""}, it gives "(none)".
std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (item.empty()) continue;
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out.empty() ? "(none)" : out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address;
  std::string user;
  std::string screenshot;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A flag is taken only if a value follows it. If a flag appears twice, its last value wins.
    if (i + 1 < argc && arg == "--address") {
      address = argv[++i];
    } else if (i + 1 < argc && arg == "--user") {
      user = argv[++i];
    } else if (i + 1 < argc && arg == "--screenshot") {
      screenshot = argv[++i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (address.empty() || user.empty() || screenshot.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string password;
  // Only the first line is read. End of input and an empty line are both treated as no password.
  if (!std::getline(std::cin, password) || password.empty()) {
    std::fprintf(stderr, "ridgeview_demo_drive: no password on standard input\n");
    return 2;
  }

  // The application is built only after the arguments and the password have been checked, so usage
  // errors need no display.
  QApplication app(argc, argv);
  PrintingDialogs dialogs;
  // Messages raised through the support library's hook become exclamation boxes, so they also
  // count as warnings in the save check. The lambda holds `dialogs` by reference, so every return
  // below clears the hook first.
  orv::support::SetMessageHook([&dialogs](std::string_view title, std::string_view message) {
    dialogs.Show(
        {std::string(message), std::string(title), Buttons::kOk, orv::console::Icon::kExclamation});
  });
  NoLauncher launcher;
  orv::console::gui::frmPortalClient::Options options;
  options.connect = orv::console::SoapPortalConnector();
  options.dialogs = &dialogs;
  options.launcher = &launcher;
  options.mirror_client_path = "";
  options.rsh_client_present = false;
  orv::console::gui::frmPortalClient window(std::move(options));
  window.show();
  QApplication::processEvents();

  std::printf("log in to %s as %s\n", address.c_str(), user.c_str());
  window.txtPortalURL->setText(QString::fromStdString(address));
  window.txtUsername->setText(QString::fromStdString(user));
  window.txtPassword->setText(QString::fromStdString(password));
  // Overwrites this string's copy of the password once it is in the field. The field keeps its own
  // copy for the login.
  std::fill(password.begin(), password.end(), '\0');
  window.chkLogin->click();
  QApplication::processEvents();
  const std::string status = window.txtStatus->toPlainText().toStdString();
  // The login must succeed and the load must also complete; a login whose load stopped part way
  // counts as a failure.
  if (!window.logged_in() || !window.data().complete()) {
    std::fprintf(stderr, "ridgeview_demo_drive: the login or load failed: %s\n", status.c_str());
    orv::support::SetMessageHook({});
    return 1;
  }
  std::printf("status: %s\n", status.c_str());

  const auto& data = window.data();
  std::vector<const orv::console::TerminalInfo*> terminals;
  for (const auto& t : data.Terminals) {
    // Entries with no MAC address are left out of every count and listing below.
    if (!t.MACAddress.empty()) terminals.push_back(&t);
  }
  std::printf("terminals: %zu\n", terminals.size());
  // Those in a group first: they show what the console adds.
  std::stable_partition(terminals.begin(), terminals.end(),
                        [](const auto* t) { return t->Group != "Unassigned"; });
  // Only the first five are listed. Because of the partition, grouped terminals come first, in
  // their original order.
  for (std::size_t i = 0; i < terminals.size() && i < 5; ++i) {
    const auto& t = *terminals[i];
    std::printf("  %s  %-16s model %-6s %-15s group %s\n", t.MACAddress.c_str(), t.Name.c_str(),
                t.Model.c_str(), t.IPAddress.c_str(), t.Group.empty() ? "-" : t.Group.c_str());
  }
  if (terminals.size() > 5) std::printf("  ...\n");
  std::vector<std::string> groups;
  for (const auto& g : data.Groups) {
    if (g.empty()) continue;
    // Members are counted among the listed terminals only, those with a MAC address.
    const auto members = std::count_if(terminals.begin(), terminals.end(),
                                       [&g](const auto* t) { return t->Group == g; });
    groups.push_back(g + " (" + std::to_string(members) + ")");
  }
  std::printf("groups: %s\n", Joined(groups).c_str());
  std::vector<std::string> models;
  for (const auto& m : data.Models) {
    if (!m.Name.empty()) models.push_back(m.Name + " (" + m.TypeCode + ")");
  }
  std::printf("models: %s\n", Joined(models).c_str());

  std::printf("Save Configuration\n");
  std::fflush(stdout);
  const int before = dialogs.shown;
  const int warned = dialogs.warnings;
  window.chkSaveConfig->click();
  QApplication::processEvents();
  // A save passes only if it raised at least one new box and none of them was a warning. For
  // example, shown going from 3 to 4 with warnings still 0 passes. If that new box was an
  // exclamation, warnings becomes 1 and the run exits with 1.
  if (dialogs.shown == before || dialogs.warnings != warned) {
    std::fprintf(stderr, "ridgeview_demo_drive: Save Configuration did not save\n");
    orv::support::SetMessageHook({});
    return 1;
  }

  // The Group Desktops panel with the first group's terminals listed.
  window.chkGroupDesktops->click();
  // All groups are expanded first so that the picture shows their contents.
  for (int i = 0; i < window.treeGroups->topLevelItemCount(); ++i) {
    window.treeGroups->topLevelItem(i)->setExpanded(true);
  }
  // Picks the first top-level group other than "Unassigned" and stops there. If no other group
  // exists, nothing is selected.
  for (int i = 0; i < window.treeGroups->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = window.treeGroups->topLevelItem(i);
    if (item->text(0) == QLatin1String("Unassigned")) continue;
    window.treeGroups->setCurrentItem(item);
    if (const auto node = window.treeGroups->NodeOf(item)) {
      window.treeGroups_NodeClick(*node, false);
    }
    break;
  }
  QApplication::processEvents();
  // The picture is taken after the events above have been served, so it shows the clicked group's
  // terminals.
  const QPixmap shot = window.grab();
  if (!shot.save(QString::fromStdString(screenshot), "PNG")) {
    std::fprintf(stderr, "ridgeview_demo_drive: cannot write %s\n", screenshot.c_str());
    orv::support::SetMessageHook({});
    return 1;
  }
  std::printf("screenshot: %s\n", screenshot.c_str());
  window.hide();
  orv::support::SetMessageHook({});
  return 0;
}
