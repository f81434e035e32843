#pragma once

// The group folders below the installation directory:
//   <installation>/Groups/<model key>/<group name>/Config.dat
// and the portal's copies of them for named backups:
//   <installation>/Backups/<backup name>/<model key>/<group name>/<files>
// Callers pass names already checked with IsSafeName / ParseGroupRef.

#include <filesystem>
#include <string>
#include <string_view>

#include "orv/portal/names.h"

namespace orv::portal {

class GroupFiles {
 public:
  explicit GroupFiles(std::filesystem::path installation_dir)
      : root_(std::move(installation_dir)) {}

  [[nodiscard]] std::filesystem::path GroupDir(const GroupRef& ref) const;
  [[nodiscard]] std::filesystem::path ConfigFile(const GroupRef& ref) const;
  [[nodiscard]] std::filesystem::path BackupDir(std::string_view name) const;

  // Config.dat exists as a regular file.
  [[nodiscard]] bool HasConfig(const GroupRef& ref) const;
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
