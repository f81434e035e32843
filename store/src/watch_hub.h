#pragma once

// Armed one-shot watches of one backend, matched against change records
// numbered by a store-wide, increasing sequence.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"

namespace orv::store::internal {

struct ChangeRecord {
  std::int64_t seq = 0;
  std::string fpath;
  std::uint32_t kind = 0;
};

// True when a change of `kind` at `change_path` concerns a watch on
// `watch_path`.
bool ChangeMatches(std::string_view watch_path, bool subtree, std::uint32_t filter,
                   std::string_view change_path, std::uint32_t kind);

class WatchHub {
 public:
  WatchHub() = default;
  ~WatchHub();
  WatchHub(const WatchHub&) = delete;
  WatchHub& operator=(const WatchHub&) = delete;

  // Callers hold mutex() around Add and Deliver so that a watch armed after
  // sequence `since` sees exactly the changes numbered above it.
  std::mutex& mutex() { return mutex_; }
  // Duplicates request.fd; false when that fails.
  bool Add(const WatchRequest& request, std::int64_t since);
  void Deliver(const ChangeRecord& change);
  // Fires every watch armed before `seq` (changes may have been missed).
  void FireAllBefore(std::int64_t seq);
  [[nodiscard]] bool empty() const { return watches_.empty(); }
  [[nodiscard]] std::int64_t MinSince() const;

  // Takes the mutex itself.
  void Cancel(std::uint64_t owner);

 private:
  struct Armed {
    std::string fpath;
    bool subtree;
    std::uint32_t filter;
    int fd;
    std::uint64_t owner;
    std::int64_t since;
  };
  static void Fire(Armed& w);

  std::mutex mutex_;
  std::vector<Armed> watches_;
};

}  // namespace orv::store::internal
