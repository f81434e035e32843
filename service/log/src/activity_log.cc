/*
 * Implements the instance's activity log calls on top of the record format and the on-disk file
 * helpers. The cached lines and the read position are guarded by the instance mutex, so
 * GetLogFile, WriteEntry and ClearLogFile each reset or reload them as one step. The XML views
 * copy the lines through lines() and build the document outside the lock. Every file access first
 * opens the installation directory named in the store, and WriteEntry holds the cross-process
 * rewrite lock from its read through the cut, the append and the replace.
 */
#include "orv/service/log/activity_log.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "orv/service/diag.h"
#include "orv/service/log/log_file.h"
#include "orv/service/log/log_format.h"

namespace orv::service::log {
namespace {

// The log's directory, or nullopt when the store names no installation
// directory or it is refused (with the diagnostic line for an unreadable
// management key).
std::optional<LogDirectory> LocateLog() {
  // Only a missing or unreadable management key gets a diagnostic line; a missing value or a
  // refused directory returns nullopt without one.
  LogDirectory directory = OpenLogDirectory();
  switch (directory.status) {
    case DirectoryStatus::kOk:
      return directory;
    case DirectoryStatus::kNoKey:
    case DirectoryStatus::kStoreFailure:
      LogLine("Failed to open Kestrel Management Registry Key");
      return std::nullopt;
    case DirectoryStatus::kNoValue:
    case DirectoryStatus::kRefused:
      break;
  }
  return std::nullopt;
}

}  // namespace

ActivityLog::ActivityLog(ServerElementFn server_element, std::string server_id)
    : server_element_(std::move(server_element)), server_id_(std::move(server_id)) {}

int ActivityLog::GetLogFile() {
  const std::lock_guard lock(mutex_);
  // The cache and position are reset first, so a failed load leaves the instance empty rather than
  // holding stale lines.
  lines_.clear();
  position_ = 0;
  const auto directory = LocateLog();
  if (!directory) return kCannotOpen;
  std::vector<std::string> lines;
  // A missing file also gives kCannotOpen here, while WriteEntry treats a missing file as an empty
  // log and creates it.
  if (ReadLogFile(directory->fd.get(), &lines) != ReadStatus::kOk) return kCannotOpen;
  lines_ = std::move(lines);
  return static_cast<int>(lines_.size());
}

std::string ActivityLog::GetNextLogData() {
  const std::lock_guard lock(mutex_);
  if (position_ >= lines_.size()) return {};
  return lines_[position_++];
}

std::string ActivityLog::GetLogXml() {
  // The copy is taken under the lock, and server_element_ is then called with the lock released.
  std::vector<std::string> lines = this->lines();
  return LogXml(server_element_(), server_id_, lines);
}

std::string ActivityLog::GetDataByRange(int min, int max) {
  std::vector<std::string> lines = this->lines();
  return LogRangeXml(server_element_(), server_id_, lines, min, max);
}

std::vector<std::string> ActivityLog::lines() const {
  const std::lock_guard lock(mutex_);
  return lines_;
}

CallStatus ActivityLog::WriteEntry(std::string_view in_xml) {
  const std::lock_guard lock(mutex_);
  lines_.clear();
  position_ = 0;
  const auto directory = LocateLog();
  if (!directory) return CallStatus::kOk;

  const int dir_fd = directory->fd.get();
  // The lock is taken before the read, so no other writer, in this process or another, can replace
  // the file between this read and the replace below.
  const RewriteLock rewrite(dir_fd);
  // When the log cannot be located or locked, the entry is dropped and kOk is still returned.
  if (!rewrite.held()) return CallStatus::kOk;
  std::vector<std::string> lines;
  if (ReadLogFile(dir_fd, &lines) == ReadStatus::kFailed) {
    // Rewriting now would drop every entry we could not read.
    LogLine("Cannot read %s: %s", LogPathIn(directory->path).c_str(), std::strerror(errno));
    return CallStatus::kOk;
  }
  // The cut happens before parsing, so even a request that adds nothing rewrites an overfull log
  // down to 798 lines.
  CutToBound(&lines);
  // After this the instance holds the cut file lines without the new entry, read from position 0.
  lines_ = lines;

  EntryRequest request;
  const RequestStatus parsed = ParseEntryRequest(in_xml, &request);
  std::string bytes = EncodeRecords(lines);
  if (parsed == RequestStatus::kOk) {
    AppendRecord(&bytes, CurrentDateLine());
    AppendRecord(&bytes, FormatActionLine(request));
  }
  ReplaceLogFile(dir_fd, bytes);
  // Only a request missing an attribute reports kFail; text that is not well formed, or another
  // root, returns kOk.
  return parsed == RequestStatus::kMissingAttribute ? CallStatus::kFail : CallStatus::kOk;
}

CallStatus ActivityLog::ClearLogFile() {
  const std::lock_guard lock(mutex_);
  const LogDirectory directory = OpenLogDirectory();
  // Unlike the other methods, this reports a store or directory failure; no key or no value counts
  // as nothing to clear.
  switch (directory.status) {
    case DirectoryStatus::kStoreFailure:
    case DirectoryStatus::kRefused:
      return CallStatus::kFail;
    case DirectoryStatus::kNoKey:
    case DirectoryStatus::kNoValue:
      return CallStatus::kOk;  // no installation: nothing to clear
    case DirectoryStatus::kOk:
      break;
  }
  const RewriteLock rewrite(directory.fd.get());
  // Replacing with no bytes leaves a zero-length log, and the cache is cleared only after that has
  // succeeded.
  if (!rewrite.held() || !ReplaceLogFile(directory.fd.get(), {})) return CallStatus::kFail;
  lines_.clear();
  position_ = 0;
  return CallStatus::kOk;
}

}  // namespace orv::service::log
