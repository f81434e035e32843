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

void RegisterViewsArea(MethodTable& table) {
  auto terminals = std::make_shared<views::TerminalCache>();
  auto software = std::make_shared<views::SoftwareUpdateCache>();
  table.service().SetTerminalCache(terminals);
  table.service().SetSoftwareUpdateCache(software);

  // Terminal views: served from the cache, never from the store.
  table.Implement(
      Interface::kXmlReg, "ORVGetTermCount",
      [terminals](const Call& call) { return Reply::Int(terminals->Count(call.Int(0))); },
      Dispatch::kInline);
  table.Implement(Interface::kXmlReg, "ORVGetTermXml", [terminals](const Call& call) {
    return Reply::Text(terminals->RecordPage(call.Int(0), call.Int(1), call.Int(2)));
  });
  table.Implement(Interface::kXmlReg, "ORVGetTermTableXml", [terminals](const Call& call) {
    return Reply::Text(terminals->RowPage(call.Int(0), call.Int(1), call.Int(2)));
  });
  table.Implement(Interface::kGroup, "ORVGroupGetManagementGroups",
                  [](const Call&) { return Reply::Text(views::ManagementGroupsXml()); });
  table.Implement(Interface::kGroup, "ORVGroupGetManagedModelsByGroup", [](const Call&) {
    // The model table is refreshed from the store on every call anyway; a
    // fresh one per call also forgets models that have been removed.
    core::schema::ModelTable models;
    return Reply::Text(views::ManagedModelsByGroupXml(&models));
  });

  // Model and software views.
  table.Implement(Interface::kXmlReg, "ORVGetManagedModels",
                  [](const Call&) { return Reply::Text(views::ManagedModelsXml()); });
  table.Implement(Interface::kXmlReg, "ORVGetDOCKXml",
                  [](const Call&) { return Reply::Text(views::DockXml()); });
  table.Implement(Interface::kXmlReg, "ORVGetDockXmlByModel",
                  [](const Call& call) { return Reply::Text(views::DockXmlByModel(call.Int(0))); });
  table.Implement(Interface::kXmlReg, "ORVSetDOCKPolicy", [](const Call& call) {
    const auto result = views::SetDockPolicy(call.Text(0), call.Int(1));
    if (result == views::PolicyResult::kWritten) return Reply::Ok();
    return Reply::Fail(std::string(views::PolicyResultText(result)));
  });

  // Software update cache.
  table.Implement(
      Interface::kXmlReg, "ORVGetUpdateTime",
      [software](const Call&) { return Reply::Text(software->UpdateTime()); }, Dispatch::kInline);
  table.Implement(
      Interface::kXmlReg, "ORVGetUpdateXML",
      [software](const Call&) { return Reply::Text(software->UpdateXml()); }, Dispatch::kInline);
  table.Implement(
      Interface::kXmlReg, "ORVGetUpdateXMLByModel",
      [software](const Call& call) { return Reply::Text(software->UpdateXmlByModel(call.Int(0))); },
      Dispatch::kInline);

  // Terminal record update. The watcher only marks its cache stale while
  // updates run.
  table.Implement(Interface::kXmlReg, "ORVXmlUpdateManagedTerminalList", [](const Call& call) {
    const BulkUpdate bulk(call.service);
    const views::RecordOutcome outcome = views::UpdateManagedTerminal(call.Text(0));
    if (views::IsFailure(outcome.result)) return Reply::Fail(outcome.detail);
    return Reply::Text(std::string());
  });
}

}  // namespace orv::service
