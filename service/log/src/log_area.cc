// IOrvLogInterface on the service's D-Bus surface.

#include <string>

#include "orv/service/log/activity_log.h"
#include "orv/service/surface.h"
#include "orv/service/views/software.h"

namespace orv::service {
namespace {

// Each interface instance gets its own LogInstance, so the cached lines and the read position
// belong to that instance; the server element and id come from the software views.
struct LogInstance {
  log::ActivityLog log{views::ServerElement, std::string(views::kServerId)};
};

log::ActivityLog& LogOf(const Call& call) { return call.instance.State<LogInstance>().log; }

// kFail becomes a failure carrying `what`, and kOk an empty success.
Result<void> Status(log::CallStatus status, const char* what) {
  if (status == log::CallStatus::kOk) return {};
  return Failure::Fail(what);
}

}  // namespace

namespace Log = api::IOrvLogInterface;

void RegisterLogArea(MethodTable& table) {
  table.SetInstanceState<LogInstance>(Log::kId);
  table.Implement<Log::ORVDOCKClearLogFile>(
      [](const Call& call, const Log::ORVDOCKClearLogFile::In&) {
        return Status(LogOf(call).ClearLogFile(), "the activity log cannot be emptied");
      });
  table.Implement<Log::ORVDOCKGetLogFile>(
      [](const Call& call, const Log::ORVDOCKGetLogFile::In&) { return LogOf(call).GetLogFile(); });
  // This call is dispatched with kInline; it touches no file or store and only returns a cached
  // line under the instance mutex.
  table.Implement<Log::ORVDOCKGetNextLogData>(
      [](const Call& call, const Log::ORVDOCKGetNextLogData::In&) {
        return LogOf(call).GetNextLogData();
      },
      Dispatch::kInline);
  table.Implement<Log::ORVDOCKGetLogXml>(
      [](const Call& call, const Log::ORVDOCKGetLogXml::In&) { return LogOf(call).GetLogXml(); });
  // The message names a missing attribute because that is the only case in which WriteEntry
  // reports kFail.
  table.Implement<Log::ORVLogWriteEntry>([](const Call& call, const Log::ORVLogWriteEntry::In& in) {
    return Status(LogOf(call).WriteEntry(in.inXml), "the entry request lacks an attribute");
  });
  table.Implement<Log::ORVLogGetDataByRange>(
      [](const Call& call, const Log::ORVLogGetDataByRange::In& in) {
        return LogOf(call).GetDataByRange(in.min, in.max);
      });
}

}  // namespace orv::service
