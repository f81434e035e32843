/*
 * Builds, in a temporary store and directory, the management keys and installation tree that the
 * group tests read. It covers models, group keys with an optional reference terminal, and
 * terminals with optional model and group values. The constructor records the installation
 * directory before any helper runs, so models can add folders under it. The static readers open
 * the same management subtree read-only, so tests can check what the code under test wrote.
 */
#pragma once

// A management database and installation directory for the group tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "orv/core/schema.h"
#include "orv/store/store.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service::groups::testing {

namespace fs = std::filesystem;

class GroupSeed {
 public:
  // create_directories follows the process umask, so mode 0755 is applied afterwards, leaving the
  // directory writable by its owner only.
  GroupSeed() {
    root_ = dir_.path() / "kestrel";
    fs::create_directories(root_);
    // The service trusts only an installation directory nobody else may write.
    fs::permissions(root_, fs::perms(0755));
    store::Key management;
    core::schema::CreateManagement("", store::Access::kFull, &management);
    core::schema::WriteText(management, core::schema::kInstallationDirectory, root_.string());
  }

  // Passing with_directory false leaves out the Groups/<key> folder, for cases where a model has
  // no folder on disk.
  void AddModel(const std::string& key, std::int32_t type_code, bool with_directory = true) {
    store::Key model;
    ASSERT_EQ(core::schema::CreateManagement(std::string(core::schema::kManagedModels) + "\\" + key,
                                             store::Access::kFull, &model),
              store::Status::kOk);
    core::schema::WriteNumber(model, core::schema::kModel, type_code);
    if (with_directory) fs::create_directories(root_ / "Groups" / key);
  }

  // A group key; `reference` unset leaves "ReferenceTerm" out.
  void AddGroupKey(const std::string& model, const std::string& group,
                   const std::optional<std::string>& reference) {
    store::Key key;
    ASSERT_EQ(core::schema::CreateManagement(GroupPath(model, group), store::Access::kFull, &key),
              store::Status::kOk);
    // An empty string is still written as a value, unlike nullopt, so tests can tell an empty
    // reference from a missing one.
    if (reference) key.WriteValue(core::schema::kReferenceTerm, store::kString, *reference);
  }

  // Each optional that is unset leaves its value out of the terminal key entirely.
  void AddTerminal(const std::string& id, std::optional<std::int32_t> model,
                   const std::optional<std::string>& portal_group,
                   const std::optional<std::string>& configuration_group = std::nullopt) {
    store::Key key;
    ASSERT_EQ(
        core::schema::CreateManagement(std::string(core::schema::kManagedTerminals) + "\\" + id,
                                       store::Access::kFull, &key),
        store::Status::kOk);
    if (model) core::schema::WriteNumber(key, core::schema::kModel, *model);
    if (portal_group) core::schema::WriteText(key, core::schema::kPortalGroup, *portal_group);
    if (configuration_group)
      core::schema::WriteText(key, core::schema::kConfigurationGroup, *configuration_group);
  }

  static std::string GroupPath(const std::string& model, const std::string& group) {
    return std::string(core::schema::kManagedGroups) + "\\" + model + "\\" + group;
  }

  // The raw data of a value, or nullopt when it or its key is missing.
  static std::optional<std::string> RawValue(const std::string& subpath, std::string_view name) {
    store::Key key;
    if (core::schema::OpenManagement(subpath, store::Access::kRead, &key) != store::Status::kOk) {
      return std::nullopt;
    }
    std::uint32_t type = 0;
    std::string data;
    // The value's type is read and discarded, so callers compare raw bytes only.
    if (key.ReadValue(name, 65536, &type, &data) != store::Status::kOk) return std::nullopt;
    return data;
  }

  static bool KeyExists(const std::string& subpath) {
    store::Key key;
    return core::schema::OpenManagement(subpath, store::Access::kRead, &key) == store::Status::kOk;
  }

  // root is the "kestrel" folder inside top, and top is the temporary directory itself.
  [[nodiscard]] const fs::path& root() const { return root_; }
  [[nodiscard]] const fs::path& top() const { return dir_.path(); }

  static void Touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }

 private:
  testsupport::TempStore store_;
  testsupport::TempDir dir_;
  fs::path root_;
};

}  // namespace orv::service::groups::testing
