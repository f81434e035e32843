/*
 * Creates, empties, tests and removes the per-group directories Groups/<model key>/<group> below
 * an installation directory. Open opens the installation directory once. Every later operation
 * resolves its relative path from that descriptor with base::OpenBeneath or OpenParentBeneath, not
 * by a full path string. Full paths from Shown appear only in log lines. Failures return false and
 * are usually logged, except that IsDirectory never logs, and ClearDirectory and RemoveDirectory
 * return false silently when the directory does not exist.
 */
#include "group_dirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "orv/core/schema.h"
#include "orv/service/diag.h"
#include "orv/service/groups/group_rules.h"
#include "orv/service/shared_files.h"

namespace orv::service::groups {
namespace {

// The parts are joined as given, with no checks. For example, model key "M1" and group "G" give
// kGroupsDir + "/M1/G".
std::string Relative(std::string_view model_key, std::string_view group) {
  std::string path(core::schema::kGroupsDir);
  path.push_back('/');
  path.append(model_key);
  path.push_back('/');
  path.append(group);
  return path;
}

}  // namespace

std::optional<GroupFolders> GroupFolders::Open(const std::string& installation_directory) {
  base::UniqueFd top = OpenInstallationDirectory(installation_directory);
  // If the installation directory cannot be opened, Open returns nullopt, so a GroupFolders made
  // by Open holds an open descriptor.
  if (!top.ok()) return std::nullopt;
  return GroupFolders(std::move(top), installation_directory);
}

std::string GroupFolders::Shown(std::string_view model_key, std::string_view group) const {
  return GroupDirectory(path_, model_key, group);
}

bool GroupFolders::IsDirectory(std::string_view model_key, std::string_view group) const {
  std::string leaf;
  const base::UniqueFd parent =
      base::OpenParentBeneath(top_.get(), Relative(model_key, group), &leaf);
  struct stat st {};
  // With AT_SYMLINK_NOFOLLOW, a symlink at the leaf is reported as a link, so it counts as not a
  // directory even if it points to one.
  return parent.ok() && ::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode);
}

bool GroupFolders::ClearDirectory(std::string_view model_key, std::string_view group) const {
  const base::UniqueFd dir =
      base::OpenBeneath(top_.get(), Relative(model_key, group), O_RDONLY | O_DIRECTORY);
  if (!dir.ok()) {
    // errno here is the one OpenBeneath left. A missing directory gives false without a log line.
    if (errno == ENOENT) return false;
    LogLine("Failed to open directory %s: %s", Shown(model_key, group).c_str(),
            std::strerror(errno));
    return false;
  }
  std::vector<base::DirEntry> entries;
  if (!base::ListDirectory(dir.get(), &entries)) {
    LogLine("Failed to read directory %s: %s", Shown(model_key, group).c_str(),
            std::strerror(errno));
    return false;
  }
  bool ok = true;
  for (const base::DirEntry& entry : entries) {
    // Subdirectories are skipped and only other entries are unlinked. An entry that vanished since
    // the listing (ENOENT) is not an error. One failed unlink makes the result false but does not
    // stop the loop.
    if (entry.type == S_IFDIR) continue;
    if (::unlinkat(dir.get(), entry.name.c_str(), 0) != 0 && errno != ENOENT) {
      LogLine("Failed to delete %s/%s: %s", Shown(model_key, group).c_str(), entry.name.c_str(),
              std::strerror(errno));
      ok = false;
    }
  }
  return ok;
}

bool GroupFolders::MakeDirectory(std::string_view model_key, std::string_view group) const {
  const std::string relative = Relative(model_key, group);
  std::string leaf;
  const base::UniqueFd parent = base::OpenParentBeneath(top_.get(), relative, &leaf);
  // mkdirat fails with EEXIST for a directory that already exists, so that case is logged and
  // returns false.
  if (!parent.ok() || ::mkdirat(parent.get(), leaf.c_str(), kSharedDirectoryMode) != 0) {
    LogLine("Failed to create directory %s: %s", Shown(model_key, group).c_str(),
            std::strerror(errno));
    return false;
  }
  const base::UniqueFd made(
      ::openat(parent.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made.ok()) {
    LogLine("Failed to open directory %s: %s", Shown(model_key, group).c_str(),
            std::strerror(errno));
    return false;
  }
  ShareWithGroup(made.get(), kSharedDirectoryMode);
  return true;
}

bool GroupFolders::RemoveDirectory(std::string_view model_key, std::string_view group) const {
  std::string leaf;
  const base::UniqueFd parent =
      base::OpenParentBeneath(top_.get(), Relative(model_key, group), &leaf);
  // AT_REMOVEDIR removes only an empty directory, so a non-empty one is logged with ENOTEMPTY. If
  // the parent failed to open, errno comes from OpenParentBeneath.
  if (parent.ok() && ::unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR) == 0) return true;
  if (errno == ENOENT) return false;
  LogLine("Failed to remove directory %s: %s", Shown(model_key, group).c_str(),
          std::strerror(errno));
  return false;
}

}  // namespace orv::service::groups
