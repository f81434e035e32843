#include "group_dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "orv/service/diag.h"

namespace orv::service::groups {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ClearDirectory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    LogLine("Failed to open directory %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;
    if (::unlinkat(fd, entry->d_name, 0) != 0) {
      LogLine("Failed to delete %s/%s: %s", path.c_str(), entry->d_name, std::strerror(errno));
      ok = false;
    }
  }
  ::closedir(dir);
  return ok;
}

bool MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  LogLine("Failed to create directory %s: %s", path.c_str(), std::strerror(errno));
  return false;
}

bool RemoveDirectory(const std::string& path) {
  if (::rmdir(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  LogLine("Failed to remove directory %s: %s", path.c_str(), std::strerror(errno));
  return false;
}

}  // namespace orv::service::groups
