#pragma once

// Copying the management data from the portal into the console's tables.
// Login runs GetManagedModels, GetSoftware, GetTerminals(false), GetGroups,
// GetBackupData, GetRefTerm, GetConfig in that order; Refresh runs
// GetTerminals(true), GetBackupData, GetRefTerm, GetConfig.
//
// No loader reports to the user. A loader whose portal call fails goes on
// with its next step and names its table in PortalData::incomplete (and
// takes that name out again when it starts, so a reload that succeeds
// clears it); see IncompleteWarning. All comparisons are exact and
// case-sensitive.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv/console/portal_remote.h"
#include "orv/console/tables.h"
#include "orv/console/ui_seam.h"

namespace orv::console {

// Names in PortalData::incomplete, one per loader.
inline constexpr std::string_view kIncompleteModels = "models";
inline constexpr std::string_view kIncompleteSoftware = "software modules";
inline constexpr std::string_view kIncompleteTerminals = "terminals";
inline constexpr std::string_view kIncompleteGroups = "groups";
inline constexpr std::string_view kIncompleteBackups = "backups";
inline constexpr std::string_view kIncompleteReferences = "reference terminals";
inline constexpr std::string_view kIncompleteConfigurations = "group configurations";

// Models: the subkeys of "Managed Models" with their "Model" values.
void GetManagedModels(PortalRemote& portal, PortalData* data, Progress* progress = nullptr);
// SoftwareModules from the portal's GetSoftware (5 texts per module).
void GetSoftware(PortalRemote& portal, PortalData* data, Progress* progress = nullptr);
// Terminals from GetTerminalData (11 texts per terminal) and each terminal's
// "PrevSWVersionCode". keep_groups: the groups in the table before the load
// win, and terminals the portal no longer reports stay with MAC and group.
void GetTerminals(PortalRemote& portal, PortalData* data, bool keep_groups,
                  Progress* progress = nullptr);
// Groups: the subkeys of the first model key under "ManagedGroups".
void GetGroups(PortalRemote& portal, PortalData* data, Progress* progress = nullptr);
// BackupEntries: every key under "Backups" with its Date, Time and Memo.
void GetBackupData(PortalRemote& portal, PortalData* data, Progress* progress = nullptr);
// Sets IsReference of the terminals each model-and-group names in
// "ReferenceTerm"; never clears a flag. Stops at its first failing call.
void GetRefTerm(PortalRemote& portal, PortalData* data, Progress* progress = nullptr);
// ConfiguredGroups: the empty pair, then each (group, model) for which the
// portal has a configuration. A failed check records nothing.
void GetConfig(PortalRemote& portal, PortalData* data, Progress* progress = nullptr);

// "" while every table loaded; else one line naming what did not, saying
// that saving is disabled.
std::string IncompleteWarning(const PortalData& data);

// The received model text after the Models table: the Name of the first
// entry whose TypeCode equals it, else the text unchanged.
std::string MapModel(const std::vector<ModelInfo>& models, std::string_view text);
// The fixed model table for terminals: "0" "KX-10", "1" "KX-20", "2" "KX-30",
// "3" "KX-21", "6" "KX-40", "7" "KX-12", "8" "KX-22", "9" "KX-23",
// "10" "KX-41", "32" "PC", "200" "KX-42", "" "UNKNOWN"; anything else
// unchanged.
std::string FixedModelName(std::string_view text);
// The operating-system table: "1" "Windows 3x" ... "2000" "Linux"; anything
// else, empty included, "Legacy CE 2.12".
std::string OsName(std::string_view code);

// The thousands separator of sizes: that of the user's numeric locale
// (LC_NUMERIC from the environment), "," when it has none.
const std::string& ThousandsSeparator();
// A size as "###,###,##0": a whole number (halves rounded away from zero)
// with the separator between groups of three digits. A text that is not a
// number is returned unchanged.
std::string FormatSize(std::string_view text);
std::string FormatSize(std::string_view text, std::string_view separator);
std::string FormatSize(std::int64_t bytes, std::string_view separator);
// A formatted size back to its number; nullopt when it is not one.
std::optional<std::int64_t> ParseSize(std::string_view formatted);
std::optional<std::int64_t> ParseSize(std::string_view formatted, std::string_view separator);

}  // namespace orv::console
