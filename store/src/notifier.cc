#include "notifier.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>

namespace orv::store::internal {
namespace {

using Clock = std::chrono::steady_clock;

// Layout of the shared file, which every process of the store maps: the
// generation counter at offset 0, the byte written to wake the others at
// kSignalOffset (on a cache line of its own).
constexpr std::size_t kSharedFileSize = 4096;
constexpr off_t kSignalOffset = 64;
static_assert(kSignalOffset >= static_cast<off_t>(sizeof(std::uint64_t)) &&
              kSignalOffset < static_cast<off_t>(kSharedFileSize));

// A notifier thread with nothing to watch ends after this long; one with
// watches reads the change log at least this often, which covers a writer
// killed between its commit and its wake-up.
constexpr auto kIdleEnd = std::chrono::milliseconds(5000);
constexpr int kPollMs = 1000;

}  // namespace

ChangeNotifier::ChangeNotifier(const std::string& shared_path, mode_t mode, ChangeLog* log)
    : log_(log) {
  const int created = open(shared_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (created >= 0) {
    fchmod(created, mode);  // whatever the umask says
    close(created);
  }
  fd_ = open(shared_path.c_str(), O_RDWR | O_CLOEXEC);
  writable_ = fd_ >= 0;
  if (fd_ < 0) fd_ = open(shared_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return;
  struct stat st {};
  if (writable_ && fstat(fd_, &st) == 0 && st.st_size < static_cast<off_t>(kSharedFileSize)) {
    if (ftruncate(fd_, kSharedFileSize) != 0) writable_ = false;
  }
  void* p = mmap(nullptr, kSharedFileSize, writable_ ? PROT_READ | PROT_WRITE : PROT_READ,
                 MAP_SHARED, fd_, 0);
  if (p != MAP_FAILED) generation_ = static_cast<std::uint64_t*>(p);
  inotify_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd_ >= 0 && inotify_add_watch(inotify_fd_, shared_path.c_str(), IN_MODIFY) < 0) {
    close(inotify_fd_);
    inotify_fd_ = -1;
  }
}

ChangeNotifier::~ChangeNotifier() {
  {
    std::lock_guard lock(hub_.mutex());
    stopping_ = true;
  }
  stop_event_.Set();
  if (thread_.joinable()) thread_.join();
  if (generation_ != nullptr) munmap(generation_, kSharedFileSize);
  if (inotify_fd_ >= 0) close(inotify_fd_);
  if (fd_ >= 0) close(fd_);
}

std::uint64_t ChangeNotifier::Generation() {
  if (generation_ == nullptr) return local_generation_.fetch_add(1) + 1;
  return std::atomic_ref<std::uint64_t>(*generation_).load(std::memory_order_acquire);
}

void ChangeNotifier::BumpGeneration() {
  if (generation_ != nullptr && writable_) {
    std::atomic_ref<std::uint64_t>(*generation_).fetch_add(1, std::memory_order_acq_rel);
  }
}

Status ChangeNotifier::Arm(const WatchRequest& request,
                           const std::function<Status(std::int64_t*)>& latest) {
  std::lock_guard lock(hub_.mutex());
  std::int64_t since = 0;
  if (const Status st = latest(&since); st != Status::kOk) return st;
  if (!hub_.Add(request, since)) return Status::kFailure;
  // Without the thread only this process's own changes notify.
  if (running_ || stopping_ || inotify_fd_ < 0) return Status::kOk;
  // A thread that ended for want of watches has given up the lock for good.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread([this] { Loop(); });
    running_ = true;
  } catch (const std::system_error&) {
  }
  return Status::kOk;
}

void ChangeNotifier::Cancel(std::uint64_t owner) { hub_.Cancel(owner); }

void ChangeNotifier::Committed(std::span<const ChangeRecord> changes) {
  if (changes.empty()) return;
  BumpGeneration();
  {
    std::lock_guard lock(hub_.mutex());
    if (!hub_.empty()) {
      for (const ChangeRecord& ch : changes) hub_.Deliver(ch);
    }
  }
  if (fd_ >= 0 && writable_) {
    const char b = 1;
    (void)!pwrite(fd_, &b, 1, kSignalOffset);
  }
}

void ChangeNotifier::Loop() {
  auto idle_since = Clock::now();
  for (;;) {
    pollfd p[2] = {{inotify_fd_, POLLIN, 0}, {stop_event_.fd(), POLLIN, 0}};
    const int n = poll(p, 2, kPollMs);
    bool signalled = false;
    if (n > 0 && (p[0].revents & POLLIN) != 0) {
      alignas(inotify_event) char buf[4096];
      while (read(inotify_fd_, buf, sizeof buf) > 0) signalled = true;
    }
    std::lock_guard lock(hub_.mutex());
    if (stopping_) return;
    if (hub_.empty()) {
      if (Clock::now() - idle_since > kIdleEnd) {
        running_ = false;
        return;
      }
      continue;
    }
    idle_since = Clock::now();
    const std::int64_t from = std::max(hub_.MinSince(), read_upto_);
    std::vector<ChangeRecord> rows;
    if (log_->ChangesAfter(from, &rows) != Status::kOk || rows.empty()) continue;
    read_upto_ = rows.back().seq;
    // A commit whose wake-up never came (its writer was killed) still
    // invalidates the listings of every process, before any watch fires:
    // a woken caller must not list from a stale copy.
    if (!signalled) BumpGeneration();
    // Rows pruned before this process read them: notify rather than miss.
    if (rows.front().seq > from + 1) hub_.FireAllBefore(rows.front().seq - 1);
    for (const ChangeRecord& r : rows) hub_.Deliver(r);
  }
}

}  // namespace orv::store::internal
