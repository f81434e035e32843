#pragma once

// The management database: every key, value, capacity and limit below
// HKEY_LOCAL_MACHINE\Software\Orv\Kestrel Management, and the two rules that
// several views share (effective group of a terminal, model name of a type
// code). Every other part of the service names keys and values through this
// header only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv/store/store.h"

namespace orv::core::schema {

// ---------------------------------------------------------------- keys ----

inline constexpr store::Root kRoot = store::Root::kLocalMachine;
// The management key below kRoot.
inline constexpr std::string_view kManagementKey = "Software\\Orv\\Kestrel Management";

// Subkeys of the management key.
inline constexpr std::string_view kManagedTerminals = "Managed Terminals";
inline constexpr std::string_view kManagedGroups = "ManagedGroups";
inline constexpr std::string_view kManagedModels = "Managed Models";
inline constexpr std::string_view kManagedSoftware = "Managed Software";
inline constexpr std::string_view kBackups = "Backups";
// Subkey of a software module key.
inline constexpr std::string_view kFileList = "FileList";

// Full paths below kRoot.
inline constexpr std::string_view kManagedTerminalsPath =
    "Software\\Orv\\Kestrel Management\\Managed Terminals";
inline constexpr std::string_view kManagedGroupsPath =
    "Software\\Orv\\Kestrel Management\\ManagedGroups";
inline constexpr std::string_view kManagedModelsPath =
    "Software\\Orv\\Kestrel Management\\Managed Models";
inline constexpr std::string_view kManagedSoftwarePath =
    "Software\\Orv\\Kestrel Management\\Managed Software";
inline constexpr std::string_view kBackupsPath = "Software\\Orv\\Kestrel Management\\Backups";

// ------------------------------------------------ management key values ----

inline constexpr std::string_view kInstallationDirectory = "InstallationDirectory";
inline constexpr std::string_view kActiveConnection = "ActiveConnection";
// Used when the store names no installation directory (provisioning default).
inline constexpr std::string_view kDefaultInstallationDirectory = "/var/lib/orv/kestrel";

// ----------------------------------------------------- terminal values ----

inline constexpr std::string_view kTerminalName = "Terminal Name";
inline constexpr std::string_view kIpAddr = "IP addr";
inline constexpr std::string_view kSubnetMask = "Subnet Mask";
inline constexpr std::string_view kDomainSuffix = "Domain Suffix";
inline constexpr std::string_view kSerialNumber = "Serial Number";
inline constexpr std::string_view kCustomerReserved = "Customer Reserved";
inline constexpr std::string_view kTerminalComment = "Terminal Comment";
inline constexpr std::string_view kModel = "Model";  // also of model and module keys
inline constexpr std::string_view kOs = "OS";
inline constexpr std::string_view kContactTime = "ContactTime";
inline constexpr std::string_view kSwVersionCd = "SWVersionCD";
inline constexpr std::string_view kPortalGroup = "Portal Group";
inline constexpr std::string_view kConfigurationGroup = "Configuration Group";
inline constexpr std::string_view kPrevSwVersionCode = "PrevSWVersionCode";

// A terminal key is the hardware address as 12 upper-case hex digits.
inline constexpr std::size_t kTerminalKeyDigits = 12;
bool IsTerminalKey(std::string_view name);

// -------------------------------------------------------- group values ----

inline constexpr std::string_view kReferenceTerm = "ReferenceTerm";

// -------------------------------------------------------- model values ----

inline constexpr std::string_view kDisplayName = "DisplayName";
// Type codes of this value and above carry four-number software versions.
inline constexpr std::int32_t kFourNumberVersionTypeCode = 31;

// ---------------------------------------------- software module values ----

inline constexpr std::string_view kSoftwareId = "Software ID";
inline constexpr std::string_view kUpgradePolicy = "Upgrade Policy";
inline constexpr std::string_view kUpgradePriority = "Upgrade Priority";
inline constexpr std::string_view kUseDefUninstall = "UseDefUninstall";
inline constexpr std::string_view kMajorVersion = "Major Version";
inline constexpr std::string_view kMinorVersion = "Minor Version";
inline constexpr std::string_view kMajorBuild = "Major Build";
inline constexpr std::string_view kMinorBuild = "Minor Build";
inline constexpr std::string_view kVersion = "Version";
inline constexpr std::string_view kHelpText = "HelpText";
inline constexpr std::string_view kFileDir = "File Dir";
inline constexpr std::string_view kPortalInstallfileName = "Portal Installfile Name";
inline constexpr std::string_view kInstallfileName = "Installfile Name";
inline constexpr std::string_view kExefileName = "Exefile Name";
inline constexpr std::string_view kRootUrl = "RootURL";
// Defaults of absent module values.
inline constexpr std::int32_t kAbsentNumber = -1;  // policy, priority, UseDefUninstall
inline constexpr std::string_view kVersionUnavailable = "Unavailable";

enum class UpgradePolicy : std::int32_t {
  kUpgradeIfDifferent = 0,
  kUpgradeIfNewer = 1,
  kUpgradeDisabled = 2,
  kRemoveComponent = 3,
};

// ------------------------------------------------------- backup values ----

inline constexpr std::string_view kBackupDate = "Date";
inline constexpr std::string_view kBackupTime = "Time";
inline constexpr std::string_view kBackupMemo = "Memo";

// ---------------------------------------------- names with a fixed meaning ----

inline constexpr std::string_view kUnassigned = "UNASSIGNED";
inline constexpr std::string_view kUnknownModel = "UNKNOWN";
inline constexpr std::string_view kPcModelKey = "PC";

// ------------------------------------------- files below the install dir ----

inline constexpr std::string_view kActivityLogFile = "dock.log";
inline constexpr std::string_view kGroupsDir = "Groups";
// Copies of the group folders, one folder per backup name.
inline constexpr std::string_view kBackupsDir = "Backups";
inline constexpr std::string_view kGroupConfigFile = "Config.dat";
// Filled with the model key and the group name.
inline constexpr std::string_view kGroupConfigUrlPath = "/Groups/%s/%s/Config.dat";

// True for a model key or group name that stays inside its directory: not
// empty, no "/", no NUL, not "." or "..". Checked before any file-system call.
bool IsSafePathComponent(std::string_view name);

// --------------------------------------------------------------- limits ----
//
// Capacities are in bytes with the terminator counted, as the store takes
// them. A name or value that does not fit counts as missing.

inline constexpr std::size_t kMaxNameChars = 31;  // terminal keys, model keys, group names
inline constexpr std::size_t kNameCapacity = kMaxNameChars + 1;  // 32
inline constexpr std::size_t kGroupNameEnumCapacity = 128;       // group keys in group scans
inline constexpr std::size_t kTerminalEnumCapacityLong = 128;    // terminal lookups by id
inline constexpr std::size_t kReferenceTermCapacity = 32;        // "ReferenceTerm"
inline constexpr std::size_t kTableFieldCapacity = 32;           // row fields of the table view
inline constexpr std::size_t kModelValueCapacity = 32;           // "Model" of a terminal (cache)
inline constexpr std::size_t kModelTableValueCapacity = 8;       // "Model" of a model key
inline constexpr std::size_t kTextCapacity = 255;                // every other text value
inline constexpr std::size_t kMaxTextChars = kTextCapacity - 1;  // 254
inline constexpr std::size_t kInstallationDirectoryCapacity = 255;
inline constexpr std::size_t kSoftwareNameCapacity = 255;  // model and module keys, software tree
inline constexpr std::size_t kPolicyMatchCapacity = 16;    // "Software ID"/"Model" in policy lookup
inline constexpr std::size_t kHostNameCapacity = 512;      // "Hostname" and "Domain"

// --------------------------------------------------- model type codes ----

struct ModelEntry {
  std::int32_t type_code;
  std::string_view key;
};
// The models in use. The service itself learns names from `Managed Models`
// at run time; this table serves provisioning and tests.
inline constexpr ModelEntry kModelsInUse[] = {
    {0, "KX-10"}, {1, "KX-20"}, {2, "KX-30"},  {3, "KX-21"}, {6, "KX-40"},   {7, "KX-12"},
    {8, "KX-22"}, {9, "KX-23"}, {10, "KX-41"}, {32, "PC"},   {200, "KX-42"},
};

// ------------------------------------------------ operating-system codes ----

struct OsEntry {
  std::int32_t code;
  std::string_view name;
};
inline constexpr OsEntry kOperatingSystems[] = {
    {0, "OS Unknown"},          {1, "Windows 3x"},         {2, "Windows 95"},
    {3, "Windows 95 OSR2"},     {4, "Windows 98"},         {5, "Windows 98 SE"},
    {6, "Windows ME"},          {7, "Windows NT"},         {8, "Windows 2000"},
    {9, "Windows XP"},          {1000, "Windows CE 2.12"}, {1001, "Windows CE.NET"},
    {1002, "Windows Embed NT"}, {2000, "Linux"},
};
// The name of an OS code, or nullopt when the table has none.
std::optional<std::string_view> OsName(std::int32_t code);

// ------------------------------------------------------- store helpers ----

// Reads a text value with a fixed capacity (terminator counted). The text
// ends at its first NUL; a value that is missing, does not fit, or whose
// text would need more than capacity - 1 bytes counts as missing.
std::optional<std::string> ReadText(const store::Key& key, std::string_view name,
                                    std::size_t capacity);
// Reads a 32-bit number: the first four bytes (little-endian; shorter data is
// padded with zero bytes), whatever the stored type. Missing or too large for
// the capacity: nullopt.
std::optional<std::int32_t> ReadNumber(const store::Key& key, std::string_view name,
                                       std::size_t capacity);
// Writes a string value with its terminating NUL, as the service's own
// writes do.
store::Status WriteText(store::Key& key, std::string_view name, std::string_view text);
store::Status WriteNumber(store::Key& key, std::string_view name, std::int32_t number);

// Opens (creating it when missing) a key of the management database.
store::Status OpenManagement(std::string_view subpath, store::Access access, store::Key* out);
store::Status CreateManagement(std::string_view subpath, store::Access access, store::Key* out);

// ------------------------------------------------------------ algorithms ----

// Type code -> model key, from `Managed Models` (name capacity 32, "Model"
// capacity 8). Entries are added or replaced, never removed, so an instance
// can refresh a table it keeps.
using ModelTable = std::map<std::int32_t, std::string>;
void RefreshModelTable(ModelTable* table);

// Model name of a type code: the key under `Managed Models` whose "Model"
// equals the code, "UNKNOWN" when none does.
std::string ModelName(const ModelTable& table, std::int32_t type_code);
std::string ModelNameOfTypeCode(std::int32_t type_code);  // reads the store

// The distinct group names below `ManagedGroups` (model keys capacity 32,
// group keys capacity 128), compared case-sensitively, in the order first
// seen. Empty when the key cannot be opened.
std::vector<std::string> CollectGroupNames();

// Effective group of a terminal, as a pure rule: "Portal Group" if present,
// else "Configuration Group"; none, an empty name, or one not in `groups`
// gives "UNASSIGNED" with `rewrite` set (the caller then writes
// "Portal Group" = "UNASSIGNED").
struct EffectiveGroup {
  std::string group;
  bool rewrite = false;
};
EffectiveGroup EffectiveGroupOf(const std::optional<std::string>& portal_group,
                                const std::optional<std::string>& configuration_group,
                                std::span<const std::string> groups);
// The same against a terminal key opened with full access: reads both values
// with capacity 255 and, when needed, writes "Portal Group" = "UNASSIGNED".
EffectiveGroup ResolveEffectiveGroup(store::Key& terminal, std::span<const std::string> groups);

}  // namespace orv::core::schema
