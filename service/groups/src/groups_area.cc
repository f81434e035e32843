// IOrvGroupInterface's group operations on the service's D-Bus surface.

#include "orv/service/groups/group_interface.h"
#include "orv/service/surface.h"
#include "orv/service/views/update_cache.h"

namespace orv::service {
namespace {

groups::GroupInterface& Group(const Call& call) {
  return call.instance.State<groups::GroupInterface>();
}

}  // namespace

void RegisterGroupsArea(MethodTable& table) {
  constexpr Interface kGroup = Interface::kGroup;
  table.SetInstanceState<groups::GroupInterface>(kGroup);

  table.Implement(kGroup, "ORVGroupCheckForReferenceTerminal", [](const Call& call) {
    return Reply::Text(Group(call).CheckForReferenceTerminal(call.Int(0), call.Text(1)));
  });
  table.Implement(kGroup, "ORVGroupGetUpdateTime",
                  [](const Call& call) { return Reply::Text(views::UpdateTime(call.service)); });
  table.Implement(kGroup, "ORVGroupResetReferenceTerminal", [](const Call& call) {
    if (Group(call).ResetReferenceTerminal(call.Text(0))) views::SetUpdateTimeNow(call.service);
    return Reply::Ok();
  });
  table.Implement(kGroup, "ORVGroupSetReferenceTerminal", [](const Call& call) {
    Group(call).SetReferenceTerminal(call.Text(0), call.Int(1), call.Text(2));
    return Reply::Ok();
  });
  table.Implement(kGroup, "ORVGroupGetEnvironment", [](const Call& call) {
    return Reply::Text(Group(call).GetEnvironment(call.Text(0)));
  });
  table.Implement(kGroup, "ORVCreateGroup", [](const Call& call) {
    Group(call).CreateGroup(call.Text(0));
    return Reply::Ok();
  });
  table.Implement(kGroup, "ORVGroupDelete", [](const Call& call) {
    Group(call).Delete(call.Text(0));
    return Reply::Ok();
  });
  table.Implement(kGroup, "ORVGroupSetManagedModel", [](const Call& call) {
    return Reply::Text(Group(call).SetManagedModel(call.Text(0), call.Text(1)));
  });
  table.Implement(kGroup, "ORVGroupSetUpdateTime", [](const Call& call) {
    views::SetUpdateTimeNow(call.service);
    return Reply::Ok();
  });
}

}  // namespace orv::service
