/*
 * Finds the installation directory named in the management store, reads the log file beneath it as
 * length-prefixed records, and replaces that file whole through a temporary file and an atomic
 * rename. Every file access is relative to the directory descriptor from OpenLogDirectory, made
 * through base::OpenBeneath or the *at calls. RewriteLock holds an exclusive flock on a lock file
 * beside the log for as long as the object lives. ReplaceLogFile takes no lock itself, so keeping
 * rewriters apart depends on callers holding a RewriteLock around their read and replace.
 */
#include "orv/service/log/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "orv/core/schema.h"
#include "orv/service/diag.h"
#include "orv/service/log/log_format.h"
#include "orv/service/shared_files.h"

namespace orv::service::log {
namespace {

const std::string kLogName(kLogFileName);
const std::string kLockName = kLogName + ".lock";

// Loops until every byte is written, because write may accept only part of the buffer. EINTR
// retries the call, and a zero return counts as failure so the loop cannot spin.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      LogLine("Write to log file threw Excepition: %s", std::strerror(errno));
      return false;
    }
    if (n == 0) {
      LogLine("Write to log failed for some reason");
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

LogDirectory OpenLogDirectory() {
  LogDirectory result;
  store::Key management;
  const store::Status opened = core::schema::OpenManagement("", store::Access::kRead, &management);
  // kNotFound means there is no management key at all (kNoKey); any other failure maps to
  // kStoreFailure.
  if (opened != store::Status::kOk) {
    result.status = opened == store::Status::kNotFound ? DirectoryStatus::kNoKey
                                                       : DirectoryStatus::kStoreFailure;
    return result;
  }
  auto path = core::schema::ReadText(management, core::schema::kInstallationDirectory,
                                     core::schema::kInstallationDirectoryCapacity);
  // Without an InstallationDirectory value, the result keeps its default status and an empty path.
  if (!path) return result;
  result.path = std::move(*path);
  result.fd = OpenInstallationDirectory(result.path);
  result.status = result.fd.ok() ? DirectoryStatus::kOk : DirectoryStatus::kRefused;
  return result;
}

std::string LogPathIn(std::string_view directory) {
  std::string path(directory);
  // A separator is added only when it is missing, so "/opt/k" and "/opt/k/" both give "/opt/k/"
  // plus the file name. An empty directory gives a path rooted at "/".
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(kLogFileName);
  return path;
}

ReadStatus ReadLogFile(int dir_fd, std::vector<std::string>* lines) {
  // Cleared first so that every failing return leaves an empty vector.
  lines->clear();
  // O_NONBLOCK: a FIFO planted in its place must not hang the reader.
  const base::UniqueFd fd = base::OpenBeneath(dir_fd, kLogName, O_RDONLY | O_NONBLOCK);
  if (!fd.ok()) return errno == ENOENT ? ReadStatus::kMissing : ReadStatus::kFailed;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return ReadStatus::kFailed;
  // Anything other than a regular file is refused. errno is set to EINVAL so a caller reading
  // errno gets a reason, since fstat itself succeeded.
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return ReadStatus::kFailed;
  }
  std::string bytes;
  // st_size only sizes the reservation. The loop reads until EOF, so a file that changes size in
  // the meantime is still read to its end.
  if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadStatus::kFailed;
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
  *lines = DecodeRecords(bytes);
  return ReadStatus::kOk;
}

RewriteLock::RewriteLock(int dir_fd) {
  // O_EXCL shows whether this call created the lock file, so group sharing is applied only to a
  // new file. On EEXIST the existing file is opened plainly.
  fd_ = base::OpenBeneath(dir_fd, kLockName, O_RDWR | O_CREAT | O_EXCL, kSharedFileMode);
  if (fd_.ok()) {
    ShareWithGroup(fd_.get(), kSharedFileMode);
  } else if (errno == EEXIST) {
    fd_ = base::OpenBeneath(dir_fd, kLockName, O_RDWR);
  }
  if (!fd_.ok()) {
    LogLine("Cannot open the log lock %s: %s", kLockName.c_str(), std::strerror(errno));
    return;
  }
  int rc = 0;
  do {
    // Blocks until no other process holds the lock; EINTR restarts the wait.
    rc = ::flock(fd_.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    LogLine("Cannot lock %s: %s", kLockName.c_str(), std::strerror(errno));
    // On failure the descriptor is closed, so the object holds neither a file nor a lock.
    fd_ = base::UniqueFd();
  }
}

RewriteLock::~RewriteLock() = default;  // closing releases the lock

bool ReplaceLogFile(int dir_fd, std::string_view bytes) {
  struct stat old {};
  // AT_SYMLINK_NOFOLLOW makes a symlink count as not regular, so the rename never replaces a
  // symlink, FIFO or directory. A missing log is accepted.
  if (::fstatat(dir_fd, kLogName.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(old.st_mode)) {
    LogLine("Refusing to replace %s: not a regular file", kLogName.c_str());
    return false;
  }
  // The pid plus a per-process atomic counter gives each call, across threads and processes, its
  // own hidden temporary name. O_EXCL fails rather than reuse a file left behind.
  static std::atomic<unsigned> counter{0};
  const std::string temp = "." + kLogName + "." + std::to_string(::getpid()) + "." +
                           std::to_string(counter.fetch_add(1)) + ".tmp";
  base::UniqueFd fd = base::OpenBeneath(dir_fd, temp, O_WRONLY | O_CREAT | O_EXCL, kSharedFileMode);
  if (!fd.ok()) {
    LogLine("Cannot create %s: %s", temp.c_str(), std::strerror(errno));
    return false;
  }
  ShareWithGroup(fd.get(), kSharedFileMode);
  bool ok = WriteAll(fd.get(), bytes);
  // fsync runs before the rename, so the new contents are on disk before they can appear under the
  // log name.
  if (ok && ::fsync(fd.get()) != 0) {
    LogLine("Write to log file threw Excepition: %s", std::strerror(errno));
    ok = false;
  }
  // release() hands the descriptor to close so its error can be checked, and UniqueFd will not
  // close it a second time.
  if (::close(fd.release()) != 0 && ok) {
    LogLine("Write to log file threw Excepition: %s", std::strerror(errno));
    ok = false;
  }
  // renameat within one directory swaps the name atomically, so readers see either the old log or
  // the new one, never a partial file.
  if (ok && ::renameat(dir_fd, temp.c_str(), dir_fd, kLogName.c_str()) != 0) {
    LogLine("Cannot replace %s: %s", kLogName.c_str(), std::strerror(errno));
    ok = false;
  }
  // Any failure removes the temporary file and leaves the existing log as it was.
  if (!ok) {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return false;
  }
  // The directory is not synced: after a crash the rename may be lost, which
  // leaves the previous log whole; only the newest entry can go missing.
  return true;
}

}  // namespace orv::service::log
