#pragma once

// The DOCKremote operations: registry-style access to the management key
// of the store, the console's flat software and terminal lists, and the
// portal-side jobs on group folders. Handle() takes a whole SOAP request and
// gives the whole response; the typed operations below it are what Handle()
// dispatches to.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orv/portal/soap.h"

namespace orv::portal {

// A value as the store keeps it.
struct StoreValue {
  std::uint32_t type = 1;
  std::string data;
};

// The `data` argument of writeValue as stored: text (no xsi:type or
// xsd:string) as a string; xsd:short and xsd:int as a 32-bit number;
// xsd:date, xsd:time and xsd:dateTime as text "YYYY-MM-DD", "HH:MM:SS" and
// "YYYY-MM-DD HH:MM:SS" (fraction and time zone dropped). nullopt and
// *error for anything else.
std::optional<StoreValue> StoreValueFromArg(const SoapArg& arg, std::string* error);

// Elements 1 and 10 of a GetTerminalData row, from the terminal's "Portal
// Group" and "Configuration Group" (nullopt: absent) and the existing group
// names. Element 1 is "Configuration Group" when "Portal Group" is absent
// and it names an existing group, else "UNASSIGNED"; element 10 is "Portal
// Group" when it names an existing group, else empty.
struct TerminalGroupElements {
  std::string own;       // element 1
  std::string assigned;  // element 10
};
TerminalGroupElements GroupElementsOf(const std::optional<std::string>& portal_group,
                                      const std::optional<std::string>& configuration_group,
                                      const std::set<std::string>& groups);
// What the console makes of them, the terminal's effective group: element
// 10 when not empty, else element 1; nullopt when that is "UNASSIGNED".
std::optional<std::string> EffectiveGroupOf(const TerminalGroupElements& elements);

// The group names below ManagedGroups (of every model), case-sensitive.
std::set<std::string> ExistingGroupNames();

// Version text of a software module, as the service's software tree gives it.
std::string ModuleVersionText(std::optional<std::int32_t> type_code,
                              std::optional<std::int32_t> major, std::int32_t minor,
                              std::int32_t major_build, std::int32_t minor_build,
                              std::optional<std::string> version);

struct SoapReply {
  int http_status = 200;
  std::string body;
  std::string operation;  // for the access log; empty when unparsed
  std::string detail;     // why a fault was returned
};

struct DockRemoteOptions {
  std::string console_version;
  // Asked by shellprogram("iisreset"): restart the HTTP service once the
  // reply has gone out. Empty: the command is refused.
  std::function<void()> request_restart;
};

// One write of writeValues.
struct ValueWriteItem {
  std::string key;
  std::string name;
  StoreValue value;
};

class DockRemote {
 public:
  // Items one ReadValues or writeValues call may carry.
  static constexpr std::size_t kMaxBatchItems = 10000;

  explicit DockRemote(DockRemoteOptions options) : options_(std::move(options)) {}

  SoapReply Handle(std::string_view request_body) const;

  // Results of the operations; a set `fault` means a SOAP fault.
  struct Fault {
    bool client = true;  // soap:Client (caller's input) or soap:Server
    std::string message;
  };
  template <typename T>
  struct Result {
    T value{};
    std::optional<Fault> fault;
  };

  [[nodiscard]] std::string GetVersion() const;
  Result<bool> WriteValue(std::uint32_t root, std::string_view key, std::string_view name,
                          const StoreValue& value) const;
  Result<std::string> ReadValue(std::uint32_t root, std::string_view key,
                                std::string_view name) const;
  Result<std::vector<std::string>> ReadAllKeys(std::uint32_t root, std::string_view key) const;
  // ReadValue for each key, in order. A key ReadValue would refuse refuses
  // the whole call (nothing is read).
  Result<std::vector<std::string>> ReadValues(std::uint32_t root,
                                              const std::vector<std::string>& keys,
                                              std::string_view name) const;
  // writeValue for each item, in order, each with its own result. Any item
  // writeValue would refuse refuses the whole call (nothing is written).
  // The writes to one key are one store transaction.
  Result<std::vector<bool>> WriteValues(std::uint32_t root,
                                        const std::vector<ValueWriteItem>& items) const;
  Result<bool> RemoveKey(std::uint32_t root, std::string_view key) const;
  Result<std::vector<std::string>> GetSoftware(std::uint32_t root) const;
  Result<std::vector<std::string>> GetTerminalData(std::uint32_t root) const;
  Result<bool> CheckForConfig(std::string_view group_ref) const;
  Result<bool> ClearGroup(std::string_view group_ref) const;
  Result<bool> WriteGroup(std::string_view group_ref) const;
  Result<bool> BackupGroups(std::string_view backup_name) const;
  Result<bool> RestoreGroups(std::string_view backup_name) const;
  Result<bool> UpdateSwVersionCode() const;
  Result<bool> ShellProgram(std::string_view command) const;

  // "InstallationDirectory" of the management key, or the default.
  static std::filesystem::path InstallationDirectory();

 private:
  DockRemoteOptions options_;
};

}  // namespace orv::portal
