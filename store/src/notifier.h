#pragma once

// Change notification of one store file across processes. Beside the store
// file lies a small shared file ("-notify"): its first 8 bytes count the
// commits of every process (the generation, which tells a handle whether
// its kept listing is still current), and a write to it wakes the other
// processes. A process with armed watches runs one thread per store file
// that waits for that wake-up, or a second at most, reads the new change
// records from the backend's change log and sets the matching watches.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "orv/base/event.h"
#include "watch_hub.h"

namespace orv::store::internal {

// What the notifier needs of a backend: its change log.
class ChangeLog {
 public:
  virtual ~ChangeLog() = default;
  // Every change record numbered above `after`, oldest first. Called from
  // the notifier's own thread.
  virtual Status ChangesAfter(std::int64_t after, std::vector<ChangeRecord>* out) = 0;
};

class ChangeNotifier {
 public:
  // Opens the shared file at `shared_path`, creating it with `mode`. When it
  // cannot be opened only this process's own changes notify and
  // Generation() differs at every call. `log` must outlive the notifier.
  ChangeNotifier(const std::string& shared_path, mode_t mode, ChangeLog* log);
  ~ChangeNotifier();
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  // Differs whenever any process has committed a change since; cheap.
  std::uint64_t Generation();

  // Arms a watch for the changes numbered after the one `latest` reports.
  // `latest` runs with delivery held off, so no change committed meanwhile
  // is missed; its failure is returned and nothing is armed.
  Status Arm(const WatchRequest& request, const std::function<Status(std::int64_t*)>& latest);
  void Cancel(std::uint64_t owner);

  // After `changes` were committed: bump the generation, set this process's
  // matching watches at once and wake the other processes.
  void Committed(std::span<const ChangeRecord> changes);
  // Listings of every process are stale (a write batch wrote, and commits
  // later): bump the generation without waking anyone.
  void Invalidate() { BumpGeneration(); }

 private:
  void BumpGeneration();
  void Loop();

  ChangeLog* log_;
  int fd_ = -1;
  bool writable_ = false;
  std::uint64_t* generation_ = nullptr;  // in the shared file
  std::atomic<std::uint64_t> local_generation_{0};
  int inotify_fd_ = -1;
  base::Event stop_event_;
  WatchHub hub_;
  // Guarded by hub_.mutex().
  bool running_ = false;
  bool stopping_ = false;
  // The newest change record the thread has read and delivered. A watch is
  // armed after the newest record there is, so no armed watch waits for one
  // at or below this; reading from here keeps each wake-up to the new rows
  // rather than everything since the oldest watch.
  std::int64_t read_upto_ = 0;
  std::thread thread_;
};

}  // namespace orv::store::internal
