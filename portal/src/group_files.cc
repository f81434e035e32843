#include "orv/portal/group_files.h"

#include <unistd.h>

#include <set>
#include <utility>

namespace orv::portal {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGroupsDir = "Groups";
constexpr std::string_view kBackupsDir = "Backups";
constexpr std::string_view kConfigFile = "Config.dat";

std::string Describe(const fs::path& path, const std::error_code& ec) {
  return path.string() + ": " + ec.message();
}

// Names of the subfolders of `dir` that are safe names (symlinks to folders
// are not followed).
bool ListDirs(const fs::path& dir, std::set<std::string>* out, std::string* error) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return true;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    const auto name = it->path().filename().string();
    if (fs::is_directory(status) && IsSafeName(name)) out->insert(name);
  }
  if (ec) {
    *error = Describe(dir, ec);
    return false;
  }
  return true;
}

bool ClearFiles(const fs::path& dir, std::string* error) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec))) return true;
  ec.clear();
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_directory(status)) doomed.push_back(it->path());
  }
  if (ec) {
    *error = Describe(dir, ec);
    return false;
  }
  for (const auto& p : doomed) {
    if (!fs::remove(p, ec) && ec) {
      *error = Describe(p, ec);
      return false;
    }
  }
  return true;
}

// Copies the regular files directly in `from` into `to` (created).
bool CopyFiles(const fs::path& from, const fs::path& to, std::string* error) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) {
    *error = Describe(to, ec);
    return false;
  }
  if (!fs::is_directory(from, ec)) return true;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_regular_file(status)) continue;
    const auto target = to / it->path().filename();
    fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      *error = Describe(target, ec);
      return false;
    }
  }
  if (ec) {
    *error = Describe(from, ec);
    return false;
  }
  return true;
}

}  // namespace

fs::path GroupFiles::GroupDir(const GroupRef& ref) const {
  return root_ / kGroupsDir / ref.model / ref.group;
}

fs::path GroupFiles::ConfigFile(const GroupRef& ref) const { return GroupDir(ref) / kConfigFile; }

fs::path GroupFiles::BackupDir(std::string_view name) const { return root_ / kBackupsDir / name; }

bool GroupFiles::HasConfig(const GroupRef& ref) const {
  std::error_code ec;
  return fs::is_regular_file(ConfigFile(ref), ec);
}

bool GroupFiles::Clear(const GroupRef& ref, std::string* error) const {
  return ClearFiles(GroupDir(ref), error);
}

bool GroupFiles::Ensure(const GroupRef& ref, std::string* error) const {
  std::error_code ec;
  const auto dir = GroupDir(ref);
  fs::create_directories(dir, ec);
  if (ec) {
    *error = Describe(dir, ec);
    return false;
  }
  return true;
}

bool GroupFiles::Backup(std::string_view name, std::string* error) const {
  const auto final_dir = BackupDir(name);
  const auto staging =
      root_ / kBackupsDir / ("." + std::string(name) + ".new." + std::to_string(::getpid()));
  const auto retired =
      root_ / kBackupsDir / ("." + std::string(name) + ".old." + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) {
    *error = Describe(staging, ec);
    return false;
  }
  const auto groups = root_ / kGroupsDir;
  std::set<std::string> models;
  bool ok = ListDirs(groups, &models, error);
  for (auto model = models.begin(); ok && model != models.end(); ++model) {
    std::set<std::string> names;
    ok = ListDirs(groups / *model, &names, error);
    fs::create_directories(staging / *model, ec);
    for (auto group = names.begin(); ok && group != names.end(); ++group) {
      ok = CopyFiles(groups / *model / *group, staging / *model / *group, error);
    }
  }
  if (ok) {
    std::error_code probe;
    fs::remove_all(retired, ec);
    ec.clear();
    if (fs::exists(fs::symlink_status(final_dir, probe))) fs::rename(final_dir, retired, ec);
    if (!ec) fs::rename(staging, final_dir, ec);
    if (ec) {
      *error = Describe(final_dir, ec);
      ok = false;
    }
    fs::remove_all(retired, ec);
  }
  if (!ok) fs::remove_all(staging, ec);
  return ok;
}

bool GroupFiles::Restore(std::string_view name, std::string* error) const {
  const auto source = BackupDir(name);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(source, ec))) {
    *error = "no saved group folders for backup \"" + std::string(name) + "\"";
    return false;
  }
  const auto groups = root_ / kGroupsDir;
  std::set<std::string> live_models;
  std::set<std::string> saved_models;
  if (!ListDirs(groups, &live_models, error) || !ListDirs(source, &saved_models, error)) {
    return false;
  }
  // Live groups the backup does not have lose their files.
  for (const auto& model : live_models) {
    std::set<std::string> live;
    std::set<std::string> saved;
    if (!ListDirs(groups / model, &live, error)) return false;
    if (saved_models.count(model) != 0 && !ListDirs(source / model, &saved, error)) return false;
    for (const auto& group : live) {
      if (saved.count(group) == 0 && !ClearFiles(groups / model / group, error)) return false;
    }
  }
  for (const auto& model : saved_models) {
    std::set<std::string> saved;
    if (!ListDirs(source / model, &saved, error)) return false;
    fs::create_directories(groups / model, ec);
    if (ec) {
      *error = Describe(groups / model, ec);
      return false;
    }
    for (const auto& group : saved) {
      const auto dir = groups / model / group;
      if (!ClearFiles(dir, error) || !CopyFiles(source / model / group, dir, error)) return false;
    }
  }
  return true;
}

}  // namespace orv::portal
