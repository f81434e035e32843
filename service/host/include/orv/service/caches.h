#pragma once

// The cache rebuild seam between the host's watcher threads and the areas
// that own the caches.
//
// How an area plugs in
// --------------------
// * The terminal cache (terminal views) and the software update cache
//   (software update views) are implemented in service/views/. In its area
//   registration function (see orv/service/surface.h) the views area makes
//   its objects and hands them over:
//
//       void RegisterViewsArea(MethodTable& table) {
//         auto terminals = std::make_shared<MyTerminalCache>();
//         table.service().SetTerminalCache(terminals);
//         table.service().SetSoftwareUpdateCache(std::make_shared<MySoftwareCache>());
//         table.Implement(Interface::kXmlReg, "ORVGetTermCount", ...);  // may capture `terminals`
//       }
//
//   The caches must be set before the run loop starts the watchers; setting
//   them later is allowed (tests) but the watchers only look them up when
//   they rebuild.
// * Rebuild() runs on a watcher thread while methods read the cache on
//   worker threads: build the new content aside, then swap it in under the
//   cache's own lock, so that a reader sees either the old or the new
//   content, never a half-built one.
// * The flags *terminal cache stale* and *bulk update in progress* live in
//   ServiceState. The views area's record updates keep *bulk update in
//   progress* set while any of them runs (a count of the calls in progress,
//   cleared on every way out of the last); the terminal watcher reads and
//   clears both.
// * Group operations read and set the update time through
//   software_update_cache() (null until the views area has set one: treat
//   as an empty update time and do nothing on set).

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace orv::service {

class TerminalCache {
 public:
  virtual ~TerminalCache() = default;
  // Empties and refills the cache from `Managed Terminals`.
  virtual void Rebuild() = 0;
};

class SoftwareUpdateCache {
 public:
  virtual ~SoftwareUpdateCache() = default;
  // Rebuilds the texts from the software tree and sets the update time.
  virtual void Rebuild() = 0;
  // "%Y%m%d.%H%M%S", empty until first set.
  [[nodiscard]] virtual std::string UpdateTime() const = 0;
  // Sets the update time to now without touching the texts.
  virtual void SetUpdateTimeNow() = 0;
};

// Service-wide state shared by the watcher threads and the methods. One per
// process, owned by the run loop; methods reach it as Call::service.
class ServiceState {
 public:
  ServiceState() = default;
  ServiceState(const ServiceState&) = delete;
  ServiceState& operator=(const ServiceState&) = delete;

  std::atomic<bool> terminal_cache_stale{false};
  std::atomic<bool> bulk_update_in_progress{false};

  void SetTerminalCache(std::shared_ptr<TerminalCache> cache);
  void SetSoftwareUpdateCache(std::shared_ptr<SoftwareUpdateCache> cache);
  [[nodiscard]] std::shared_ptr<TerminalCache> terminal_cache() const;
  [[nodiscard]] std::shared_ptr<SoftwareUpdateCache> software_update_cache() const;

  // What the watchers call; a no-op while no cache is set.
  void RebuildTerminalCache() const;
  void RebuildSoftwareUpdateCache() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<TerminalCache> terminal_cache_;
  std::shared_ptr<SoftwareUpdateCache> software_cache_;
};

}  // namespace orv::service
