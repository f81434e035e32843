// IOrvGroupInterface's group operations on the service's D-Bus surface.

#include "orv/service/groups/group_interface.h"
#include "orv/service/surface.h"
#include "orv/service/views/update_cache.h"

namespace orv::service {
namespace {

// Every method reaches the GroupInterface held by the called instance, so each instance keeps its
// own group state instead of sharing one.
groups::GroupInterface& Group(const Call& call) {
  return call.instance.State<groups::GroupInterface>();
}

}  // namespace

namespace Grp = api::IOrvGroupInterface;

void RegisterGroupsArea(MethodTable& table) {
  // Gives each instance of this interface its own GroupInterface, which Group() then returns for
  // each call.
  table.SetInstanceState<groups::GroupInterface>(Grp::kId);

  table.Implement<Grp::ORVGroupCheckForReferenceTerminal>(
      [](const Call& call, const Grp::ORVGroupCheckForReferenceTerminal::In& in) {
        return Group(call).CheckForReferenceTerminal(in.mt, in.id);
      });
  table.Implement<Grp::ORVGroupGetUpdateTime>(
      [](const Call& call, const Grp::ORVGroupGetUpdateTime::In&) {
        // The inputs are ignored. The time comes from the service's software update cache, the
        // same one the XmlReg interface reads.
        return views::UpdateTime(call.service);
      });
  table.Implement<Grp::ORVGroupResetReferenceTerminal>(
      [](const Call& call, const Grp::ORVGroupResetReferenceTerminal::In& in) {
        // The update time moves only when ResetReferenceTerminal reports true; an empty id leaves
        // it alone, as the area test checks.
        if (Group(call).ResetReferenceTerminal(in.id)) views::SetUpdateTimeNow(call.service);
      });
  table.Implement<Grp::ORVGroupSetReferenceTerminal>(
      [](const Call& call, const Grp::ORVGroupSetReferenceTerminal::In& in) {
        // Unlike a reset, setting a reference terminal leaves the update time as it is.
        Group(call).SetReferenceTerminal(in.grp, in.mt, in.id);
      });
  table.Implement<Grp::ORVGroupGetEnvironment>(
      [](const Call& call, const Grp::ORVGroupGetEnvironment::In& in) {
        return Group(call).GetEnvironment(in.id);
      });
  table.Implement<Grp::ORVCreateGroup>(
      [](const Call& call, const Grp::ORVCreateGroup::In& in) { Group(call).CreateGroup(in.grp); });
  table.Implement<Grp::ORVGroupDelete>(
      [](const Call& call, const Grp::ORVGroupDelete::In& in) { Group(call).Delete(in.grp); });
  table.Implement<Grp::ORVGroupSetManagedModel>(
      [](const Call& call, const Grp::ORVGroupSetManagedModel::In& in) {
        return Group(call).SetManagedModel(in.id, in.grp);
      });
  table.Implement<Grp::ORVGroupSetUpdateTime>(
      [](const Call& call, const Grp::ORVGroupSetUpdateTime::In&) {
        // Stamps the current time without rebuilding the cached texts.
        views::SetUpdateTimeNow(call.service);
      });
}

}  // namespace orv::service
