/*
 * Opens the installation directory only after checking its owner and modes on the open descriptor.
 * It also gives files the "orv" group and a mode, looking the group up once per process and
 * falling back to the service's own group.
 */
#include "orv/service/shared_files.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "orv/service/diag.h"

namespace orv::service {
namespace {

gid_t LookUpSharedGroup() {
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  int rc = 0;
  // On ERANGE the buffer doubles from 16384 bytes. The last try uses 1 MiB, and an ERANGE there
  // falls back the same way as a missing group.
  while ((rc = ::getgrnam_r(kSharedGroupName, &entry, buffer.data(), buffer.size(), &found)) ==
             ERANGE &&
         buffer.size() < (1U << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc == 0 && found != nullptr) return found->gr_gid;
  LogLine("There is no group \"%s\": the service's files get the service's own group",
          kSharedGroupName);
  return ::getegid();
}

gid_t SharedGroup() {
  static std::once_flag once;
  static gid_t gid = 0;
  // call_once runs the lookup and its diagnostic line a single time, even when callers are on
  // several threads.
  std::call_once(once, [] { gid = LookUpSharedGroup(); });
  return gid;
}

}  // namespace

base::UniqueFd OpenInstallationDirectory(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    LogLine("Refusing installation directory \"%s\": not an absolute path", path.c_str());
    return {};
  }
  // O_DIRECTORY refuses anything but a directory at open time.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) {
    LogLine("Cannot open installation directory %s: %s", path.c_str(), std::strerror(errno));
    return {};
  }
  struct stat st {};
  // The checks use fstat on the open descriptor, so what is checked is what is returned, whatever
  // the path names later.
  if (::fstat(fd.get(), &st) != 0) {
    LogLine("Cannot open installation directory %s: %s", path.c_str(), std::strerror(errno));
    return {};
  }
  const base::Trust trust = base::CheckTrust(st);
  if (trust != base::Trust::kTrusted) {
    const std::string_view why = base::TrustText(trust);
    LogLine("Refusing installation directory %s: %.*s", path.c_str(), static_cast<int>(why.size()),
            why.data());
    return {};
  }
  return fd;
}

bool ShareWithGroup(int fd, mode_t mode) {
  // An owner of -1 leaves the owner unchanged and sets only the group.
  if (::fchown(fd, static_cast<uid_t>(-1), SharedGroup()) != 0) {
    LogLine("Cannot give a file the group %s: %s", kSharedGroupName, std::strerror(errno));
    return false;
  }
  // After the group: a change of group may clear the set-group-ID bit.
  if (::fchmod(fd, mode) != 0) {
    LogLine("Cannot set the mode of a file: %s", std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace orv::service
