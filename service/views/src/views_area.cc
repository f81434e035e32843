// The views area's methods on the D-Bus surface: terminal views, model and
// software views, the software update cache and the terminal record update.

#include <memory>
#include <mutex>
#include <string>

#include "orv/core/schema.h"
#include "orv/service/caches.h"
#include "orv/service/surface.h"
#include "orv/service/views/group_views.h"
#include "orv/service/views/software.h"
#include "orv/service/views/terminal_cache.h"
#include "orv/service/views/terminal_update.h"
#include "orv/service/views/update_cache.h"

namespace orv::service {
namespace {

// *Bulk update in progress* stays set while any record update runs, and is
// cleared when the last one leaves, on every way out (exceptions too).
// Cleared by each call on its own, one finishing call would let the watcher
// rebuild the whole cache at every change the others make.
class BulkUpdate {
 public:
  explicit BulkUpdate(ServiceState& service) : service_(service) {
    const std::lock_guard lock(mutex_);
    ++active_;
    service_.bulk_update_in_progress.store(true);
  }
  ~BulkUpdate() {
    const std::lock_guard lock(mutex_);
    if (--active_ == 0) service_.bulk_update_in_progress.store(false);
  }
  BulkUpdate(const BulkUpdate&) = delete;
  BulkUpdate& operator=(const BulkUpdate&) = delete;

 private:
  static inline std::mutex mutex_;
  static inline int active_ = 0;
  ServiceState& service_;
};

}  // namespace

namespace Reg = api::IOrvXmlReg;
namespace Grp = api::IOrvGroupInterface;

void RegisterViewsArea(MethodTable& table) {
  auto terminals = std::make_shared<views::TerminalCache>();
  auto software = std::make_shared<views::SoftwareUpdateCache>();
  table.service().SetTerminalCache(terminals);
  table.service().SetSoftwareUpdateCache(software);

  // Terminal views: served from the cache, never from the store.
  table.Implement<Reg::ORVGetTermCount>(
      [terminals](const Call&, const Reg::ORVGetTermCount::In& in) {
        return terminals->Count(in.termid);
      },
      Dispatch::kInline);
  table.Implement<Reg::ORVGetTermXml>([terminals](const Call&, const Reg::ORVGetTermXml::In& in) {
    return terminals->RecordPage(in.termid, in.min, in.max);
  });
  table.Implement<Reg::ORVGetTermTableXml>(
      [terminals](const Call&, const Reg::ORVGetTermTableXml::In& in) {
        return terminals->RowPage(in.termid, in.min, in.max);
      });
  table.Implement<Grp::ORVGroupGetManagementGroups>(
      [](const Call&, const Grp::ORVGroupGetManagementGroups::In&) {
        return views::ManagementGroupsXml();
      });
  table.Implement<Grp::ORVGroupGetManagedModelsByGroup>(
      [](const Call&, const Grp::ORVGroupGetManagedModelsByGroup::In&) {
        // The model table is refreshed from the store on every call anyway; a
        // fresh one per call also forgets models that have been removed.
        core::schema::ModelTable models;
        return views::ManagedModelsByGroupXml(&models);
      });

  // Model and software views.
  table.Implement<Reg::ORVGetManagedModels>(
      [](const Call&, const Reg::ORVGetManagedModels::In&) { return views::ManagedModelsXml(); });
  table.Implement<Reg::ORVGetDOCKXml>(
      [](const Call&, const Reg::ORVGetDOCKXml::In&) { return views::DockXml(); });
  table.Implement<Reg::ORVGetDockXmlByModel>(
      [](const Call&, const Reg::ORVGetDockXmlByModel::In& in) {
        return views::DockXmlByModel(in.mod);
      });
  table.Implement<Reg::ORVSetDOCKPolicy>(
      [](const Call&, const Reg::ORVSetDOCKPolicy::In& in) -> Result<void> {
        const auto result = views::SetDockPolicy(in.kID, in.val);
        if (result == views::PolicyResult::kWritten) return {};
        return Failure::Fail(std::string(views::PolicyResultText(result)));
      });

  // Software update cache.
  table.Implement<Reg::ORVGetUpdateTime>(
      [software](const Call&, const Reg::ORVGetUpdateTime::In&) { return software->UpdateTime(); },
      Dispatch::kInline);
  table.Implement<Reg::ORVGetUpdateXML>(
      [software](const Call&, const Reg::ORVGetUpdateXML::In&) { return software->UpdateXml(); },
      Dispatch::kInline);
  table.Implement<Reg::ORVGetUpdateXMLByModel>(
      [software](const Call&, const Reg::ORVGetUpdateXMLByModel::In& in) {
        return software->UpdateXmlByModel(in.model);
      },
      Dispatch::kInline);

  // Terminal record update. The watcher only marks its cache stale while
  // updates run.
  table.Implement<Reg::ORVXmlUpdateManagedTerminalList>(
      [](const Call& call,
         const Reg::ORVXmlUpdateManagedTerminalList::In& in) -> Result<std::string> {
        const BulkUpdate bulk(call.service);
        const views::RecordOutcome outcome = views::UpdateManagedTerminal(in.xmlID);
        if (views::IsFailure(outcome.result)) return Failure::Fail(outcome.detail);
        return std::string();
      });
}

}  // namespace orv::service
