/*
 * Implements GroupInterface over the configuration store and the group folders: each group has a
 * key below the managed-groups path at <model>\<group>, holding a ReferenceTerm text, and a
 * matching directory Groups/<model>/<group>. Most operations check the group name and each model
 * key first, and take a copy of the model table under mutex_. They then work on the store and the
 * folders without holding the lock. ScanReferencesLocked rebuilds the cached references_,
 * groups_with_reference_ and any_reference_ from the store, and every lookup reruns it, so the
 * cache never outlives one call. Terminal keys below Managed Terminals are read by GetEnvironment
 * and written by SetManagedModel.
 */
#include "orv/service/groups/group_interface.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "group_dirs.h"
#include "orv/service/diag.h"
#include "orv/service/groups/group_rules.h"

namespace orv::service::groups {
namespace {

using store::Access;
using store::Status;

// Enumerates the subkeys of `key` that fit `capacity`; names that do not
// fit are not seen.
template <typename Fn>
void ForEachSubkey(const store::Key& key, std::size_t capacity, Fn&& fn) {
  std::string name;
  // The walk goes on after a name that does not fit, so later names are still passed to fn; the
  // tests show a 40-character group skipped while the one enumerated after it is seen.
  for (store::SubkeyWalk walk(key, capacity); walk.Next(&name);) fn(name);
}

enum class Reference { kValue, kUnreadable, kError };

// "ReferenceTerm" of a group key. Missing or too long counts as unreadable
// (and is reset by the scan); a store failure is left alone.
Reference ReadReference(const store::Key& group, std::string* value) {
  std::uint32_t type = 0;
  std::string data;
  const Status status = group.ReadValue(core::schema::kReferenceTerm,
                                        core::schema::kReferenceTermCapacity, &type, &data);
  // kMoreData means the stored value is larger than the capacity, so it is treated like a missing
  // value and the scan rewrites it as empty.
  if (status == Status::kNotFound || status == Status::kMoreData) return Reference::kUnreadable;
  if (status != Status::kOk) return Reference::kError;
  // Values written by WriteText carry a trailing NUL, and SetReferenceTerminal's do not; cutting
  // at the first NUL makes both read the same, so "ABC\0" gives "ABC".
  const auto nul = data.find('\0');
  if (nul != std::string::npos) data.resize(nul);
  // A value filling the whole capacity has no room left for a terminator and counts as unreadable;
  // the tests show 31 characters kept and 32 reset.
  if (data.size() >= core::schema::kReferenceTermCapacity) return Reference::kUnreadable;
  *value = std::move(data);
  return Reference::kValue;
}

// The group folders below the installation directory; nullopt when the
// store names none or the directory is refused.
std::optional<GroupFolders> OpenGroupFolders() {
  // Failing to open the management key or read the installation text returns nullopt, so callers
  // silently skip all folder work.
  store::Key management;
  if (core::schema::OpenManagement("", Access::kRead, &management) != Status::kOk)
    return std::nullopt;
  const auto installation = core::schema::ReadText(management, core::schema::kInstallationDirectory,
                                                   core::schema::kInstallationDirectoryCapacity);
  if (!installation) return std::nullopt;
  return GroupFolders::Open(*installation);
}

// Builds, for model "KX-41" and group "Sales", the managed-groups path followed by \KX-41\Sales;
// both parts must already have passed CheckModelKey and CheckGroupName, or a backslash in them
// would reach other keys.
std::string GroupKeyPath(std::string_view model_key, std::string_view group) {
  std::string path(core::schema::kManagedGroupsPath);
  path.push_back('\\');
  path.append(model_key);
  path.push_back('\\');
  path.append(group);
  return path;
}

bool CheckGroupName(std::string_view grp) {
  if (IsSafeGroupName(grp)) return true;
  // %.*s is needed because a string_view need not be NUL-terminated.
  LogLine("Refusing group name \"%.*s\": it does not name one group", static_cast<int>(grp.size()),
          grp.data());
  return false;
}

bool CheckModelKey(std::string_view model_key) {
  if (IsSafeModelKey(model_key)) return true;
  LogLine("Refusing model key \"%.*s\": it does not name one directory",
          static_cast<int>(model_key.size()), model_key.data());
  return false;
}

}  // namespace

void GroupInterface::ScanReferences() {
  // Locks and delegates; callers that already hold mutex_ call ScanReferencesLocked directly,
  // since taking mutex_ twice on one thread would block.
  const std::lock_guard lock(mutex_);
  ScanReferencesLocked();
}

void GroupInterface::ScanReferencesLocked() {
  // Everything is cleared before the store is opened, so a failed open leaves an empty cache and
  // CheckForReferenceTerminal then answers empty.
  references_.clear();
  groups_with_reference_.clear();
  any_reference_ = false;
  store::Key groups;
  if (core::schema::CreateManagement(core::schema::kManagedGroups, Access::kFull, &groups) !=
      Status::kOk) {
    return;
  }
  ForEachSubkey(groups, core::schema::kNameCapacity, [&](const std::string& model_key) {
    store::Key model;
    if (groups.Open(model_key, Access::kFull, &model) != Status::kOk) return;
    ForEachSubkey(model, core::schema::kNameCapacity, [&](const std::string& group_name) {
      store::Key group;
      if (model.Open(group_name, Access::kFull, &group) != Status::kOk) return;
      std::string reference;
      switch (ReadReference(group, &reference)) {
        case Reference::kUnreadable:
          // Missing or oversized references are repaired to empty in place; a store error (kError)
          // is left alone, so a transient failure never erases a value.
          core::schema::WriteText(group, core::schema::kReferenceTerm, "");
          return;
        case Reference::kError:
          return;
        case Reference::kValue:
          break;
      }
      if (reference.empty()) return;
      any_reference_ = true;
      // Only the group name is recorded, not its model, so a name can appear once per model: the
      // tests expect {"Lab", "Lab", "Sales"}. GetEnvironment compares against these names alone.
      groups_with_reference_.push_back(group_name);
      // Details for one reference are appended in enumeration order, so a terminal referenced by
      // several groups gets all their ConfigDetail elements concatenated.
      references_[reference] += ConfigDetail(model_key, group_name);
    });
  });
}

// The model type is not used: the same id gives the same answer for 10, 0 or -7. The lookup is
// exact and case-sensitive, unlike ResetReferenceTerminal.
std::string GroupInterface::CheckForReferenceTerminal(std::int32_t /*mt*/, std::string_view id) {
  const std::lock_guard lock(mutex_);
  // The scan runs on every call, so references written or reset since the last call are seen.
  ScanReferencesLocked();
  if (!any_reference_) return {};
  const auto it = references_.find(id);
  return it == references_.end() ? std::string() : it->second;
}

bool GroupInterface::ResetReferenceTerminal(std::string_view id) {
  // Only an empty id gives false; any other id returns true, even when the managed-groups key
  // cannot be opened or nothing matched.
  if (id.empty()) return false;
  store::Key groups;
  if (core::schema::CreateManagement(core::schema::kManagedGroups, Access::kFull, &groups) ==
      Status::kOk) {
    const std::string given(id);
    ForEachSubkey(groups, core::schema::kNameCapacity, [&](const std::string& model_key) {
      store::Key model;
      if (groups.Open(model_key, Access::kFull, &model) != Status::kOk) return;
      ForEachSubkey(model, core::schema::kNameCapacity, [&](const std::string& group_name) {
        store::Key group;
        if (model.Open(group_name, Access::kFull, &group) != Status::kOk) {
          LogLine("Failed to open %s", group_name.c_str());
          return;
        }
        std::string reference;
        // Unreadable, failed and empty references are skipped here without the repair the scan
        // performs.
        if (ReadReference(group, &reference) != Reference::kValue || reference.empty()) return;
        LogLine("Comparing reg %s with given %s", reference.c_str(), given.c_str());
        // The comparison ignores case, so "0080641a2b3c" clears a reference stored as
        // "0080641A2B3C". Groups whose names exceed the enumeration capacity are never visited and
        // keep their reference.
        if (EqualsIgnoreCase(reference, given)) {
          LogLine("Found them to be equal");
          core::schema::WriteText(group, core::schema::kReferenceTerm, "");
        }
      });
    });
  }
  return true;
}

void GroupInterface::SetReferenceTerminal(std::string_view grp, std::int32_t mt,
                                          std::string_view id) {
  // The name is checked before anything is locked or created, so a refused name leaves both the
  // store and the tree untouched.
  if (!CheckGroupName(grp)) return;
  std::string model_key;
  {
    const std::lock_guard lock(mutex_);
    ScanReferencesLocked();
    core::schema::RefreshModelTable(&models_);
    const auto it = models_.find(mt);
    // An unknown type code stops here, before any key or folder exists; the tests use code 77.
    if (it == models_.end()) {
      LogLine("Failed to find map from model type %d to model", mt);
      return;
    }
    model_key = it->second;
  }
  if (!CheckModelKey(model_key)) return;
  const std::string path = GroupKeyPath(model_key, grp);
  LogLine("looking to create key %s", path.c_str());
  store::Key group;
  if (store::Create(core::schema::kRoot, path, Access::kFull, &group) != Status::kOk) {
    LogLine("Failed to open key %s", path.c_str());
    return;
  }
  // WriteValue stores the id's bytes without the NUL that WriteText adds; ReadReference handles
  // both forms.
  group.WriteValue(core::schema::kReferenceTerm, store::kString, id);  // without terminator

  // The key is already written at this point; when the folders cannot be opened or the
  // installation directory is refused, the reference stays in the store without a directory.
  const auto folders = OpenGroupFolders();
  if (!folders) return;
  // An existing group directory is emptied of its files, and a missing one is created, so the
  // group starts with no files either way.
  if (folders->IsDirectory(model_key, grp)) {
    folders->ClearDirectory(model_key, grp);
  } else {
    folders->MakeDirectory(model_key, grp);
  }
}

std::string GroupInterface::GetEnvironment(std::string_view id) {
  std::vector<std::string> with_reference;
  core::schema::ModelTable models;
  {
    const std::lock_guard lock(mutex_);
    ScanReferencesLocked();
    core::schema::RefreshModelTable(&models_);
    // Copies are taken under the lock so the terminal lookup below runs without holding mutex_.
    with_reference = groups_with_reference_;
    models = models_;
  }
  const std::vector<std::string> group_names = core::schema::CollectGroupNames();

  store::Key terminals;
  if (core::schema::CreateManagement(core::schema::kManagedTerminals, Access::kFull, &terminals) !=
      Status::kOk) {
    return {};
  }
  std::optional<std::string> found;
  // Terminal keys are matched ignoring case and the first match wins. An empty id matches no name,
  // so it returns empty.
  ForEachSubkey(terminals, core::schema::kTerminalEnumCapacityLong, [&](const std::string& name) {
    if (!found && EqualsIgnoreCase(name, id)) found = name;
  });
  if (!found) return {};
  store::Key terminal;
  if (terminals.Open(*found, Access::kFull, &terminal) != Status::kOk) return {};

  const auto portal =
      core::schema::ReadText(terminal, core::schema::kPortalGroup, core::schema::kTextCapacity);
  const auto configuration = core::schema::ReadText(terminal, core::schema::kConfigurationGroup,
                                                    core::schema::kTextCapacity);
  // The portal group takes precedence over the configuration group when present. If the named
  // group carries a reference in any model, the terminal gets no update detail.
  const auto& named = portal ? portal : configuration;
  if (named &&
      std::find(with_reference.begin(), with_reference.end(), *named) != with_reference.end()) {
    return {};
  }
  const core::schema::EffectiveGroup group =
      core::schema::EffectiveGroupOf(portal, configuration, group_names);
  // When EffectiveGroupOf asks for a rewrite, the portal group becomes kUnassigned; the tests show
  // a terminal naming the deleted group "Gone" rewritten to UNASSIGNED.
  if (group.rewrite)
    core::schema::WriteText(terminal, core::schema::kPortalGroup, core::schema::kUnassigned);

  const auto type_code =
      core::schema::ReadNumber(terminal, core::schema::kModel, core::schema::kTextCapacity);
  const std::string model_key = type_code ? core::schema::ModelName(models, *type_code)
                                          : std::string(core::schema::kUnknownModel);
  // A missing model number falls back to kUnknownModel; an unknown model or an unassigned group
  // yields an empty string.
  if (model_key == core::schema::kUnknownModel || group.group == core::schema::kUnassigned)
    return {};
  return UpdateDetail(model_key, group.group);
}

core::schema::ModelTable GroupInterface::RefreshedModels() {
  // Returns a copy so that the folder and key loops of CreateGroup and Delete run unlocked.
  const std::lock_guard lock(mutex_);
  core::schema::RefreshModelTable(&models_);
  return models_;
}

void GroupInterface::CreateGroup(std::string_view grp) {
  if (!CheckGroupName(grp)) return;
  const core::schema::ModelTable models = RefreshedModels();
  const auto folders = OpenGroupFolders();
  if (!folders) return;
  // Models are visited in the table's iteration order, which the tests show as ascending type
  // code.
  for (const auto& [code, model_key] : models) {
    // A refused model key is skipped, and later models are still processed.
    if (!CheckModelKey(model_key)) continue;
    if (folders->IsDirectory(model_key, grp)) {
      folders->ClearDirectory(model_key, grp);
    } else if (!folders->MakeDirectory(model_key, grp)) {
      // A model whose Groups/<model> directory is missing makes MakeDirectory fail; its key is not
      // created either, and later models are not touched.
      return;  // later models are not processed
    }
    const std::string path = GroupKeyPath(model_key, grp);
    // Deleting before re-creating drops any earlier reference and subkeys, so CreateGroup on an
    // existing group resets ReferenceTerm to empty.
    store::Key::OfRoot(core::schema::kRoot).DeleteKey(path);
    store::Key group;
    if (store::Create(core::schema::kRoot, path, Access::kFull, &group) == Status::kOk) {
      core::schema::WriteText(group, core::schema::kReferenceTerm, "");
    }
  }
}

void GroupInterface::Delete(std::string_view grp) {
  if (!CheckGroupName(grp)) return;
  const core::schema::ModelTable models = RefreshedModels();
  const auto folders = OpenGroupFolders();
  if (!folders) return;
  for (const auto& [code, model_key] : models) {
    if (!CheckModelKey(model_key)) continue;
    // Clearing first removes the files so that RemoveDirectory can succeed. When subdirectories
    // remain, the directory stays (the tests keep sub/kept.txt), but the key is deleted either
    // way.
    folders->ClearDirectory(model_key, grp);
    folders->RemoveDirectory(model_key, grp);
    store::Key::OfRoot(core::schema::kRoot).DeleteKey(GroupKeyPath(model_key, grp));
  }
}

std::string GroupInterface::SetManagedModel(std::string_view id, std::string_view grp) {
  // The id names one key below `Managed Terminals`, never that key itself
  // or one further down.
  if (id.empty() || id.find('\\') != std::string_view::npos) return {};
  std::string path(core::schema::kManagedTerminals);
  path.push_back('\\');
  path.append(id);
  store::Key terminal;
  // OpenManagement does not create the key, so an unknown terminal id gets no key and returns
  // empty.
  if (core::schema::OpenManagement(path, Access::kFull, &terminal) != Status::kOk) return {};
  // The text is cut to kMaxTextChars; the tests show 300 characters stored as 254.
  core::schema::WriteText(terminal, core::schema::kPortalGroup,
                          CutText(grp, core::schema::kMaxTextChars));
  // The value is read back rather than returned from the argument, so the result reflects what the
  // store holds; when the read fails, the configuration group or an empty string is returned.
  if (auto portal = core::schema::ReadText(terminal, core::schema::kPortalGroup,
                                           core::schema::kTextCapacity)) {
    return *portal;
  }
  return core::schema::ReadText(terminal, core::schema::kConfigurationGroup,
                                core::schema::kTextCapacity)
      .value_or(std::string());
}

// Both accessors return copies taken under mutex_, so callers never see a scan halfway through.
core::schema::ModelTable GroupInterface::model_table() const {
  const std::lock_guard lock(mutex_);
  return models_;
}

std::vector<std::string> GroupInterface::groups_with_reference() const {
  const std::lock_guard lock(mutex_);
  return groups_with_reference_;
}

}  // namespace orv::service::groups
