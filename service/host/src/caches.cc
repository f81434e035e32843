/*
 * Guards the two cache pointers of ServiceState with one mutex. The rebuild calls copy a pointer
 * under the lock and run Rebuild outside it.
 */
#include "orv/service/caches.h"

namespace orv::service {

void ServiceState::SetTerminalCache(std::shared_ptr<TerminalCache> cache) {
  const std::lock_guard lock(mutex_);
  terminal_cache_ = std::move(cache);
}

void ServiceState::SetSoftwareUpdateCache(std::shared_ptr<SoftwareUpdateCache> cache) {
  const std::lock_guard lock(mutex_);
  software_cache_ = std::move(cache);
}

std::shared_ptr<TerminalCache> ServiceState::terminal_cache() const {
  const std::lock_guard lock(mutex_);
  return terminal_cache_;
}

std::shared_ptr<SoftwareUpdateCache> ServiceState::software_update_cache() const {
  const std::lock_guard lock(mutex_);
  return software_cache_;
}

void ServiceState::RebuildTerminalCache() const {
  // The local copy keeps the cache alive through Rebuild even if a setter replaces it meanwhile,
  // and the mutex is not held during a long rebuild.
  if (auto cache = terminal_cache()) cache->Rebuild();
}

void ServiceState::RebuildSoftwareUpdateCache() const {
  if (auto cache = software_update_cache()) cache->Rebuild();
}

}  // namespace orv::service
