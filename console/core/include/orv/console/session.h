#pragma once

// The console's connection to a portal and the whole-configuration jobs:
// the end point, login, refresh, the status texts, saving (button, logout,
// closing), backup and restore. The window shows what these return and
// asks its questions through Dialogs; nothing here knows about widgets.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv/console/portal_remote.h"
#include "orv/console/tables.h"
#include "orv/console/ui_seam.h"

namespace orv::console {

// ---- texts the window shows itself as well ----------------------------------

inline constexpr std::string_view kEnterAddressMessage =
    "Please enter a valid management portal address.";
inline constexpr std::string_view kSaveQuestion = "Do you wish to save your settings?";
inline constexpr std::string_view kSaveTitle = "Save Configuration";
inline constexpr std::string_view kSaveErrorMessage =
    "There was an error saving your data on the server.";
inline constexpr std::string_view kBackupNameMessage = "Please enter a name for the backup first.";
inline constexpr std::string_view kBackupNameSlashMessage =
    "A backup name cannot contain a backslash (\\). Please enter another name.";
inline constexpr std::string_view kSelectBackupMessage =
    "Please select a backup from the list first.";
inline constexpr std::string_view kRestoreTitle = "Restore Configuration";
inline constexpr std::string_view kRestoreFailedMessage =
    "There was a problem restoring this backup because IIS was not restarted.  The current "
    "configuration may have only been partially restored.  Please restart IIS and try again.";
inline constexpr std::string_view kRestoredMessage = "Backup restored successfully.";
inline constexpr std::string_view kLoginErrorPrefix = "Login Error: ";
inline constexpr std::string_view kRestoreErrorPrefix = "Restore Backup Error: ";

// "Status: OFFLINE" and two lines of help, joined by CR LF.
std::string OfflineStatusText();
// "Status: Connected to " + address as typed + " as " + user.
std::string ConnectedStatusText(std::string_view address, std::string_view user);
// The same, followed by CR LF and IncompleteWarning when the tables are
// incomplete.
std::string ConnectedStatusText(std::string_view address, std::string_view user,
                                const PortalData& data);

// ---- end point ---------------------------------------------------------------

struct EndPoint {
  // scheme + address (+ "/Portal" when it holds no "/") + "/DOCKremote.wsdl";
  // never credentials.
  std::string url;
  // For the HTTP login, as typed.
  std::string user;
  std::string password;
  // The end point as the administrator knows it, user included, password
  // left out: for texts and logs.
  std::string display;

