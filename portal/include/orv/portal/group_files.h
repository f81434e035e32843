#pragma once

// The group folders below the installation directory:
//   <installation>/Groups/<model key>/<group name>/Config.dat
// and the portal's copies of them for named backups:
//   <installation>/Backups/<backup name>/<model key>/<group name>/<files>
// Callers pass names already checked with IsSafeName / ParseGroupRef.
//
// Everything below the installation directory is reached without following
// a link (base/beneath.h): a link anywhere in these trees is not a folder
// and not a file, is never written or read through, and an operation that
// would have to pass one fails with an error naming it.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "orv/portal/names.h"

namespace orv::portal {

class GroupFiles {
 public:
  explicit GroupFiles(std::filesystem::path installation_dir)
      : root_(std::move(installation_dir)) {}

  // Where the files are, for messages (open them through the calls below).
  [[nodiscard]] std::filesystem::path GroupDir(const GroupRef& ref) const;
  [[nodiscard]] std::filesystem::path BackupDir(std::string_view name) const;

  // Config.dat exists as a regular file.
  [[nodiscard]] bool HasConfig(const GroupRef& ref) const;

  enum class ConfigRead {
    kOk,
    kMissing,   // absent, not a regular file, or a link on the way
    kTooLarge,  // more than max_bytes
    kFailed,    // cannot be read
  };
  // The group's Config.dat, for serving it to terminals.
  ConfigRead ReadConfig(const GroupRef& ref, std::size_t max_bytes, std::string* data) const;

  // Deletes every file directly in the group folder; subfolders stay. A
  // missing folder is already clear.
  bool Clear(const GroupRef& ref, std::string* error) const;
  // Creates the group folder (and its model folder) when missing.
  bool Ensure(const GroupRef& ref, std::string* error) const;
  // Copies every group folder's files into the named backup, replacing an
  // older backup of that name only once the copy is complete.
  bool Backup(std::string_view name, std::string* error) const;
  // Makes every group folder hold exactly the files of the named backup:
  // folders the backup has are refilled (created if needed), the others
  // are cleared. False when the backup does not exist or a step fails.
  bool Restore(std::string_view name, std::string* error) const;

 private:
  std::filesystem::path root_;
};

}  // namespace orv::portal
