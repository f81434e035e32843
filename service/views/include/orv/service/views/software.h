#pragma once

// The software tree (models under `Managed Models`, their modules under
// `Managed Software`), its XML forms, the model and software views and the
// upgrade-policy write.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::service::views {

inline constexpr std::int32_t kAllModels = -1;
// Software id written into the id of a module without a "Software ID".
inline constexpr std::int32_t kMissingSoftwareId = -1;

struct SoftwareModule {
  std::string display_name;  // key name after its first blank
  std::int32_t type_code = 0;
  std::int64_t size = 0;
  std::string version;
  std::int32_t policy = -1;
  std::int32_t priority = -1;
  std::int32_t def_uninstall = -1;
  std::int32_t software_id = kMissingSoftwareId;
  std::string help;
  std::string file_dir;
  std::string install_file;
  std::string exe_file;
  std::string root_url;
};

struct SoftwareModel {
  std::string key;  // name under `Managed Models`
  std::int32_t type_code = 0;
  std::vector<SoftwareModule> modules;
};

using SoftwareTree = std::vector<SoftwareModel>;

// Reads the tree for one type code, or for all with kAllModels. Empty when
// `Managed Software` or `Managed Models` cannot be opened.
SoftwareTree ReadSoftwareTree(std::int32_t filter);

// "v%d.%d b%d.%d", or "%d.%d.%d.%d" for type codes that, taken as unsigned,
// are 31 or more.
std::string FormatVersion(std::int32_t type_code, std::int32_t major, std::int32_t minor,
                          std::int32_t major_build, std::int32_t minor_build);
// The key name after its first blank; the whole name when it has none.
std::string_view DisplayNameOf(std::string_view module_key);

// The tree formats, each built from a prefix (ids "<prefix>_MS",
// "<prefix>_MOD<code>", "<prefix>_Sw<id>").
void AppendModule(std::string& out, std::string_view prefix, const SoftwareModule& module);
void AppendModel(std::string& out, std::string_view prefix, const SoftwareModel& model);
void AppendManagedSoftware(std::string& out, std::string_view prefix, const SoftwareTree& tree);

inline constexpr std::string_view kServerId = "orvSvr1";
// The machine's name: "Hostname" (and "." + "Domain") of the tcpip
// parameters key in the store when present, else the operating system's
// host name and domain name.
std::string ServerName();
// "<orvSERVER id="orvSvr1" name="...">" and a line feed.
std::string ServerElement();

std::string ManagedModelsXml();                // ORVGetManagedModels
std::string DockXml();                         // ORVGetDOCKXml
std::string DockXmlByModel(std::int32_t mod);  // ORVGetDockXmlByModel

enum class PolicyResult {
  kWritten,
  kNoModelTag,     // no "_MOD" in the id
  kNoSoftwareTag,  // no "_Sw" in the id
  kNoStore,        // `Managed Software` cannot be opened
  kNoModule,       // no module with that type code and software id
  kWriteFailed,
};
// ORVSetDOCKPolicy: writes "Upgrade Policy" of the module the id names.
PolicyResult SetDockPolicy(std::string_view module_id, std::int32_t policy);
std::string_view PolicyResultText(PolicyResult result);

}  // namespace orv::service::views
