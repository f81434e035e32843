/*
 * Matches store change records against armed one-shot watches. A matching watch is signalled by
 * writing the 64-bit count 1 to its own duplicated descriptor, which is then closed and the watch
 * dropped, so each watch fires at most once. Deliver, FireAllBefore and Cancel remove entries with
 * erase_if. Add, Deliver, FireAllBefore and MinSince do not lock, while Cancel takes the mutex
 * itself. The destructor closes the remaining descriptors without signalling them.
 */
#include "watch_hub.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace orv::store::internal {

namespace {

// `path` equals `base` or lies below it.
bool AtOrBelow(std::string_view path, std::string_view base) {
  if (path.size() < base.size() || path.substr(0, base.size()) != base) return false;
  // Requiring a backslash after the base keeps "R\AB" from counting as below "R\A".
  return path.size() == base.size() || path[base.size()] == '\\';
}

bool StrictlyBelow(std::string_view path, std::string_view base) {
  return path.size() > base.size() && AtOrBelow(path, base);
}

}  // namespace

bool ChangeMatches(std::string_view watch_path, bool subtree, std::uint32_t filter,
                   std::string_view change_path, std::uint32_t kind) {
  // A watched key that disappears always notifies, whatever the filter.
  if ((kind & kChangeRemoved) != 0 && AtOrBelow(watch_path, change_path)) return true;
  // This notifies only watches strictly below the changed path. With a change at "R\A", a watch on
  // "R\A\B" fires and a watch on "R\A" does not.
  if ((kind & kChangeRemovedBelow) != 0 && StrictlyBelow(watch_path, change_path)) return true;
  // Any other kind needs a bit that is set in both the watch's filter and kChangeAll.
  if ((kind & filter & kChangeAll) == 0) return false;
  return watch_path == change_path || (subtree && StrictlyBelow(change_path, watch_path));
}

WatchHub::~WatchHub() {
  for (Armed& w : watches_) close(w.fd);
}

bool WatchHub::Add(const WatchRequest& request, std::int64_t since) {
  // The hub owns a close-on-exec copy, so it stays valid even if the caller closes its own
  // descriptor.
  const int fd = fcntl(request.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  watches_.push_back(
      Armed{request.fpath, request.subtree, request.filter, fd, request.owner, since});
  return true;
}

void WatchHub::Fire(Armed& w) {
  const std::uint64_t one = 1;
  // The write is retried only on EINTR. The descriptor is closed whatever the outcome.
  while (write(w.fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
  close(w.fd);
  w.fd = -1;
}

void WatchHub::Deliver(const ChangeRecord& change) {
  std::erase_if(watches_, [&](Armed& w) {
    // A change numbered at or below since happened before the watch was armed, so it is ignored.
    if (change.seq <= w.since ||
        !ChangeMatches(w.fpath, w.subtree, w.filter, change.fpath, change.kind)) {
      return false;
    }
    Fire(w);
    return true;
  });
}

void WatchHub::FireAllBefore(std::int64_t seq) {
  std::erase_if(watches_, [&](Armed& w) {
    // Path and filter are not checked: every watch armed before seq fires.
    if (w.since >= seq) return false;
    Fire(w);
    return true;
  });
}

std::int64_t WatchHub::MinSince() const {
  // On an empty hub the result is the maximum int64.
  std::int64_t m = std::numeric_limits<std::int64_t>::max();
  for (const Armed& w : watches_) m = std::min(m, w.since);
  return m;
}

void WatchHub::Cancel(std::uint64_t owner) {
  std::lock_guard lock(mutex_);
  std::erase_if(watches_, [&](Armed& w) {
    if (w.owner != owner) return false;
    // Cancelled watches are closed without being signalled.
    close(w.fd);
    return true;
  });
}

}  // namespace orv::store::internal
