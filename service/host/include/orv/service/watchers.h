#pragma once

// The two watcher threads that keep the caches in step with the store.
//
// Terminal watcher: watches `Managed Terminals` (created if missing). It
// rebuilds the terminal cache once at start; on a change it re-arms the
// watch first, marks the cache stale and rebuilds at once unless a bulk
// update is in progress; after a check interval without a change it
// rebuilds a stale cache and clears both flags. So every change is followed
// by a second rebuild one check interval later, and a change made during a
// bulk update is picked up at the end of the next interval.
//
// Software watcher: watches `Managed Software` (not created). It rebuilds the
// software update cache at start and after every change, without a time
// limit.
//
// A watcher that cannot open its key ends at once; one whose watch cannot be
// re-armed ends after the rebuild in progress.

#include <chrono>
#include <memory>
#include <thread>

#include "orv/base/event.h"
#include "orv/service/caches.h"

namespace orv::service {

inline constexpr std::chrono::milliseconds kDefaultCheckInterval{37000};
// TIDEWATER_CHECK_INTERVAL_MS, else 37000 ms.
std::chrono::milliseconds CheckIntervalFromEnvironment();

void RunTerminalWatcher(ServiceState& state, const base::Event& stop,
                        std::chrono::milliseconds check_interval);
void RunSoftwareWatcher(ServiceState& state, const base::Event& stop);

// Both watchers on their own threads. The state and the stop event are
// shared, so a watcher that has not ended when the owner gives up waiting
// can be left behind safely.
class Watchers {
 public:
  Watchers(std::shared_ptr<ServiceState> state, std::shared_ptr<base::Event> stop,
           std::chrono::milliseconds check_interval);
  ~Watchers();
  Watchers(const Watchers&) = delete;
  Watchers& operator=(const Watchers&) = delete;

  // Starts the terminal watcher, then the software watcher.
  void Start();
  // Up to `waits` waits of `each`, ending early when both have ended. True
  // when both ended. Threads still running are detached on destruction.
  bool WaitForEnd(int waits = 6, std::chrono::milliseconds each = std::chrono::milliseconds(1000));

 private:
  std::shared_ptr<ServiceState> state_;
  std::shared_ptr<base::Event> stop_;
  std::chrono::milliseconds check_interval_;
  std::shared_ptr<base::Event> terminal_done_ = std::make_shared<base::Event>();
  std::shared_ptr<base::Event> software_done_ = std::make_shared<base::Event>();
  std::thread terminal_;
  std::thread software_;
};

}  // namespace orv::service
