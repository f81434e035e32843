#pragma once

// The file-system side of the groups: the directories Groups/<model>/<group>
// below the installation directory. Every name below that directory is
// walked without following links (base/beneath.h), so a link planted in
// the tree never redirects a delete or a create. Callers check the names
// first (group_rules.h). Failures are told in diagnostic lines.

#include <optional>
#include <string>
#include <string_view>

#include "orv/base/beneath.h"

namespace orv::service::groups {

class GroupFolders {
 public:
  // nullopt when the directory is refused (shared_files.h says why).
  static std::optional<GroupFolders> Open(const std::string& installation_directory);

  // Each takes the model key and group name, already checked.
  // A directory (not a link to one).
  [[nodiscard]] bool IsDirectory(std::string_view model_key, std::string_view group) const;
  // Deletes every entry directly in the group's directory that is not a
  // directory (files, links themselves); subdirectories stay.
  bool ClearDirectory(std::string_view model_key, std::string_view group) const;
  // Creates it (0750, group "orv"); Groups/<model> must exist.
  bool MakeDirectory(std::string_view model_key, std::string_view group) const;
  bool RemoveDirectory(std::string_view model_key, std::string_view group) const;

 private:
  GroupFolders(base::UniqueFd top, std::string path)
      : top_(std::move(top)), path_(std::move(path)) {}
  [[nodiscard]] std::string Shown(std::string_view model_key, std::string_view group) const;

  base::UniqueFd top_;
  std::string path_;  // for the diagnostic lines
};

}  // namespace orv::service::groups
