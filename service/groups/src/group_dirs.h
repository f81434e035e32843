#pragma once

// The file-system side of a group: its directory below the installation
// directory. Callers check the names first (group_rules.h).

#include <string>

namespace orv::service::groups {

bool IsDirectory(const std::string& path);
// Deletes every entry directly in `path` that is not a directory (files,
// links); subdirectories stay. A `path` that is a link is not followed.
bool ClearDirectory(const std::string& path);
bool MakeDirectory(const std::string& path);  // the parent must exist
bool RemoveDirectory(const std::string& path);

}  // namespace orv::service::groups
