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

#include "orv/service/diag.h"
#include "orv/service/log/log_format.h"
#include "orv/service/schema.h"

namespace orv::service::log {
namespace {

constexpr std::string_view kLockSuffix = ".lock";

int RetryOpen(const char* path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string Directory(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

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

InstallationDirectory ReadInstallationDirectory() {
  InstallationDirectory result;
  store::Key management;
  const store::Status opened = schema::OpenManagement("", store::Access::kRead, &management);
  if (opened != store::Status::kOk) {
    result.status = opened == store::Status::kNotFound ? DirectoryStatus::kNoKey
                                                       : DirectoryStatus::kStoreFailure;
    return result;
  }
  auto path = schema::ReadText(management, schema::kInstallationDirectory,
                               schema::kInstallationDirectoryCapacity);
  if (!path) return result;
  result.status = DirectoryStatus::kOk;
  result.path = std::move(*path);
  return result;
}

std::string LogPathIn(std::string_view directory) {
  std::string path(directory);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(kLogFileName);
  return path;
}

ReadStatus ReadLogFile(const std::string& path, std::vector<std::string>* lines) {
  lines->clear();
  const int fd = RetryOpen(path.c_str(), O_RDONLY);
  if (fd < 0) return errno == ENOENT ? ReadStatus::kMissing : ReadStatus::kFailed;
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return ReadStatus::kFailed;
    }
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  *lines = DecodeRecords(bytes);
  return ReadStatus::kOk;
}

RewriteLock::RewriteLock(const std::string& log_path) {
  const std::string lock_path = log_path + std::string(kLockSuffix);
  fd_ = RetryOpen(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
  if (fd_ < 0) {
    LogLine("Cannot open the log lock %s: %s", lock_path.c_str(), std::strerror(errno));
    return;
  }
  int rc = 0;
  do {
    rc = ::flock(fd_, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    LogLine("Cannot lock %s: %s", lock_path.c_str(), std::strerror(errno));
    ::close(fd_);
    fd_ = -1;
  }
}

RewriteLock::~RewriteLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

bool ReplaceFile(const std::string& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  const std::string temp = Directory(path) + "/." + std::string(kLogFileName) + "." +
                           std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) +
                           ".tmp";
  const int fd = RetryOpen(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (fd < 0) {
    LogLine("Cannot create %s: %s", temp.c_str(), std::strerror(errno));
    return false;
  }
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  bool ok = WriteAll(fd, bytes);
  if (ok && ::fsync(fd) != 0) {
    LogLine("Write to log file threw Excepition: %s", std::strerror(errno));
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    LogLine("Write to log file threw Excepition: %s", std::strerror(errno));
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    LogLine("Cannot replace %s: %s", path.c_str(), std::strerror(errno));
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The directory is not synced: after a crash the rename may be lost, which
  // leaves the previous log whole; only the newest entry can go missing.
  return true;
}

}  // namespace orv::service::log
