/*
 * Drives the backup list, backup and restore code against a seeded fake portal and checks three
 * things: the dialogs shown, the portal calls logged, and the tables left in PortalData. The
 * fixture seeds the portal, loads every table from it and records each wait, so a test can change
 * the seed or the tables before calling the code. Restore clears the call log first, so later log
 * checks see only the restore's own calls. Cases built in a loop make their own portal and tables,
 * so no case carries state into the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "dialog_script.h"
#include "fake_portal.h"
#include "orv/console/loaders.h"
#include "orv/console/session.h"
#include "seeded_portal.h"

namespace orv::console {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using seed::K;

// A fixed clock, so the Date and Time values a backup writes can be compared as exact texts.
const LocalTime kNow = std::chrono::local_days{std::chrono::year{2024} / std::chrono::May / 3} +
                       std::chrono::hours{14} + std::chrono::minutes{5} + std::chrono::seconds{9};

// Compares every table plus the incomplete marker, so a test can prove that a failed restore
// changed nothing.
bool SameTables(const PortalData& a, const PortalData& b) {
  return a.Models == b.Models && a.Terminals == b.Terminals && a.Groups == b.Groups &&
         a.SoftwareModules == b.SoftwareModules && a.BackupEntries == b.BackupEntries &&
         a.ConfiguredGroups == b.ConfiguredGroups && a.incomplete == b.incomplete;
}

std::string WarningText(const std::string& name) {
  return "WARNING! The current configuration will be lost and IIS will be restarted.  Do you "
         "wish to restore the backup " +
         name + "?";
}

class BackupRestoreTest : public ::testing::Test {
 protected:
  // Seed before LoadAll: the tables are read from the seeded store, so data starts equal to the
  // portal's live configuration.
  BackupRestoreTest() {
    seed::Seed(portal);
    seed::LoadAll(portal, &data);
    wait = [this](std::chrono::milliseconds ms) { waits.push_back(ms); };
  }
  RestoreOutcome Restore(const std::optional<std::string>& selected, DialogScript& dialogs) {
    portal.ClearLog();
    // Passes &confirmed, so every restore made through this helper reports the outcome of its
    // connection check into the fixture.
    return RestoreConfiguration(portal, &data, selected, &confirmed, dialogs, wait, kNow);
  }
  // Throws instead of returning a default, so a terminal missing from the tables fails the test at
  // the lookup.
  TerminalInfo& T(const std::string& mac) {
    for (auto& t : data.Terminals) {
      if (t.MACAddress == mac) return t;
    }
    throw std::runtime_error("no terminal " + mac);
  }

  FakePortal portal;
  PortalData data;
  // Starts true; the restore overwrites it only once it restarts the web server.
  bool confirmed = true;
  std::vector<std::chrono::milliseconds> waits;
  WaitFn wait;
};

// The entry with an empty name is skipped, but the keys keep the table index, giving BackupKey2
// rather than BackupKey1. The first entry's 19-character texts lose their zero time or their fixed
// date prefix, while the last entry's shorter texts pass through unchanged.
TEST_F(BackupRestoreTest, TheListShowsEveryBackupWithItsKeyAndTheDateParts) {
  data.BackupEntries = {{"Monday", "2024-04-29 00:00:00", "1899-12-30 08:15:00", "m"},
                        {"", "", "", ""},
                        {"Old", "2024-04-01", "07:00:00", ""}};
  const auto items = BackupListItems(data);
  ASSERT_EQ(items.size(), 2U);
  EXPECT_EQ(items[0].key, "BackupKey0");
  EXPECT_EQ(items[0].date, "2024-04-29");
  EXPECT_EQ(items[0].time, "08:15:00");
  EXPECT_EQ(items[1].key, "BackupKey2");
  EXPECT_EQ(items[1].index, 2U);
  EXPECT_EQ(items[1].date, "2024-04-01");
  EXPECT_EQ(items[1].time, "07:00:00");
  EXPECT_THAT(BackupListItems(PortalData{}), IsEmpty());
}

// Both bad names are refused before any portal call, with exactly one dialog each.
TEST_F(BackupRestoreTest, ABackupNeedsAUsableName) {
  struct Case {
    const char* name;
    const char* message;
  };
  for (const Case& c : {Case{"", "Please enter a name for the backup first."},
                        Case{"a\\b",
                             "A backup name cannot contain a backslash (\\). Please enter "
                             "another name."}}) {
    portal.ClearLog();
    DialogScript dialogs;
    EXPECT_FALSE(BackupConfiguration(portal, &data, c.name, "", dialogs, kNow));
    EXPECT_THAT(dialogs.Texts(), ElementsAre(c.message));
    EXPECT_THAT(portal.Log(), IsEmpty());
  }
}

// A second backup under an existing name overwrites the memo, the stamp, the memberships and the
// group keys without a confirmation dialog.
TEST_F(BackupRestoreTest, ABackupOfAnExistingNameReplacesItWithoutAsking) {
  DialogScript dialogs;
  ASSERT_TRUE(BackupConfiguration(portal, &data, "Monday", "second", dialogs, kNow));
  EXPECT_THAT(dialogs.shown, IsEmpty());
  const std::string b = K("Backups\\Monday");
  EXPECT_EQ(portal.Value(b, "Memo"), "second");
  EXPECT_EQ(portal.Value(b, "Date"), "2024-05-03 00:00:00");
  EXPECT_EQ(portal.Value(b, "Time"), "1899-12-30 14:05:09");
  EXPECT_EQ(portal.Value(b + "\\Managed Terminals\\" + seed::kT2, "Portal Group"), "Lab");
  EXPECT_THAT(portal.Subkeys(b + "\\ManagedGroups\\KX-21"), ElementsAre("Sales", "Lab"));
  // Listed after the next refresh.
  GetBackupData(portal, &data);
  EXPECT_EQ(BackupListItems(data).at(0).date, "2024-05-03");
}

// Each attempt waits 5000 ms before its write. Refusing the first n writes therefore gives n+1
// waits, capped at five attempts. For example, two refusals give three waits and a confirmation,
// and five refusals give five waits and no confirmation.
TEST_F(BackupRestoreTest, ConfirmationIsTriedUpToFiveTimesAfterAWaitEach) {
  struct Case {
    int refused;  // attempts the portal refuses before it confirms
    std::size_t waits;
    bool confirmed;
  };
  for (const Case& c : {Case{0, 1, true}, Case{2, 3, true}, Case{4, 5, true}, Case{5, 5, false}}) {
    FakePortal p;
    seed::Seed(p);
    PortalData d;
    seed::LoadAll(p, &d);
    for (int n = 1; n <= c.refused; ++n) p.RefuseNthWrite(n);
    std::vector<std::chrono::milliseconds> w;
    // Starts as the opposite of the expected value, so a passing check proves the restore wrote
    // the flag.
    bool flag = !c.confirmed;
    DialogScript dialogs{Answer::kYes};
    RestoreConfiguration(
        p, &d, std::string("Monday"), &flag, dialogs,
        [&](std::chrono::milliseconds ms) { w.push_back(ms); }, kNow);
    EXPECT_EQ(w, std::vector<std::chrono::milliseconds>(c.waits, std::chrono::milliseconds{5000}))
        << c.refused;
    EXPECT_EQ(flag, c.confirmed) << c.refused;
    // The restore goes on either way.
    EXPECT_EQ(p.Count("restoreGroups"), 1U);
  }
  FakePortal p;
  p.FailAll("writeValue");
  // With no wait function the check skips the wait, and a failing write counts as unconfirmed.
  EXPECT_FALSE(ConfirmConnection(p, nullptr));
}

TEST_F(BackupRestoreTest, WithNothingSelectedOnlyAsks) {
  DialogScript dialogs;
  // Nothing selected: one prompt, and no portal call.
  EXPECT_EQ(Restore(std::nullopt, dialogs), RestoreOutcome::kNothingSelected);
  EXPECT_THAT(dialogs.Texts(), ElementsAre("Please select a backup from the list first."));
  EXPECT_THAT(portal.Log(), IsEmpty());
}

// Declining the warning stops before the web server restart, so the log stays empty.
TEST_F(BackupRestoreTest, NoSendsNothing) {
  DialogScript dialogs{Answer::kNo};
  EXPECT_EQ(Restore("Monday", dialogs), RestoreOutcome::kDeclined);
  EXPECT_THAT(dialogs.shown, ElementsAre(Message{WarningText("Monday"), "Restore Configuration",
                                                 Buttons::kYesNo, Icon::kExclamation}));
  EXPECT_THAT(portal.Log(), IsEmpty());
}

// The completeness check comes before the warning, so only the refusal text is shown.
TEST_F(BackupRestoreTest, IncompleteTablesRefuseTheRestoreBeforeAnythingIsSent) {
  data.incomplete = {"terminals"};
  DialogScript dialogs{Answer::kYes};
  EXPECT_EQ(Restore("Monday", dialogs), RestoreOutcome::kRefused);
  ASSERT_EQ(dialogs.shown.size(), 1U);
  EXPECT_THAT(dialogs.shown[0].text, StartsWith("The management data could not be loaded"));
  EXPECT_THAT(portal.Log(), IsEmpty());
}

// Both a false answer and an error from restoreGroups must leave the tables, including an unsaved
// edit, and the store exactly as they were.
TEST_F(BackupRestoreTest, AFailedPortalRestoreLeavesTablesAndStoreAlone) {
  struct Case {
    const char* what;
    bool error;
    RestoreOutcome outcome;
    const char* message;
  };
  for (const Case& c :
       {Case{"false", false, RestoreOutcome::kRestoreFailed,
             "There was a problem restoring this backup because IIS was not restarted.  The "
             "current configuration may have only been partially restored.  Please restart IIS "
             "and try again."},
        Case{"error", true, RestoreOutcome::kPortalError,
             "Restore Backup Error: -2147024891;   Source: DOCKremote;   Description: Injected "
             "failure"}}) {
    FakePortal p;
    seed::Seed(p);
    PortalData d;
    seed::LoadAll(p, &d);
    d.Terminals[1].Group = "Sales";  // unsaved
    if (c.error) {
      p.FailAll("restoreGroups");
    } else {
      p.restore_answer = false;
    }
    // The connection check writes "Yes" here. Presetting it keeps the store dump equal, so any
    // other write would show up as a difference.
    p.SetValue(kManagementKey, "ActiveConnection", "Yes");  // as the login left it
    const PortalData tables = d;
    const std::string store = p.Dump();
    p.ClearLog();
    bool flag = false;
    DialogScript dialogs{Answer::kYes};
    EXPECT_EQ(RestoreConfiguration(p, &d, std::string("Monday"), &flag, dialogs, nullptr, kNow),
              c.outcome)
        << c.what;
    EXPECT_TRUE(SameTables(d, tables)) << c.what;
    EXPECT_EQ(p.Dump(), store) << c.what;
    // The restart, a single confirming write and the restore call, with no save after them.
    EXPECT_THAT(p.Log(), ElementsAre("shellprogram(iisreset, 0)",
                                     "writeValue(" + std::string(kManagementKey) +
                                         ", ActiveConnection, Yes)",
                                     "restoreGroups(Monday)"))
        << c.what;
    EXPECT_THAT(dialogs.Texts(), ElementsAre(WarningText("Monday"), c.message)) << c.what;
  }
}

// The backup's membership replaces the group of each terminal it lists. A terminal the console
// does not know is appended at the end. The backup's first model's group keys replace the group
// list.
TEST_F(BackupRestoreTest, ARestorePutsTheBackupsMembershipInPlaceAndSavesIt) {
  // Monday lists kT2 in Sales, and a terminal the console does not know.
  const std::string b = K("Backups\\Monday");
  portal.SetValue(b + "\\Managed Terminals\\00A0C90000EE", "Portal Group", "Lab");
  portal.AddKey(b + "\\ManagedGroups\\KX-21\\Lab");
  portal.AddKey(b + "\\ManagedGroups\\KX-21\\Old");
  // A terminal that is absent from the backup is left untouched by the restore.
  T(seed::kT3).Group = "Lab";  // not in the backup: keeps its group
  DialogScript dialogs{Answer::kYes};
  EXPECT_EQ(Restore("Monday", dialogs), RestoreOutcome::kRestored);
  EXPECT_THAT(dialogs.Texts(), ElementsAre(WarningText("Monday"), "Backup restored successfully."));
  EXPECT_EQ(T(seed::kT2).Group, "Sales");
  EXPECT_EQ(T(seed::kT3).Group, "Lab");
  TerminalInfo added;
  added.MACAddress = "00A0C90000EE";
  added.Group = "Lab";
  EXPECT_EQ(data.Terminals.back(), added);
  EXPECT_THAT(data.Groups, ElementsAre("Sales", "Lab", "Old"));
  // Saved as the live configuration: the new terminal's key is made.
  EXPECT_EQ(portal.Value(K("Managed Terminals\\00A0C90000EE"), "Portal Group"), "Lab");
  EXPECT_EQ(portal.Value(K(std::string("Managed Terminals\\") + seed::kT2), "Portal Group"),
            "Sales");
  // The saved group list lands under the PC model too, not only under the model whose keys were
  // read.
  EXPECT_THAT(portal.Subkeys(K("ManagedGroups\\PC")), ElementsAre("Sales", "Lab", "Old"));
  EXPECT_EQ(portal.Log()[0], "shellprogram(iisreset, 0)");
  EXPECT_TRUE(confirmed);
  // Confirmed on the first attempt, after a single wait.
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds{5000}});
}

// The failure to read the backup is shown, but RestoreConfiguration ignores that result. The save
// still runs (one UpdateSWVersionCode call), and the groups stay as loaded because the read
// stopped early.
TEST_F(BackupRestoreTest, AnUnreadableBackupIsReportedAndTheRestoreStillSaves) {
  portal.no_subkeys_is_error = true;  // a backup without terminals cannot be enumerated
  DialogScript dialogs{Answer::kYes};
  EXPECT_EQ(Restore("Empty", dialogs), RestoreOutcome::kRestored);
  EXPECT_THAT(dialogs.Texts(),
              ElementsAre(WarningText("Empty"),
                          "Restore Backup Error: 13;   Source: DOCKremote;   Description: Type "
                          "mismatch",
                          "Backup restored successfully."));
  EXPECT_EQ(portal.Count("UpdateSWVersionCode"), 1U);
  EXPECT_THAT(data.Groups, ElementsAre("Sales", "Lab"));
}

// Results are applied in key order and the first failed read returns at once. So kT2, before the
// failure, takes its backup group; kT1 and kT3 keep their loaded ones; and the group keys are
// never enumerated.
TEST_F(BackupRestoreTest, AMembershipReadErrorEndsTheWorkerWhereItHappened) {
  const std::string b = K("Backups\\Monday\\Managed Terminals\\");
  portal.SetValue(b + seed::kT1, "Portal Group", "Lab");
  portal.SetValue(b + seed::kT3, "Portal Group", "Lab");
  portal.FailKey("ReadValue", b + seed::kT1);
  portal.ClearLog();
  DialogScript dialogs;
  EXPECT_FALSE(RestoreBackupData(portal, &data, "Monday", dialogs));
  EXPECT_EQ(T(seed::kT2).Group, "Sales");  // read before the error
  EXPECT_EQ(T(seed::kT1).Group, "Sales");
  EXPECT_EQ(T(seed::kT3).Group, "Sales");
  EXPECT_EQ(dialogs.shown.size(), 1U);
  EXPECT_EQ(portal.Count("ReadAllKeys"), 1U);  // the groups are not read
}

// An empty group list from the backup leaves data.Groups as loaded, and no dialog is shown.
TEST_F(BackupRestoreTest, AnEmptyGroupListKeepsTheGroups) {
  portal.RemoveKey(K("Backups\\Monday\\ManagedGroups\\KX-21\\Sales"));
  DialogScript dialogs;
  EXPECT_TRUE(RestoreBackupData(portal, &data, "Monday", dialogs));
  EXPECT_THAT(data.Groups, ElementsAre("Sales", "Lab"));
  EXPECT_THAT(dialogs.shown, IsEmpty());
}

}  // namespace
}  // namespace orv::console
