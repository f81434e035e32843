/*
 * Reads the software tree from `Managed Models` and `Managed Software` and renders it as XML.
 * ReadSoftwareTree lists the models that match a filter, then reads every module once, grouped by
 * type code, and attaches each model's list. The Append functions nest module, model and
 * managed-software elements, each extending its parent's id with a suffix. The view functions wrap
 * these in an orvSERVER element named by ServerName. SetDockPolicy parses the model code and
 * software id back out of such an id and writes "Upgrade Policy" into the first module that
 * matches both.
 */
#include "orv/service/views/software.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "atol.h"
#include "orv/core/schema.h"
#include "orv/service/diag.h"
#include "orv/store/store.h"
#include "value_bag.h"
#include "xml_text.h"

namespace orv::service::views {

namespace schema = orv::core::schema;

namespace {

// Opened under the local-machine root by ServerName, ahead of the operating system's names.
constexpr std::string_view kTcpipParameters =
    "System\\CurrentControlSet\\Services\\tcpip\\Parameters";

// An absent or unreadable text becomes "".
std::string TextOf(const ValueBag& values, std::string_view name) {
  return std::string(values.Text(name, schema::kSoftwareNameCapacity).value_or(""));
}

std::int32_t NumberOr(const ValueBag& values, std::string_view name, std::int32_t fallback) {
  return values.Number(name, schema::kSoftwareNameCapacity).value_or(fallback);
}

// Sums the on-disk sizes of the files named by the value names under the module's file-list
// subkey, each looked up in "FileDir". It returns 0 when either is missing, and files whose size
// cannot be read add nothing.
std::int64_t ModuleSize(const store::Key& module, const ValueBag& values) {
  const auto dir = values.Text(schema::kFileDir, schema::kSoftwareNameCapacity);
  if (!dir) return 0;
  store::Key file_list;
  if (module.Open(schema::kFileList, store::Access::kRead, &file_list) != store::Status::kOk) {
    return 0;
  }
  std::int64_t size = 0;
  std::string path;
  const ValueBag files = ValueBag::Read(file_list);
  for (const StoredValue& file : files.values()) {
    // Reuses one buffer per file; dir "/opt/m" and value "a.bin" give "/opt/m/a.bin".
    path.assign(*dir);
    path += '/';
    path += file.name;
    std::error_code ec;
    const auto length = std::filesystem::file_size(path, ec);
    if (!ec) size += static_cast<std::int64_t>(length);
  }
  return size;
}

SoftwareModule ReadModule(const store::Key& module, std::string_view key_name,
                          const ValueBag& values, std::int32_t type_code) {
  SoftwareModule m;
  m.display_name = DisplayNameOf(key_name);
  m.type_code = type_code;
  m.size = ModuleSize(module, values);
  // Version comes from the numeric parts when "Major Version" exists, with missing parts as 0;
  // otherwise from the "Version" text; otherwise from kVersionUnavailable.
  if (auto major = values.Number(schema::kMajorVersion, schema::kSoftwareNameCapacity)) {
    m.version = FormatVersion(type_code, *major, NumberOr(values, schema::kMinorVersion, 0),
                              NumberOr(values, schema::kMajorBuild, 0),
                              NumberOr(values, schema::kMinorBuild, 0));
  } else if (auto version = values.Text(schema::kVersion, schema::kSoftwareNameCapacity)) {
    m.version = *version;
  } else {
    m.version = schema::kVersionUnavailable;
  }
  m.policy = NumberOr(values, schema::kUpgradePolicy, schema::kAbsentNumber);
  m.priority = NumberOr(values, schema::kUpgradePriority, schema::kAbsentNumber);
  m.def_uninstall = NumberOr(values, schema::kUseDefUninstall, schema::kAbsentNumber);
  m.software_id = NumberOr(values, schema::kSoftwareId, kMissingSoftwareId);
  m.help = TextOf(values, schema::kHelpText);
  m.file_dir = TextOf(values, schema::kFileDir);
  // The portal install file name, when present, takes the place of the plain install file name.
  if (auto portal = values.Text(schema::kPortalInstallfileName, schema::kSoftwareNameCapacity)) {
    m.install_file = *portal;
  } else {
    m.install_file = TextOf(values, schema::kInstallfileName);
  }
  m.exe_file = TextOf(values, schema::kExefileName);
  m.root_url = TextOf(values, schema::kRootUrl);
  return m;
}

// Every module of `Managed Software`, by the type code it is for, in
// enumeration order. Read once per tree rather than once per model.
std::map<std::int32_t, std::vector<SoftwareModule>> ReadModules(const store::Key& software) {
  std::map<std::int32_t, std::vector<SoftwareModule>> by_code;
  software.ForEachSubkey(
      store::Access::kRead,
      [&](const std::string& name, store::Key& module) {
        const ValueBag values = ValueBag::Read(module);
        const auto code = values.Number(schema::kModel, schema::kSoftwareNameCapacity);
        // Modules without a readable "Model" are left out of every model.
        if (code) by_code[*code].push_back(ReadModule(module, name, values, *code));
      },
      schema::kSoftwareNameCapacity);
  return by_code;
}

void AppendNumberAttr(std::string& out, std::string_view name, std::int64_t number) {
  out += name;
  out += "=\"";
  out += fmt::format("{}", number);
  out += '"';
}

void AppendTextAttr(std::string& out, std::string_view name, std::string_view text) {
  out += name;
  out += "=\"";
  AppendXmlAttr(out, text);
  out += '"';
}

}  // namespace

std::string FormatVersion(std::int32_t type_code, std::int32_t major, std::int32_t minor,
                          std::int32_t major_build, std::int32_t minor_build) {
  if (static_cast<std::uint32_t>(type_code) >=
      static_cast<std::uint32_t>(schema::kFourNumberVersionTypeCode)) {
    return fmt::format("{}.{}.{}.{}", major, minor, major_build, minor_build);
  }
  return fmt::format("v{}.{} b{}.{}", major, minor, major_build, minor_build);
}

std::string_view DisplayNameOf(std::string_view module_key) {
  // Only the first blank splits: "a b c" gives "b c", and a name without a blank is returned
  // whole.
  const auto blank = module_key.find(' ');
  return blank == std::string_view::npos ? module_key : module_key.substr(blank + 1);
}

SoftwareTree ReadSoftwareTree(std::int32_t filter) {
  SoftwareTree tree;
  store::Key software;
  store::Key models;
  // Both keys must open; if either is missing, the tree is empty even when the other exists.
  if (schema::OpenManagement(schema::kManagedSoftware, store::Access::kRead, &software) !=
          store::Status::kOk ||
      schema::OpenManagement(schema::kManagedModels, store::Access::kRead, &models) !=
          store::Status::kOk) {
    return tree;
  }
  models.ForEachSubkey(
      store::Access::kRead,
      [&](const std::string& name, store::Key& model) {
        const auto code = schema::ReadNumber(model, schema::kModel, schema::kSoftwareNameCapacity);
        // Models without a readable "Model" are skipped, as are those whose code differs from a
        // filter other than kAllModels.
        if (!code || (filter != kAllModels && *code != filter)) return;
        tree.push_back(SoftwareModel{name, *code, {}});
      },
      schema::kSoftwareNameCapacity);
  // `Managed Software` is not walked when no model matched.
  if (tree.empty()) return tree;
  auto modules = ReadModules(software);
  for (SoftwareModel& model : tree) {
    const auto it = modules.find(model.type_code);
    // Each model gets its own copy, so two models with the same type code both list every module
    // for that code.
    if (it != modules.end()) model.modules = it->second;
  }
  return tree;
}

void AppendModule(std::string& out, std::string_view prefix, const SoftwareModule& module) {
  out += "<orvMODULE id=\"";
  AppendXmlAttr(out, prefix);
  // The id is "<prefix>_Sw<id>", followed by a tab; a module without "Software ID" gets "_Sw-1".
  out += fmt::format("_Sw{}\"\t", module.software_id);
  AppendNumberAttr(out, "model", module.type_code);
  out += ' ';
  AppendTextAttr(out, "name", module.display_name);
  out += ' ';
  AppendNumberAttr(out, "size", module.size);
  out += ' ';
  AppendTextAttr(out, "version", module.version);
  out += '\t';
  AppendNumberAttr(out, "policy", module.policy);
  out += ' ';
  AppendNumberAttr(out, "priority", module.priority);
  out += ' ';
  AppendNumberAttr(out, "defIns", module.def_uninstall);
  out += ' ';
  AppendTextAttr(out, "filedir", module.file_dir);
  out += ' ';
  AppendTextAttr(out, "insfile", module.install_file);
  out += ' ';
  AppendTextAttr(out, "exefile", module.exe_file);
  out += ' ';
  AppendTextAttr(out, "rootURL", module.root_url);
  out += ' ';
  AppendTextAttr(out, "help", module.help);
  out += " >\n</orvMODULE>\n";
}

void AppendModel(std::string& out, std::string_view prefix, const SoftwareModel& model) {
  // With prefix "orvSvr1_MS" and code 10, this gives "orvSvr1_MS_MOD10", and its modules become
  // "orvSvr1_MS_MOD10_Sw<id>", the form SetDockPolicy parses.
  const std::string id = fmt::format("{}_MOD{}", prefix, model.type_code);
  out += "<orvMODEL id=\"";
  AppendXmlAttr(out, id);
  out += "\" ";
  AppendTextAttr(out, "name", model.key);
  out += " >\n";
  for (const SoftwareModule& module : model.modules) {
    AppendModule(out, id, module);
    out += '\n';
  }
  out += "</orvMODEL>\n\n";
}

void AppendManagedSoftware(std::string& out, std::string_view prefix, const SoftwareTree& tree) {
  const std::string id = fmt::format("{}_MS", prefix);
  out += "<orvManagedSoftware id=\"";
  AppendXmlAttr(out, id);
  out += "\" >\n";
  for (const SoftwareModel& model : tree) {
    AppendModel(out, id, model);
    out += '\n';
  }
  out += "</orvManagedSoftware>\n\n";
}

std::string ServerName() {
  store::Key params;
  // "Hostname" in the store wins, and "Domain" is appended only when it is also readable.
  if (store::Open(store::Root::kLocalMachine, kTcpipParameters, store::Access::kRead, &params) ==
      store::Status::kOk) {
    if (auto host = schema::ReadText(params, "Hostname", schema::kHostNameCapacity)) {
      std::string name = *host;
      if (auto domain = schema::ReadText(params, "Domain", schema::kHostNameCapacity)) {
        name += '.';
        name += *domain;
      }
      return name;
    }
  }
  char host[256] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated even if it is cut
  // short.
  if (gethostname(host, sizeof host - 1) != 0) return {};
  std::string name = host;
  // The domain is added only when the host name has no dot and the domain is non-empty and not
  // "(none)".
  if (name.find('.') == std::string::npos) {
    char domain[256] = {};
    if (getdomainname(domain, sizeof domain - 1) == 0 && domain[0] != '\0' &&
        std::string_view(domain) != "(none)") {
      name += '.';
      name += domain;
    }
  }
  return name;
}

std::string ServerElement() {
  std::string out = "<orvSERVER id=\"";
  out += kServerId;
  out += "\" name=\"";
  AppendXmlAttr(out, ServerName());
  out += "\">\n";
  return out;
}

std::string ManagedModelsXml() {
  std::string out = ServerElement();
  out += fmt::format("<orvManagedSoftware id=\"{}_MS\" >\n", kServerId);
  store::Key models;
  if (schema::OpenManagement(schema::kManagedModels, store::Access::kRead, &models) ==
      store::Status::kOk) {
    models.ForEachSubkey(
        store::Access::kRead,
        [&](const std::string& name, store::Key& model) {
          // A model without a readable "Model" shows -1 in its id, and a missing display name
          // gives an empty "dname".
          const auto code =
              schema::ReadNumber(model, schema::kModel, schema::kModelTableValueCapacity)
                  .value_or(-1);
          const auto display =
              schema::ReadText(model, schema::kDisplayName, schema::kTextCapacity).value_or("");
          out += fmt::format("<orvMODEL id=\"{}_MS_MOD{}\" ", kServerId, code);
          AppendTextAttr(out, "name", name);
          out += ' ';
          AppendTextAttr(out, "dname", display);
          // This view lists models only, with no module elements.
          out += "  ></orvMODEL>\n";
        },
        schema::kSoftwareNameCapacity);
  }
  out += "</orvManagedSoftware></orvSERVER>";
  return out;
}

std::string DockXml() {
  std::string out = ServerElement();
  AppendManagedSoftware(out, kServerId, ReadSoftwareTree(kAllModels));
  out += "</orvSERVER>";
  return out;
}

std::string DockXmlByModel(std::int32_t mod) {
  std::string out = ServerElement();
  AppendManagedSoftware(out, kServerId, ReadSoftwareTree(mod));
  // Unlike DockXml, this output ends with a line feed.
  out += "</orvSERVER>\n";
  return out;
}

namespace {

// The number after `tag` up to the next "_" (or the end), or nullopt when
// the tag is absent.
std::optional<std::int32_t> NumberAfter(std::string_view id, std::string_view tag) {
  // Uses the first occurrence of the tag. For "orvSvr1_MS_MOD10_Sw5", "_MOD" leaves "10_Sw5",
  // which is cut at "_" to 10. A tag followed by no digits gives 0, not nullopt.
  const auto at = id.find(tag);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = id.substr(at + tag.size());
  rest = rest.substr(0, rest.find('_'));
  return Atol32(rest);
}

}  // namespace

PolicyResult SetDockPolicy(std::string_view module_id, std::int32_t policy) {
  const std::string id(module_id);
  LogLine("ORVSetDOCKPolicy(%s, %d)", id.c_str(), policy);
  const auto code = NumberAfter(module_id, "_MOD");
  if (!code) return PolicyResult::kNoModelTag;
  const auto software_id = NumberAfter(module_id, "_Sw");
  if (!software_id) return PolicyResult::kNoSoftwareTag;
  LogLine("The passed in SoftwareID is %d", *software_id);

  store::Key software;
  if (schema::OpenManagement(schema::kManagedSoftware, store::Access::kFull, &software) !=
      store::Status::kOk) {
    return PolicyResult::kNoStore;
  }
  std::string name;
  // The first module that matches both numbers is written and the walk stops, so later duplicates
  // are left unchanged. Modules that cannot be opened are skipped.
  for (store::SubkeyWalk walk(software, schema::kSoftwareNameCapacity); walk.Next(&name);) {
    store::Key module;
    if (software.Open(name, store::Access::kFull, &module) != store::Status::kOk) continue;
    // An absent number compares unequal, so a module missing "Software ID" or "Model" never
    // matches.
    if (schema::ReadNumber(module, schema::kSoftwareId, schema::kPolicyMatchCapacity) !=
            software_id ||
        schema::ReadNumber(module, schema::kModel, schema::kPolicyMatchCapacity) != code) {
      continue;
    }
    if (schema::WriteNumber(module, schema::kUpgradePolicy, policy) != store::Status::kOk) {
      return PolicyResult::kWriteFailed;
    }
    LogLine("Set %d Model's %s software module to %d", *code, name.c_str(), policy);
    return PolicyResult::kWritten;
  }
  return PolicyResult::kNoModule;
}

std::string_view PolicyResultText(PolicyResult result) {
  switch (result) {
    case PolicyResult::kWritten:
      return "written";
    case PolicyResult::kNoModelTag:
      return "the module id has no \"_MOD\"";
    case PolicyResult::kNoSoftwareTag:
      return "the module id has no \"_Sw\"";
    case PolicyResult::kNoStore:
      return "Managed Software cannot be opened";
    case PolicyResult::kNoModule:
      return "no module has that model and software id";
    case PolicyResult::kWriteFailed:
      return "the policy could not be written";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

}  // namespace orv::service::views
