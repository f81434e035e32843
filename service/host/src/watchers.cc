/*
 * Runs the two store watchers and owns their threads. Each watcher arms a subtree watch, rebuilds
 * its cache, then loops on the stop event and the change signal, re-arming before each rebuild.
 * The terminal watcher also wakes once per check interval to finish a stale cache and clear both
 * flags. Watchers gives each thread its own shared pointers and a done event, so the destructor
 * joins finished threads and detaches the rest.
 */
#include "orv/service/watchers.h"

#include <cstdlib>

#include "orv/core/schema.h"
#include "orv/service/diag.h"
#include "orv/store/store.h"

namespace orv::service {

namespace {
constexpr bool kSubtree = true;
}  // namespace

std::chrono::milliseconds CheckIntervalFromEnvironment() {
  // Only a whole positive decimal is taken: "1500" gives 1500 ms, while "", "15s", "0" or "-5"
  // give the default.
  if (const char* text = std::getenv("TIDEWATER_CHECK_INTERVAL_MS")) {
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    if (end != text && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return kDefaultCheckInterval;
}

void RunTerminalWatcher(ServiceState& state, const base::Event& stop,
                        std::chrono::milliseconds check_interval) {
  store::Key key;
  if (core::schema::CreateManagement(core::schema::kManagedTerminals, store::Access::kFull, &key) !=
      store::Status::kOk) {
    LogLine("Terminal watcher: cannot open Managed Terminals");
    return;
  }
  store::Status status = store::Status::kOk;
  // The watch is armed before the first rebuild, so a change made while that rebuild runs is still
  // signalled.
  const auto signal = store::ArmWatch(key, kSubtree, store::kChangeAll, &status);
  // The cache is built once even when arming failed, before the watcher returns.
  state.RebuildTerminalCache();
  state.terminal_cache_stale.store(false);
  if (!signal) {
    LogLine("Terminal watcher: cannot watch Managed Terminals (%s)",
            std::string(store::StatusName(status)).c_str());
    return;
  }
  for (bool running = true; running;) {
    const int which = base::WaitAny({&stop, signal.get()}, check_interval);
    // Index 0 is the stop event, and a failed wait also ends the watcher; any other value except 1
    // means the interval passed without a change.
    if (which == 0 || which == base::kWaitFailed) break;
    if (which == 1) {
      // Re-arm before reading, so a change made during the rebuild is not lost.
      running = store::Rearm(key, kSubtree, store::kChangeAll, *signal) == store::Status::kOk;
      state.terminal_cache_stale.store(true);
      // During a bulk update only the stale flag is set, and the timeout branch rebuilds later.
      if (!state.bulk_update_in_progress.load()) state.RebuildTerminalCache();
    } else if (state.terminal_cache_stale.load()) {
      state.RebuildTerminalCache();
      state.terminal_cache_stale.store(false);
      // Both flags are cleared only here, after a whole interval with no change, so a rebuild
      // skipped for a bulk update happens at most one interval late.
      state.bulk_update_in_progress.store(false);
    }
  }
}

void RunSoftwareWatcher(ServiceState& state, const base::Event& stop) {
  store::Key key;
  // Unlike the terminal tree, Managed Software is only opened, not created; if it is missing, the
  // watcher ends.
  if (core::schema::OpenManagement(core::schema::kManagedSoftware, store::Access::kFull, &key) !=
      store::Status::kOk) {
    LogLine("Software watcher: cannot open Managed Software");
    return;
  }
  store::Status status = store::Status::kOk;
  const auto signal = store::ArmWatch(key, kSubtree, store::kChangeAll, &status);
  state.RebuildSoftwareUpdateCache();
  if (!signal) {
    LogLine("Software watcher: cannot watch Managed Software (%s)",
            std::string(store::StatusName(status)).c_str());
    return;
  }
  for (bool running = true; running;) {
    // A negative wait means no time limit, so only the stop event, a change or a failed wait wakes
    // the watcher.
    const int which = base::WaitAny({&stop, signal.get()}, std::chrono::milliseconds(-1));
    if (which != 1) break;
    running = store::Rearm(key, kSubtree, store::kChangeAll, *signal) == store::Status::kOk;
    state.RebuildSoftwareUpdateCache();
  }
}

Watchers::Watchers(std::shared_ptr<ServiceState> state, std::shared_ptr<base::Event> stop,
                   std::chrono::milliseconds check_interval)
    : state_(std::move(state)), stop_(std::move(stop)), check_interval_(check_interval) {}

Watchers::~Watchers() {
  for (std::thread* t : {&terminal_, &software_}) {
    if (!t->joinable()) continue;
    // A set done event means the thread function has returned, so join will not block; an
    // unfinished thread is detached instead.
    const bool done = (t == &terminal_ ? terminal_done_ : software_done_)->IsSet();
    if (done) {
      t->join();
    } else {
      t->detach();  // holds its own references to the state and the events
    }
  }
}

void Watchers::Start() {
  terminal_ = std::thread(
      [state = state_, stop = stop_, done = terminal_done_, interval = check_interval_] {
        RunTerminalWatcher(*state, *stop, interval);
        // Set only after Run returns, so a set event means the watcher's work is over.
        done->Set();
      });
  software_ = std::thread([state = state_, stop = stop_, done = software_done_] {
    RunSoftwareWatcher(*state, *stop);
    done->Set();
  });
}

bool Watchers::WaitForEnd(int waits, std::chrono::milliseconds each) {
  for (int i = 0; i < waits; ++i) {
    // A thread that was never started counts as ended.
    const bool terminal_done = !terminal_.joinable() || terminal_done_->IsSet();
    const bool software_done = !software_.joinable() || software_done_->IsSet();
    if (terminal_done && software_done) return true;
    (terminal_done ? software_done_ : terminal_done_)->Wait(each);
  }
  // Checked once more after the last wait.
  return (!terminal_.joinable() || terminal_done_->IsSet()) &&
         (!software_.joinable() || software_done_->IsSet());
}

}  // namespace orv::service
