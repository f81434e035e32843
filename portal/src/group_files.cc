/*
 * Keeps the per-model group folders (groups/<model>/<group>, each holding files including the
 * group config file) and named backups of them (backups/<name>) under the installation directory.
 * Every public method opens the top directory by its path and reaches everything below through
 * descriptors from the base "beneath" helpers, passing relative names joined with Join. Backup
 * copies all groups into a dot-named staging folder and renames it into place, moving any earlier
 * backup aside first. Restore clears the files of live groups the backup lacks and replaces the
 * files of the groups it has. Failures return false with a "<path>: <errno text>" message built
 * from separate display paths.
 */
#include "orv/portal/group_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "orv/base/beneath.h"
#include "orv/core/schema.h"

namespace orv::portal {

namespace fs = std::filesystem;

namespace {

using base::UniqueFd;

using core::schema::kBackupsDir;
using core::schema::kGroupsDir;
constexpr std::string_view kConfigFile = core::schema::kGroupConfigFile;
constexpr mode_t kFolderMode = 0755;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY;

// "<path>: <what errno says>"
std::string Describe(const fs::path& path) {
  // Reads errno, so callers use it straight after the failing call.
  return path.string() + ": " + std::error_code(errno, std::generic_category()).message();
}

// Adds a '/' only once the output is non-empty, so a leading empty part vanishes.
std::string Join(std::initializer_list<std::string_view> names) {
  std::string out;
  for (const std::string_view name : names) {
    if (!out.empty()) out.push_back('/');
    out.append(name);
  }
  return out;
}

// The installation directory itself: the administrator's path, links in it
// included. With `create`, made when missing.
UniqueFd OpenTop(const fs::path& root, bool create, std::string* error) {
  // create_directories and open both follow links here, unlike the helpers used below the top.
  // Callers such as ReadConfig look at errno after a failed open.
  if (create) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) {
      *error = root.string() + ": " + ec.message();
      return {};
    }
  }
  UniqueFd fd(::open(root.c_str(), kDirFlags | O_CLOEXEC));
  if (!fd.ok()) *error = Describe(root);
  return fd;
}

// Names of the subfolders of `dir` that are safe names (a link is not a
// folder).
bool ListDirs(int dir, const fs::path& shown, std::set<std::string>* out, std::string* error) {
  std::vector<base::DirEntry> entries;
  if (!base::ListDirectory(dir, &entries)) {
    *error = Describe(shown);
    return false;
  }
  for (const auto& entry : entries) {
    if (entry.type == S_IFDIR && IsSafeName(entry.name)) out->insert(entry.name);
  }
  return true;
}

// Deletes the entries of `dir` that are not folders (links themselves).
bool ClearFiles(int dir, const fs::path& shown, std::string* error) {
  std::vector<base::DirEntry> entries;
  if (!base::ListDirectory(dir, &entries)) {
    *error = Describe(shown);
    return false;
  }
  for (const auto& entry : entries) {
    if (entry.type == S_IFDIR) continue;
    if (::unlinkat(dir, entry.name.c_str(), 0) != 0 && errno != ENOENT) {
      *error = Describe(shown / entry.name);
      return false;
    }
  }
  return true;
}

// Loops over partial writes and retries EINTR. A zero return counts as failure so the loop cannot
// spin.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies the regular file `name` of `from` into `to` (replaced), with its
// permission bits.
bool CopyFile(int from, int to, const std::string& name, const fs::path& shown_to,
              std::string* error) {
  // O_NOFOLLOW refuses a link at the name, and O_NONBLOCK keeps a FIFO from blocking the open.
  // fstat then checks what was actually opened.
  const UniqueFd in(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!in.ok() || ::fstat(in.get(), &st) != 0) {
    *error = Describe(shown_to / name);
    return false;
  }
  // A name that is not a regular file is skipped without error.
  if (!S_ISREG(st.st_mode)) return true;  // replaced meanwhile: not a file to copy
  const UniqueFd out(
      ::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.ok() || ::fchmod(out.get(), st.st_mode & 0777) != 0) {
    *error = Describe(shown_to / name);
    return false;
  }
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !WriteAll(out.get(), buffer.data(), static_cast<std::size_t>(n)))) {
      *error = Describe(shown_to / name);
      return false;
    }
    // A read of zero means end of file, and everything read has been written.
    if (n == 0) return true;
  }
}

