// The service-control methods, on IOrvSCMInterface and on IOrvXmlReg alike.

#include "orv/service/scm/allow_list.h"
#include "orv/service/scm/service_control.h"
#include "orv/service/scm/status_text.h"
#include "orv/service/surface.h"

namespace orv::service {

void RegisterScmArea(MethodTable& table) {
  // Unprivileged callers control only the units root lists.
  table.SetScopeCheck(Scope::kListedUnit,
                      [](const Call& call) { return scm::UnitAllowed(call.Text(0)); });
  for (const Interface iface : {Interface::kScm, Interface::kXmlReg}) {
    table.Implement(
        iface, "ORVGetLastErrorString",
        [](const Call& call) {
          return Reply::Text(scm::LastErrorString(call.Text(0), call.Int(1)));
        },
        Dispatch::kInline);
    table.Implement(iface, "ORVGetStatus", [](const Call& call) {
      return Reply::Int(scm::ServiceControl().GetStatus(call.Text(0)));
    });
    table.Implement(
        iface, "ORVGetStatusString",
        [](const Call& call) { return Reply::Text(scm::StatusString(call.Int(0))); },
        Dispatch::kInline);
    table.Implement(iface, "ORVStartService", [](const Call& call) {
      return Reply::Int(scm::ServiceControl().Start(call.Text(0)));
    });
    table.Implement(iface, "ORVStopService", [](const Call& call) {
      return Reply::Int(scm::ServiceControl().Stop(call.Text(0)));
    });
  }
}

}  // namespace orv::service
