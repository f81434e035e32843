/*
 * Rules and store helpers for the management tree: checks for terminal key names and path
 * components, OS names by code, and text and number values read and written with fixed capacities.
 * It also opens or creates keys below kManagementKey under kRoot. Model names come from a table
 * keyed by each managed model's Model number, and group names are gathered from keys two levels
 * below kManagedGroups. A terminal's effective group is its portal group, else its configuration
 * group, if that name is a known group; otherwise kUnassigned is used and written back as the
 * portal group.
 */
#include "orv/core/schema.h"

#include <algorithm>
#include <utility>

#include "orv/core/value_types.h"

namespace orv::core::schema {

// Exactly kTerminalKeyDigits characters, each 0-9 or upper-case A-F; lower-case hex fails.
bool IsTerminalKey(std::string_view name) {
  return name.size() == kTerminalKeyDigits && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
         });
}

bool IsSafePathComponent(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::string_view> OsName(std::int32_t code) {
  for (const auto& os : kOperatingSystems) {
    if (os.code == code) return os.name;
  }
  return std::nullopt;
}

// Reads at most capacity bytes and cuts the data at its first NUL; what is left must be shorter
// than capacity so a terminator would fit. With capacity 32, a 31-byte text passes, and 32 bytes
// without a NUL fail.
std::optional<std::string> ReadText(const store::Key& key, std::string_view name,
                                    std::size_t capacity) {
  std::uint32_t type = 0;
  std::string data;
  if (capacity == 0 || key.ReadValue(name, capacity, &type, &data) != store::Status::kOk) {
    return std::nullopt;
  }
  const auto nul = data.find('\0');
  if (nul != std::string::npos) data.resize(nul);
  if (data.size() >= capacity) return std::nullopt;  // no room left for the terminator
  return data;
}

std::optional<std::int32_t> ReadNumber(const store::Key& key, std::string_view name,
                                       std::size_t capacity) {
  std::uint32_t type = 0;
  std::string data;
  // Whatever the stored type, the bytes go through DwordOf, and the result is taken as signed.
  if (key.ReadValue(name, capacity, &type, &data) != store::Status::kOk) return std::nullopt;
  return static_cast<std::int32_t>(DwordOf(data));
}

store::Status WriteText(store::Key& key, std::string_view name, std::string_view text) {
  std::string data(text);
  // The stored text includes its terminating NUL, which ReadText strips again.
  data.push_back('\0');
  return key.WriteValue(name, store::kString, data);
}

store::Status WriteNumber(store::Key& key, std::string_view name, std::int32_t number) {
  // Negative numbers are stored as 32-bit two's complement, so -7 becomes 0xFFFFFFF9, which
  // ReadNumber turns back into -7.
  return key.WriteValue(name, store::kDword, DwordData(static_cast<std::uint32_t>(number)));
}

namespace {
// An empty subpath names kManagementKey itself; otherwise one backslash joins the two.
std::string ManagementPath(std::string_view subpath) {
  std::string path(kManagementKey);
  if (!subpath.empty()) {
    path += '\\';
    path += subpath;
  }
  return path;
}
}  // namespace

store::Status OpenManagement(std::string_view subpath, store::Access access, store::Key* out) {
  return store::Open(kRoot, ManagementPath(subpath), access, out);
}

store::Status CreateManagement(std::string_view subpath, store::Access access, store::Key* out) {
  return store::Create(kRoot, ManagementPath(subpath), access, out);
}

// Adds entries without clearing the table; a model key whose Model number cannot be read is
// skipped, and a code seen twice keeps the name from the later key.
void RefreshModelTable(ModelTable* table) {
  store::Key models;
  if (OpenManagement(kManagedModels, store::Access::kRead, &models) != store::Status::kOk) return;
  // A name too long for the capacity ends the listing.
  models.ForEachSubkey(
      store::Access::kRead,
      [&](const std::string& name, store::Key& model) {
        if (auto code = ReadNumber(model, kModel, kModelTableValueCapacity)) (*table)[*code] = name;
      },
      kNameCapacity, store::Oversize::kStop);
}

std::string ModelName(const ModelTable& table, std::int32_t type_code) {
  const auto it = table.find(type_code);
  return it == table.end() ? std::string(kUnknownModel) : it->second;
}

std::string ModelNameOfTypeCode(std::int32_t type_code) {
  ModelTable table;
  RefreshModelTable(&table);
  return ModelName(table, type_code);
}

// Groups are the subkeys of each model key below kManagedGroups; each name is kept once, at the
// place where it was first met.
std::vector<std::string> CollectGroupNames() {
  std::vector<std::string> names;
  store::Key groups;
  if (OpenManagement(kManagedGroups, store::Access::kRead, &groups) != store::Status::kOk) {
    return names;
  }
  // Here too a name too long for the capacity ends the listing.
  groups.ForEachSubkey(
      store::Access::kRead,
      [&](const std::string&, store::Key& model) {
        for (auto& group :
             model.SubkeyNames(nullptr, kGroupNameEnumCapacity, store::Oversize::kStop)) {
          if (std::find(names.begin(), names.end(), group) == names.end()) {
            names.push_back(std::move(group));
          }
        }
      },
      kNameCapacity, store::Oversize::kStop);
  return names;
}

EffectiveGroup EffectiveGroupOf(const std::optional<std::string>& portal_group,
                                const std::optional<std::string>& configuration_group,
                                std::span<const std::string> groups) {
  // A present portal group, even an empty one, hides the configuration group.
  const std::optional<std::string>& named = portal_group ? portal_group : configuration_group;
  // The name must match a known group exactly, case included.
  if (named && !named->empty() && std::find(groups.begin(), groups.end(), *named) != groups.end()) {
    return {*named, false};
  }
  return {std::string(kUnassigned), true};
}

EffectiveGroup ResolveEffectiveGroup(store::Key& terminal, std::span<const std::string> groups) {
  auto result = EffectiveGroupOf(ReadText(terminal, kPortalGroup, kTextCapacity),
                                 ReadText(terminal, kConfigurationGroup, kTextCapacity), groups);
  // Only a rejected name causes a write, so a terminal resolved through its configuration group is
  // left without a portal group.
  if (result.rewrite) WriteText(terminal, kPortalGroup, kUnassigned);
  return result;
}

}  // namespace orv::core::schema