// Copies the regular files directly in `from` into `to`.
bool CopyFiles(int from, int to, const fs::path& shown_from, const fs::path& shown_to,
               std::string* error) {
  // Copies only direct regular files; subfolders are not copied. It stops at the first failure.
  std::vector<base::DirEntry> entries;
  if (!base::ListDirectory(from, &entries)) {
    *error = Describe(shown_from);
    return false;
  }
  for (const auto& entry : entries) {
    if (entry.type != S_IFREG) continue;
    if (!CopyFile(from, to, entry.name, shown_to, error)) return false;
  }
  return true;
}

// A folder below `dir`; a missing one gives an invalid descriptor with
// *missing set, any other failure (a link on the way included) sets *error.
UniqueFd OpenFolder(int dir, std::string_view relative, const fs::path& shown, bool* missing,
                    std::string* error) {
  // Only ENOENT counts as missing; *error is left alone in that case.
  UniqueFd fd = base::OpenBeneath(dir, relative, kDirFlags);
  *missing = !fd.ok() && errno == ENOENT;
  if (!fd.ok() && !*missing) *error = Describe(shown);
  return fd;
}

// A folder a listing just named: any failure is an error.
UniqueFd OpenListed(int dir, const std::string& name, const fs::path& shown, std::string* error) {
  UniqueFd fd = base::OpenBeneath(dir, name, kDirFlags);
  if (!fd.ok()) *error = Describe(shown);
  return fd;
}

UniqueFd MakeFolders(int dir, std::string_view relative, const fs::path& shown,
                     std::string* error) {
  // Makes each missing folder on the relative path with mode 0755 and returns the last one.
  UniqueFd fd = base::MakeDirectoriesBeneath(dir, relative, kFolderMode);
  if (!fd.ok()) *error = Describe(shown);
  return fd;
}

