/*
 * Checks that a set event stays set across repeated IsSet calls until Reset, that WaitAny reports
 * a timeout or the lowest set index, and that Set from another thread wakes a waiter.
 */
#include "orv/base/event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace orv::base {
namespace {

using std::chrono::milliseconds;

TEST(Event, StaysSetUntilReset) {
  Event e;
  EXPECT_FALSE(e.IsSet());
  e.Set();
  e.Set();
  EXPECT_TRUE(e.IsSet());
  EXPECT_TRUE(e.IsSet());
  e.Reset();
  EXPECT_FALSE(e.IsSet());
}

TEST(Event, WaitAnyReportsLowestSetOrTimeout) {
  Event stop;
  Event change;
  EXPECT_EQ(WaitAny({&stop, &change}, milliseconds(10)), kWaitTimeout);
  change.Set();
  EXPECT_EQ(WaitAny({&stop, &change}, milliseconds(10)), 1);
  stop.Set();
  EXPECT_EQ(WaitAny({&stop, &change}, milliseconds(10)), 0);
}

TEST(Event, WakesAWaitingThread) {
  Event e;
  std::thread t([&] { e.Set(); });
  // A negative timeout waits forever; the test passes whether the thread sets the event before or
  // after the wait begins.
  EXPECT_TRUE(e.Wait(milliseconds(-1)));
  t.join();
}

}  // namespace
}  // namespace orv::base
