#pragma once

// The activity log file on disk: where it is, reading it, and replacing it.
//
// Rewriters serialise on an advisory lock (flock) on "dock.log.lock" beside
// the log, so concurrent writers in any number of processes never drop each
// other's entries. A rewrite goes to a temporary file in the same directory,
// is flushed to disk and then renamed over the log, so readers see the old
// or the new file whole, and a crash never leaves a cut or empty log.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::service::log {

enum class DirectoryStatus {
  kOk,
  kNoKey,         // the management key does not exist
  kStoreFailure,  // the store cannot be read
  kNoValue,       // "InstallationDirectory" is missing or does not fit
};

struct InstallationDirectory {
  DirectoryStatus status = DirectoryStatus::kNoValue;
  std::string path;
};
InstallationDirectory ReadInstallationDirectory();

// Directory + "/dock.log".
std::string LogPathIn(std::string_view directory);

enum class ReadStatus { kOk, kMissing, kFailed };
ReadStatus ReadLogFile(const std::string& path, std::vector<std::string>* lines);

// Holds the rewrite lock of the log at `log_path` while it lives.
class RewriteLock {
 public:
  explicit RewriteLock(const std::string& log_path);
  ~RewriteLock();
  RewriteLock(const RewriteLock&) = delete;
  RewriteLock& operator=(const RewriteLock&) = delete;
  [[nodiscard]] bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Replaces the file at `path` with `bytes` atomically. On failure the old
// file stays as it was, a diagnostic line tells why, and false is returned.
bool ReplaceFile(const std::string& path, std::string_view bytes);

}  // namespace orv::service::log
