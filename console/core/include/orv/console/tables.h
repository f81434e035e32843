#pragma once

// The console's in-memory copy of the management data. Every view and
// command works on these tables; only a save writes them back. An "empty"
// table is one element whose fields are all empty, never zero elements.

#include <string>
#include <vector>

namespace orv::console {

struct ModelInfo {
  std::string Name;      // key under "Managed Models"
  std::string TypeCode;  // that key's "Model" value, as text
  friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

struct TerminalInfo {
  std::string MACAddress;
  std::string Name;
  std::string Model;
  std::string Group;
  std::string IPAddress;
  std::string SubnetMask;
  std::string OS;
  std::string ContactTime;
  std::string SWVersionCode;
  bool IsReference = false;
  std::string PrevSWVersionCode;
  friend bool operator==(const TerminalInfo&, const TerminalInfo&) = default;
};

struct SoftwareInfo {
  std::string Name;
  std::string Version;
  std::string Model;
  std::string Size;    // formatted with thousands separators
  std::string Policy;  // "0".."3"
  friend bool operator==(const SoftwareInfo&, const SoftwareInfo&) = default;
};

struct BackupInfo {
  std::string Name;
  std::string Date;
  std::string Time;
  std::string Memo;
  friend bool operator==(const BackupInfo&, const BackupInfo&) = default;
};

struct ConfiguredGroup {
  std::string Group;
  std::string Model;
  friend bool operator==(const ConfiguredGroup&, const ConfiguredGroup&) = default;
};

struct PortalData {
  std::vector<ModelInfo> Models{1};
  std::vector<TerminalInfo> Terminals{1};
  std::vector<std::string> Groups{1};
  std::vector<SoftwareInfo> SoftwareModules{1};
  std::vector<BackupInfo> BackupEntries{1};
  std::vector<ConfiguredGroup> ConfiguredGroups{1};  // [0] is always the empty pair

  // Which loaders' portal calls failed since the last complete load. A save
  // to the live configuration is refused while any is set, so that a table
  // that could not be read is never written back over the store.
  std::vector<std::string> incomplete;
  [[nodiscard]] bool complete() const { return incomplete.empty(); }
};

// Every table but BackupEntries becomes one empty element.
void ClearPortalData(PortalData* data);

}  // namespace orv::console
