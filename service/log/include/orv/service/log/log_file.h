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

#include "orv/base/beneath.h"

namespace orv::service::log {

enum class DirectoryStatus {
  kOk,
  kNoKey,         // the management key does not exist
  kStoreFailure,  // the store cannot be read
  kNoValue,       // "InstallationDirectory" is missing or does not fit
  kRefused,       // the directory cannot be opened or is not trusted (shared_files.h)
};

// The installation directory the store names, opened: the log's files are
// reached only through `fd`, never following a link (base/beneath.h).
struct LogDirectory {
  DirectoryStatus status = DirectoryStatus::kNoValue;
  std::string path;  // for the diagnostic lines
  base::UniqueFd fd;
};
LogDirectory OpenLogDirectory();

// Directory + "/dock.log".
std::string LogPathIn(std::string_view directory);

// kFailed also when "dock.log" is a link or not a regular file.
enum class ReadStatus { kOk, kMissing, kFailed };
ReadStatus ReadLogFile(int dir_fd, std::vector<std::string>* lines);

// Holds the rewrite lock of the log in `dir_fd` while it lives.
class RewriteLock {
 public:
  explicit RewriteLock(int dir_fd);
  ~RewriteLock();
  RewriteLock(const RewriteLock&) = delete;
  RewriteLock& operator=(const RewriteLock&) = delete;
  [[nodiscard]] bool held() const { return fd_.ok(); }

 private:
  base::UniqueFd fd_;
};

// Replaces "dock.log" in `dir_fd` with `bytes` atomically; the new file has
// mode 0640 and the group "orv". A link or anything but a regular file in
// its place is left alone. On failure the old file stays as it was, a
// diagnostic line tells why, and false is returned.
bool ReplaceLogFile(int dir_fd, std::string_view bytes);

}  // namespace orv::service::log
