#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "batch_calls.h"
#include "orv/console/session.h"

namespace orv::console {
namespace {

std::string BackupKey(std::string_view name) {
  return std::string(kManagementKey) + "\\Backups\\" + std::string(name);
}

// The header's date values come back as date-and-time texts; the list
// shows the part each one holds.
std::string ListDate(const std::string& text) {
  if (text.size() == 19 && text.compare(10, 9, " 00:00:00") == 0) return text.substr(0, 10);
  return text;
}
std::string ListTime(const std::string& text) {
  if (text.size() == 19 && text.compare(0, 11, "1899-12-30 ") == 0) return text.substr(11);
  return text;
}

void ShowError(Dialogs& dialogs, const PortalError& error) {
  dialogs.Show({ErrorReport(kRestoreErrorPrefix, error), "", Buttons::kOk, Icon::kCritical});
}

}  // namespace

std::vector<BackupListItem> BackupListItems(const PortalData& data) {
  std::vector<BackupListItem> items;
  for (std::size_t i = 0; i < data.BackupEntries.size(); ++i) {
    const BackupInfo& b = data.BackupEntries[i];
    if (b.Name.empty()) continue;  // the empty entry of an empty table is no backup
    items.push_back(
        {"BackupKey" + std::to_string(i), b.Name, ListDate(b.Date), ListTime(b.Time), i});
  }
  return items;
}

bool BackupConfiguration(PortalRemote& portal, PortalData* data, std::string_view backup_name,
                         std::string_view memo, Dialogs& dialogs, LocalTime now,
                         Progress* progress) {
  if (backup_name.empty()) {
    dialogs.Show({std::string(kBackupNameMessage), "", Buttons::kOk, Icon::kExclamation});
    return false;
  }
  // The name is one key below "Backups"; a backslash would nest it.
  if (backup_name.find('\\') != std::string_view::npos) {
    dialogs.Show({std::string(kBackupNameSlashMessage), "", Buttons::kOk, Icon::kExclamation});
    return false;
  }
  return !SaveConfiguration(portal, data, backup_name, memo, dialogs, now, progress).refused;
}

bool ConfirmConnection(PortalRemote& portal, const WaitFn& wait) {
  if (wait) wait(kConfirmWait);
  auto r = portal.writeValue(kRoot, kManagementKey, "ActiveConnection", support::Variant("Yes"));
  return r.ok() && *r.value;
}

bool RestoreBackupData(PortalRemote& portal, PortalData* data, std::string_view backup_name,
                       Dialogs& dialogs, Progress* progress) {
  const std::string base = BackupKey(backup_name);
  const std::string terminals_key = base + "\\Managed Terminals";
  auto macs = portal.ReadAllKeys(kRoot, terminals_key);
  if (!macs.ok()) {
    ShowError(dialogs, macs.error);
    return false;
  }
  std::vector<std::string> keys;
  keys.reserve(macs.value->size());
  for (const auto& s : *macs.value) keys.push_back(detail::SubKey(terminals_key, s));
  const auto groups =
      detail::ReadValuesInSlices(portal, keys, "Portal Group", progress, "Restoring terminals");

  auto& terminals = data->Terminals;
  std::unordered_map<std::string, std::size_t> first;  // exact MAC -> first entry
  for (std::size_t i = terminals.size(); i-- > 0;) first[terminals[i].MACAddress] = i;
  for (std::size_t n = 0; n < keys.size(); ++n) {
    if (!groups[n].ok()) {
      ShowError(dialogs, groups[n].error);
      return false;
    }
    const std::string& mac = (*macs.value)[n];
    if (auto it = first.find(mac); it != first.end()) {
      terminals[it->second].Group = *groups[n].value;
      continue;
    }
    TerminalInfo t;
    t.MACAddress = mac;
    t.Group = *groups[n].value;
    // An empty table is one empty entry: fill it instead of adding after it.
    if (terminals.size() == 1 && terminals[0] == TerminalInfo{}) {
      terminals[0] = std::move(t);
      first.erase("");
      first[mac] = 0;
    } else {
      terminals.push_back(std::move(t));
      first[mac] = terminals.size() - 1;
    }
  }

  // Every model holds the same groups; the first model's are the backup's.
  // Without a model there is no such key to read.
  if (data->Models.empty() || data->Models.front().Name.empty()) return true;
  auto names = portal.ReadAllKeys(kRoot, base + "\\ManagedGroups\\" + data->Models.front().Name);
  if (names.ok() && !names.value->empty()) data->Groups = std::move(*names.value);
  return true;
}

RestoreOutcome RestoreConfiguration(PortalRemote& portal, PortalData* data,
                                    const std::optional<std::string>& selected,
                                    bool* connection_confirmed, Dialogs& dialogs,
                                    const WaitFn& wait, LocalTime now, Progress* progress) {
  if (!selected) {
    dialogs.Show({std::string(kSelectBackupMessage), "", Buttons::kOk, Icon::kExclamation});
    return RestoreOutcome::kNothingSelected;
  }
  // The restore ends in a save of the live configuration; with tables that
  // could not be read it would stop half-way, so it does not start.
  if (!data->complete()) {
    dialogs.Show(
        {SaveRefusedText(*data), std::string(kRestoreTitle), Buttons::kOk, Icon::kExclamation});
    return RestoreOutcome::kRefused;
  }
  const std::string& name = *selected;
  const Answer answer = dialogs.Show(
      {"WARNING! The current configuration will be lost and IIS will be restarted.  Do you wish "
       "to restore the backup " +
           name + "?",
       std::string(kRestoreTitle), Buttons::kYesNo, Icon::kExclamation});
  if (answer != Answer::kYes) return RestoreOutcome::kDeclined;

  if (!name.empty()) {
    // Restarting the web server may cut off the answer to this very call;
    // the confirmation attempts tell when the portal is back.
    (void)portal.shellprogram("iisreset", 0);
    bool confirmed = false;
    for (int attempt = 0; attempt < kConfirmAttempts && !confirmed; ++attempt) {
      confirmed = ConfirmConnection(portal, wait);
    }
    if (connection_confirmed != nullptr) *connection_confirmed = confirmed;

    auto restored = portal.restoreGroups(name);
    if (!restored.ok()) {
      // Whether the portal restored anything is unknown: leave the tables
      // and the live configuration alone.
      ShowError(dialogs, restored.error);
      return RestoreOutcome::kPortalError;
    }
    if (!*restored.value) {
      dialogs.Show({std::string(kRestoreFailedMessage), "", Buttons::kOk, Icon::kExclamation});
      return RestoreOutcome::kRestoreFailed;
    }
    RestoreBackupData(portal, data, name, dialogs, progress);
  }
  SaveConfiguration(portal, data, "", "", dialogs, now, progress);
  dialogs.Show({std::string(kRestoredMessage), "", Buttons::kOk, Icon::kInformation});
  return RestoreOutcome::kRestored;
}

}  // namespace orv::console
