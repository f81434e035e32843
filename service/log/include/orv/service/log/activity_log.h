#pragma once

// One OrvLogInterface instance: the lines it last loaded from the activity
// log and its read position, and the six methods of IOrvLogInterface.
// Methods of one instance may be called from several threads at once.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orv::service::log {

enum class CallStatus { kOk, kFail };

// szfile when the log cannot be read (also when the store names no
// installation directory).
inline constexpr int kCannotOpen = -3;

class ActivityLog {
 public:
  // `server_element` opens the XML views ("<orvSERVER id=... name=...>\n"),
  // `server_id` names the server in them ("orvSvr1").
  using ServerElementFn = std::function<std::string()>;

  ActivityLog(ServerElementFn server_element, std::string server_id);

  CallStatus ClearLogFile();
  int GetLogFile();
  // The line at the read position, which then advances; past the last
  // loaded line the empty string, and the position stays.
  std::string GetNextLogData();
  std::string GetLogXml();
  CallStatus WriteEntry(std::string_view in_xml);
  std::string GetDataByRange(int min, int max);

  // The loaded lines (tests and benchmarks).
  [[nodiscard]] std::vector<std::string> lines() const;

 private:
  ServerElementFn server_element_;
  std::string server_id_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::size_t position_ = 0;
};

}  // namespace orv::service::log
