// IOrvLogInterface on the service's D-Bus surface.

#include <string>

#include "orv/service/log/activity_log.h"
#include "orv/service/surface.h"
#include "orv/service/views/software.h"

namespace orv::service {
namespace {

struct LogInstance {
  log::ActivityLog log{views::ServerElement, std::string(views::kServerId)};
};

log::ActivityLog& Log(const Call& call) { return call.instance.State<LogInstance>().log; }

Reply Status(log::CallStatus status, const char* what) {
  return status == log::CallStatus::kOk ? Reply::Ok() : Reply::Fail(what);
}

}  // namespace

void RegisterLogArea(MethodTable& table) {
  constexpr Interface kLog = Interface::kLog;
  table.SetInstanceState<LogInstance>(kLog);
  table.Implement(kLog, "ORVDOCKClearLogFile", [](const Call& call) {
    return Status(Log(call).ClearLogFile(), "the activity log cannot be emptied");
  });
  table.Implement(kLog, "ORVDOCKGetLogFile",
                  [](const Call& call) { return Reply::Int(Log(call).GetLogFile()); });
  table.Implement(
      kLog, "ORVDOCKGetNextLogData",
      [](const Call& call) { return Reply::Text(Log(call).GetNextLogData()); }, Dispatch::kInline);
  table.Implement(kLog, "ORVDOCKGetLogXml",
                  [](const Call& call) { return Reply::Text(Log(call).GetLogXml()); });
  table.Implement(kLog, "ORVLogWriteEntry", [](const Call& call) {
    return Status(Log(call).WriteEntry(call.Text(0)), "the entry request lacks an attribute");
  });
  table.Implement(kLog, "ORVLogGetDataByRange", [](const Call& call) {
    return Reply::Text(Log(call).GetDataByRange(call.Int(0), call.Int(1)));
  });
}

}  // namespace orv::service
