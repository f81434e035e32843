/*
 * Checks ChangeMatches against a table of watch and change paths, filters and kinds. Also checks
 * WatchHub's sequencing: a watch fires only for changes numbered after its arming point, fires
 * once and is then removed, and FireAllBefore fires only watches armed earlier. base::Event
 * supplies the descriptor, and IsSet shows whether it was signalled.
 */
#include "watch_hub.h"

#include <gtest/gtest.h>

#include <chrono>

#include "orv/base/event.h"

namespace orv::store::internal {
namespace {

TEST(ChangeMatches, PathsKindsAndSubtree) {
  struct Case {
    const char* watch;
    bool subtree;
    std::uint32_t filter;
    const char* change;
    std::uint32_t kind;
    bool fires;
  };
  // Removal rows pass kChangeSecurity as the filter to show that removal notifies regardless of
  // the filter. RemovedBelow rows show the changed key itself is not notified.
  const Case cases[] = {
      {"R\\A", false, kChangeLastSet, "R\\A", kChangeLastSet, true},
      {"R\\A", false, kChangeName, "R\\A", kChangeLastSet, false},
      {"R\\A", false, kChangeAll, "R\\A\\B", kChangeLastSet, false},
      {"R\\A", true, kChangeAll, "R\\A\\B\\C", kChangeLastSet, true},
      {"R\\A", true, kChangeAll, "R\\AB", kChangeLastSet, false},  // sibling sharing a prefix
      {"R\\A", true, kChangeAll, "R", kChangeName, false},
      {"R\\A\\B", false, kChangeSecurity, "R\\A", kChangeRemoved, true},
      {"R\\A", false, kChangeSecurity, "R\\A", kChangeRemoved, true},
      {"R\\AB", false, kChangeAll, "R\\A", kChangeRemoved, false},
      {"R\\A", false, kChangeAll, "R\\A", kChangeRemovedBelow, false},
      {"R\\A\\B", false, kChangeSecurity, "R\\A", kChangeRemovedBelow, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChangeMatches(c.watch, c.subtree, c.filter, c.change, c.kind), c.fires)
        << c.watch << " / " << c.change << " kind " << c.kind;
  }
}

TEST(WatchHub, FiresOnlyForLaterChangesAndOnce) {
  WatchHub hub;
  base::Event e;
  {
    std::lock_guard lock(hub.mutex());
    ASSERT_TRUE(hub.Add(WatchRequest{"R\\A", true, kChangeAll, e.fd(), 1}, 10));
    // Sequence 10 equals the arming point, so Deliver leaves the watch alone.
    hub.Deliver(ChangeRecord{10, "R\\A", kChangeLastSet});  // committed before arming
  }
  EXPECT_FALSE(e.IsSet());
  {
    std::lock_guard lock(hub.mutex());
    hub.Deliver(ChangeRecord{11, "R\\A", kChangeLastSet});
    // Firing removes the watch, so a later change could not signal it again.
    EXPECT_TRUE(hub.empty());
  }
  EXPECT_TRUE(e.IsSet());
}

TEST(WatchHub, GapFiresWatchesThatMayHaveMissedAChange) {
  WatchHub hub;
  base::Event old_watch, new_watch;
  std::lock_guard lock(hub.mutex());
  ASSERT_TRUE(hub.Add(WatchRequest{"R", false, kChangeName, old_watch.fd(), 1}, 5));
  ASSERT_TRUE(hub.Add(WatchRequest{"R", false, kChangeName, new_watch.fd(), 2}, 50));
  // Only the watch armed at 5 is below 40. The one armed at 50 stays and sets MinSince.
  hub.FireAllBefore(40);
  EXPECT_TRUE(old_watch.IsSet());
  EXPECT_FALSE(new_watch.IsSet());
  EXPECT_EQ(hub.MinSince(), 50);
}

}  // namespace
}  // namespace orv::store::internal