  // The URL form with the credentials in it, both percent-encoded; holds
  // the password, so never show or log it.
  [[nodiscard]] std::string UrlWithCredentials() const;
};

// The address is trimmed of blanks; "http://" or "https://" at its start
// (any letter case) is kept as the scheme, else "http://" is used; the "/"
// rule applies to what follows the scheme; a trailing "/" is dropped before
// "/DOCKremote.wsdl" is added.
EndPoint BuildEndPoint(std::string_view address, std::string_view user, std::string_view password);

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string PercentEncode(std::string_view text);

// ---- login and refresh -------------------------------------------------------

// Makes a new remote for an end point (the SOAP client binding the WSDL);
// fails when it cannot, e.g. without the WSDL file.
using PortalConnector =
    std::function<PortalResult<std::unique_ptr<PortalRemote>>(const EndPoint& end_point)>;

struct LoginResult {
  // Logged in: the version matched and the portal confirmed it can write.
  bool logged_in = false;
  bool connection_confirmed = false;
  // The loaders ran: the Refresh button becomes visible.
  bool data_loaded = false;
  // The new text of the status box; nullopt keeps the text it has.
  std::optional<std::string> status;
  bool focus_address = false;
  // The new remote, replacing the window's previous one (also after a
  // login that failed later on); null when it could not be made.
  std::unique_ptr<PortalRemote> portal;
};

// The Login button: an empty address only shows kEnterAddressMessage.
// Otherwise connects, checks the version, writes "ActiveConnection", runs
// the loaders of a login in order and remembers the address and user in
// the local settings. An error ends it with the status "Login Error: ...".
// The tables start complete again; the status names what failed to load.
// No text it returns holds the password.
LoginResult Login(const PortalConnector& connect, std::string_view address, std::string_view user,
                  std::string_view password, PortalData* data, Dialogs& dialogs,
                  Progress* progress = nullptr);

// The version mismatch description for a portal that answers `portal_version`.
std::string VersionMismatchDescription(std::string_view portal_version);

// GetTerminals(keep groups), GetBackupData, GetRefTerm, GetConfig. The
// tables these reload count as complete again when they load; models,
// software modules and groups need a login.
void RefreshData(PortalRemote& portal, PortalData* data, Progress* progress = nullptr);

// ---- save --------------------------------------------------------------------

// Wall-clock time of the workstation, whole seconds.
using LocalTime = std::chrono::local_seconds;
LocalTime LocalNow();
// The date values of a backup header: the day at midnight, and the time of
// day on the zero date 1899-12-30.
support::Date DateValue(LocalTime now);
support::Date TimeValue(LocalTime now);

struct SaveResult {
  // The tables are incomplete: nothing was written (one message shown).
  bool refused = false;
  // writeValue calls of the configuration that answered False or failed.
  std::size_t failed_writes = 0;
  // Other calls that failed and were skipped.
  std::size_t skipped_steps = 0;
};

// Writes the whole configuration from the tables: to the live keys when
// backup_name is empty, else into that backup (with `memo` and `now` in its
// header); upgrade policies always go to the live keys. Refused while the
// tables are incomplete. Failed writes are reported in one message box with
// their count. Selecting the tree node again afterwards is the window's.
SaveResult SaveConfiguration(PortalRemote& portal, PortalData* data, std::string_view backup_name,
                             std::string_view memo, Dialogs& dialogs, LocalTime now,
                             Progress* progress = nullptr);

// The message of a save whose writes failed.
std::string SaveErrorText(std::size_t failed_writes);
// The message of a save refused because the tables are incomplete.
std::string SaveRefusedText(const PortalData& data);

struct WindowSize {
  double height_twips = 0;
  double width_twips = 0;
};

// The Save Configuration button: asks; on Yes saves the live configuration
// and stores the window size in the local settings. True when answered Yes.
bool SaveConfigurationButton(PortalRemote& portal, PortalData* data, Dialogs& dialogs,
                             LocalTime now, WindowSize size, Progress* progress = nullptr);

// Logout and closing while logged in: asks Yes / No / Cancel; Yes saves the
// live configuration. True to go on (Yes or No), false on Cancel.
bool AskSaveBeforeLeaving(PortalRemote& portal, PortalData* data, Dialogs& dialogs, LocalTime now,
                          Progress* progress = nullptr);

// Logout: AskSaveBeforeLeaving, then the tables are cleared. True when
// logged out; the window then shows OfflineStatusText and the login panel.
bool Logout(PortalRemote& portal, PortalData* data, Dialogs& dialogs, LocalTime now,
            Progress* progress = nullptr);

// ---- backup and restore ------------------------------------------------------

struct BackupListItem {
  std::string key;  // "BackupKey" + index into BackupEntries
  std::string name;
  std::string date;
  std::string time;
  std::size_t index = 0;  // into BackupEntries, for the memo
};
// The rows of the backup list; the empty placeholder entry is left out.
std::vector<BackupListItem> BackupListItems(const PortalData& data);

// The Backup Configuration button. False when nothing was saved (no name,
// a name with a backslash, or the save refused).
bool BackupConfiguration(PortalRemote& portal, PortalData* data, std::string_view backup_name,
                         std::string_view memo, Dialogs& dialogs, LocalTime now,
                         Progress* progress = nullptr);

// Stands in for the 5000 ms sleep before each confirmation attempt.
using WaitFn = std::function<void(std::chrono::milliseconds)>;
inline constexpr std::chrono::milliseconds kConfirmWait{5000};
inline constexpr int kConfirmAttempts = 5;

// Waits, then writes "ActiveConnection"; true only when the portal answered
// True.
bool ConfirmConnection(PortalRemote& portal, const WaitFn& wait);

// The backup's group membership into Terminals, then its groups into
// Groups. An error while reading the membership shows "Restore Backup
// Error: ..." and ends it; false then.
bool RestoreBackupData(PortalRemote& portal, PortalData* data, std::string_view backup_name,
                       Dialogs& dialogs, Progress* progress = nullptr);

enum class RestoreOutcome {
  kNothingSelected,  // only the selection message
  kRefused,          // incomplete tables: nothing sent (one message)
  kDeclined,         // answered No
  kRestoreFailed,    // restoreGroups answered False (its message)
  kPortalError,      // restoreGroups failed outright (error report)
  kRestored,         // saved as the live configuration
};

// The Restore Configuration button. `selected` is the text of the selected
// backup, nullopt when none is. `connection_confirmed` is the window's flag,
// set by the confirmation attempts.
RestoreOutcome RestoreConfiguration(PortalRemote& portal, PortalData* data,
                                    const std::optional<std::string>& selected,
                                    bool* connection_confirmed, Dialogs& dialogs,
                                    const WaitFn& wait, LocalTime now,
                                    Progress* progress = nullptr);

}  // namespace orv::console
