// The service-control methods, on IOrvSCMInterface and on IOrvXmlReg alike.

#include "orv/service/scm/allow_list.h"
#include "orv/service/scm/service_control.h"
#include "orv/service/scm/status_text.h"
#include "orv/service/surface.h"

namespace orv::service {
namespace {

namespace Scm = api::IOrvSCMInterface;
namespace Reg = api::IOrvXmlReg;

// The scope kListedUnit reads the unit at argument 0 of each method it guards.
static_assert(Scm::ORVGetStatus::Arg::svcName == 0 && Scm::ORVStartService::Arg::svcName == 0 &&
              Scm::ORVStopService::Arg::svcName == 0);
// Both interfaces keep the unit name first, because the one kListedUnit check reads argument 0
// whichever interface the call came in on.
static_assert(Reg::ORVGetStatus::Arg::svcName == 0 && Reg::ORVStartService::Arg::svcName == 0 &&
              Reg::ORVStopService::Arg::svcName == 0);

// The same five bodies on either interface.
template <class LastErrorString, class GetStatus, class StatusString, class StartService,
          class StopService>
void ImplementOn(MethodTable& table) {
  // The two text methods only format strings and never reach systemd, so they run inline; the
  // three that talk to the bus take the table's default dispatch.
  table.Implement<LastErrorString>(
      [](const Call&, const typename LastErrorString::In& in) {
        return scm::LastErrorString(in.prefix, in.errn);
      },
      Dispatch::kInline);
  table.Implement<GetStatus>([](const Call&, const typename GetStatus::In& in) {
    // A fresh ServiceControl per call with default Timing, so each call opens its own systemd
    // connection and may wait up to the 10 s hint on start or the 30 s limit on stop.
    return scm::ServiceControl().GetStatus(in.svcName);
  });
  table.Implement<StatusString>(
      [](const Call&, const typename StatusString::In& in) { return scm::StatusString(in.status); },
      Dispatch::kInline);
  table.Implement<StartService>([](const Call&, const typename StartService::In& in) {
    return scm::ServiceControl().Start(in.svcName);
  });
  table.Implement<StopService>([](const Call&, const typename StopService::In& in) {
    return scm::ServiceControl().Stop(in.svcName);
  });
}

}  // namespace

// The scope check calls UnitAllowed, which reads the store each time, so a change to the list
// counts from the next guarded call.
void RegisterScmArea(MethodTable& table) {
  // Unprivileged callers control only the units root lists.
  table.SetScopeCheck(Scope::kListedUnit,
                      [](const Call& call) { return scm::UnitAllowed(call.Text(0)); });
  // The same bodies are registered twice, once per interface, so both answer every call
  // identically.
  ImplementOn<Scm::ORVGetLastErrorString, Scm::ORVGetStatus, Scm::ORVGetStatusString,
              Scm::ORVStartService, Scm::ORVStopService>(table);
  ImplementOn<Reg::ORVGetLastErrorString, Reg::ORVGetStatus, Reg::ORVGetStatusString,
              Reg::ORVStartService, Reg::ORVStopService>(table);
}

}  // namespace orv::service
