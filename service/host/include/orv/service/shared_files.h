#pragma once

// The service's files below the installation directory: which directory it
// trusts as their top, and the modes and group they get (the group "orv"
// is the one that may also call the service).

#include <sys/types.h>

#include <string>

#include "orv/base/beneath.h"

namespace orv::service {

inline constexpr const char* kSharedGroupName = "orv";
// Group folders: the portal, a member of the group, creates, clears and
// restores them too. Set-group-ID, so what it makes there stays the group's.
// The installation directory itself stays writable by root alone.
inline constexpr mode_t kSharedDirectoryMode = 02770;
inline constexpr mode_t kSharedFileMode = 0640;

// Opens the installation directory `path` as the top for base/beneath.h.
// Refused, with a diagnostic line, when the path is not absolute, is not a
// directory, or is owned by another user than root (or the one the service
// runs as) or writable by group or others: whoever could write there could
// plant names the service then writes or deletes as root.
base::UniqueFd OpenInstallationDirectory(const std::string& path);

// Gives an open file exactly `mode` and the group "orv"; without that group
// the service's own group (said once in a diagnostic line). False, with a
// diagnostic line, when a step fails.
bool ShareWithGroup(int fd, mode_t mode);

}  // namespace orv::service