bool NameExists(int dir, const std::string& name) {
  struct stat st {};
  // Any kind of entry counts, and a link is not followed.
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

// Display path only; access goes through the descriptors.
fs::path GroupFiles::GroupDir(const GroupRef& ref) const {
  return root_ / kGroupsDir / ref.model / ref.group;
}

fs::path GroupFiles::BackupDir(std::string_view name) const { return root_ / kBackupsDir / name; }

bool GroupFiles::HasConfig(const GroupRef& ref) const {
  std::string error;
  const UniqueFd top = OpenTop(root_, false, &error);
  if (!top.ok()) return false;
  std::string leaf;
  const UniqueFd dir = base::OpenParentBeneath(
      top.get(), Join({kGroupsDir, ref.model, ref.group, kConfigFile}), &leaf);
  struct stat st {};
  return dir.ok() && ::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

// The outcomes are kOk with the whole file in *data, kMissing, kTooLarge or kFailed. For example,
// with max_bytes 100, a 150-byte file gives kTooLarge before any read.
GroupFiles::ConfigRead GroupFiles::ReadConfig(const GroupRef& ref, std::size_t max_bytes,
                                              std::string* data) const {
  data->clear();
  std::string error;
  const UniqueFd top = OpenTop(root_, false, &error);
  // A missing installation directory means no config.
  if (!top.ok()) return errno == ENOENT ? ConfigRead::kMissing : ConfigRead::kFailed;
  // O_NONBLOCK: a FIFO in its place must not hang the reader.
  const UniqueFd fd = base::OpenBeneath(
      top.get(), Join({kGroupsDir, ref.model, ref.group, kConfigFile}), O_RDONLY | O_NONBLOCK);
  if (!fd.ok()) {
    // ELOOP and ENOTDIR (a link or a file on the way) count as missing, like ENOENT.
    return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? ConfigRead::kMissing
                                                                 : ConfigRead::kFailed;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return ConfigRead::kFailed;
  if (!S_ISREG(st.st_mode)) return ConfigRead::kMissing;
  // The size is widened before comparing so a negative st_size cannot compare small.
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return ConfigRead::kTooLarge;
  data->reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ConfigRead::kFailed;
    if (n == 0) return ConfigRead::kOk;
    data->append(buffer.data(), static_cast<std::size_t>(n));
    // The size check before the loop only saw the size at fstat, so growth during the read is
    // caught here.
    if (data->size() > max_bytes) {  // grew while being read
      data->clear();
      return ConfigRead::kTooLarge;
    }
  }
}

bool GroupFiles::Clear(const GroupRef& ref, std::string* error) const {
  const UniqueFd top = OpenTop(root_, false, error);
  // A missing installation directory, like a missing group folder below, leaves nothing to clear
  // and counts as success.
  if (!top.ok()) return errno == ENOENT;
  bool missing = false;
  const UniqueFd dir = OpenFolder(top.get(), Join({kGroupsDir, ref.model, ref.group}),
                                  GroupDir(ref), &missing, error);
  if (!dir.ok()) return missing;
  return ClearFiles(dir.get(), GroupDir(ref), error);
}

// Makes the installation directory if needed, then every missing folder down to the group.
bool GroupFiles::Ensure(const GroupRef& ref, std::string* error) const {
  const UniqueFd top = OpenTop(root_, true, error);
  if (!top.ok()) return false;
  return MakeFolders(top.get(), Join({kGroupsDir, ref.model, ref.group}), GroupDir(ref), error)
      .ok();
}

bool GroupFiles::Backup(std::string_view name, std::string* error) const {
  const UniqueFd top = OpenTop(root_, true, error);
  if (!top.ok()) return false;
  const fs::path backups_shown = root_ / kBackupsDir;
  const UniqueFd backups = MakeFolders(top.get(), kBackupsDir, backups_shown, error);
  if (!backups.ok()) return false;
  const std::string final_name(name);
  // The "." prefix and process id give this process its own scratch names. For example, name B1 in
  // process 4242 uses ".B1.new.4242" and ".B1.old.4242". A leftover staging folder with that name
  // is removed first.
  const std::string staging = "." + final_name + ".new." + std::to_string(::getpid());
  const std::string retired = "." + final_name + ".old." + std::to_string(::getpid());
  base::RemoveTreeAt(backups.get(), staging);
  const UniqueFd stage = MakeFolders(backups.get(), staging, backups_shown / staging, error);
  if (!stage.ok()) return false;

  const fs::path groups_shown = root_ / kGroupsDir;
  bool missing = false;
  const UniqueFd groups = OpenFolder(top.get(), kGroupsDir, groups_shown, &missing, error);
  // A missing groups folder is not an error: it gives an empty backup.
  bool ok = groups.ok() || missing;
  std::set<std::string> models;
  if (groups.ok()) ok = ListDirs(groups.get(), groups_shown, &models, error);
  // Each loop tests ok, so the first failure stops all copying.
  for (auto model = models.begin(); ok && model != models.end(); ++model) {
    const fs::path model_shown = groups_shown / *model;
    const UniqueFd live = OpenListed(groups.get(), *model, model_shown, error);
    const UniqueFd copy = MakeFolders(stage.get(), *model, backups_shown / staging / *model, error);
    std::set<std::string> names;
    ok = live.ok() && copy.ok() && ListDirs(live.get(), model_shown, &names, error);
    for (auto group = names.begin(); ok && group != names.end(); ++group) {
      const UniqueFd from = OpenListed(live.get(), *group, model_shown / *group, error);
      const UniqueFd to =
          MakeFolders(copy.get(), *group, backups_shown / staging / *model / *group, error);
      ok = from.ok() && to.ok() &&
           CopyFiles(from.get(), to.get(), model_shown / *group, BackupDir(name) / *model / *group,
                     error);
    }
  }
  // Swaps in the copy: any leftover retired folder is removed, an existing backup is renamed
  // aside, the staging folder takes its name, and the retired one is removed.
  if (ok) {
    base::RemoveTreeAt(backups.get(), retired);
    const bool had_old = NameExists(backups.get(), final_name);
    if ((had_old &&
         ::renameat(backups.get(), final_name.c_str(), backups.get(), retired.c_str()) != 0) ||
        ::renameat(backups.get(), staging.c_str(), backups.get(), final_name.c_str()) != 0) {
      *error = Describe(BackupDir(name));
      ok = false;
    }
    base::RemoveTreeAt(backups.get(), retired);
  }
  // On failure the partial copy is removed, leaving any earlier backup in place.
  if (!ok) base::RemoveTreeAt(backups.get(), staging);
  return ok;
}

// Works in two passes and returns at the first failure; groups handled before it stay changed. For
// example, with live KX-41/Sales and KX-41/Office and a backup of only KX-41/Sales, Office's files
// are cleared and Sales's are replaced by the saved ones.
bool GroupFiles::Restore(std::string_view name, std::string* error) const {
  const std::string no_backup = "no saved group folders for backup \"" + std::string(name) + "\"";
  std::string ignored;
  const UniqueFd top = OpenTop(root_, false, &ignored);
  // Failing to reach the installation directory or the backup gives the same "no saved group
  // folders" message; the errno detail goes to ignored.
  if (!top.ok()) {
    *error = no_backup;
    return false;
  }
  bool missing = false;
  const UniqueFd source =
      OpenFolder(top.get(), Join({kBackupsDir, name}), BackupDir(name), &missing, &ignored);
  if (!source.ok()) {
    *error = no_backup;
    return false;
  }
  const fs::path groups_shown = root_ / kGroupsDir;
  const UniqueFd groups = OpenFolder(top.get(), kGroupsDir, groups_shown, &missing, error);
  // A missing live groups folder leaves live_models empty; the second pass creates what it needs.
  if (!groups.ok() && !missing) return false;
  std::set<std::string> live_models;
  std::set<std::string> saved_models;
  if ((groups.ok() && !ListDirs(groups.get(), groups_shown, &live_models, error)) ||
      !ListDirs(source.get(), BackupDir(name), &saved_models, error)) {
    return false;
  }
  // Live groups the backup does not have lose their files.
  for (const auto& model : live_models) {
    const fs::path model_shown = groups_shown / model;
    const UniqueFd live_model = OpenListed(groups.get(), model, model_shown, error);
    std::set<std::string> live;
    std::set<std::string> saved;
    if (!live_model.ok() || !ListDirs(live_model.get(), model_shown, &live, error)) return false;
    // A model absent from the backup leaves saved empty, so all its live groups lose their files.
    if (saved_models.count(model) != 0) {
      const UniqueFd saved_model = OpenListed(source.get(), model, BackupDir(name) / model, error);
      if (!saved_model.ok() ||
          !ListDirs(saved_model.get(), BackupDir(name) / model, &saved, error)) {
        return false;
      }
    }
    // Only the files of these groups are cleared; their folders stay.
    for (const auto& group : live) {
      if (saved.count(group) != 0) continue;
      const UniqueFd dir = OpenListed(live_model.get(), group, model_shown / group, error);
      if (!dir.ok() || !ClearFiles(dir.get(), model_shown / group, error)) return false;
    }
  }
  for (const auto& model : saved_models) {
    const fs::path saved_shown = BackupDir(name) / model;
    const UniqueFd saved_model = OpenListed(source.get(), model, saved_shown, error);
    std::set<std::string> saved;
    if (!saved_model.ok() || !ListDirs(saved_model.get(), saved_shown, &saved, error)) return false;
    const UniqueFd live_model =
        MakeFolders(top.get(), Join({kGroupsDir, model}), groups_shown / model, error);
    if (!live_model.ok()) return false;
    for (const auto& group : saved) {
      const fs::path dir_shown = groups_shown / model / group;
      // The folder is made if missing. Its old files are cleared before the copy so no file from
      // before the restore survives beside the saved ones.
      const UniqueFd dir = MakeFolders(live_model.get(), group, dir_shown, error);
      const UniqueFd from = OpenListed(saved_model.get(), group, saved_shown / group, error);
      if (!dir.ok() || !from.ok() || !ClearFiles(dir.get(), dir_shown, error) ||
          !CopyFiles(from.get(), dir.get(), saved_shown / group, dir_shown, error)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace orv::portal
