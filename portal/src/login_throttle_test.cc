/*
 * Drives LoginThrottle with a clock moved by hand and small limits: names lock from their third
 * failure, addresses from their fifth, delays run from 1 s to 8 s, and each table holds four
 * records. The tests check the doubling and rounding of waits, what Success and quiet time forget,
 * how addresses are bucketed, and that the tables stay bounded. Each test gets a fresh fixture
 * whose clock starts at the epoch.
 */
#include "orv/portal/login_throttle.h"

#include <gtest/gtest.h>

namespace orv::portal {
namespace {

using std::chrono::seconds;

class ThrottleTest : public ::testing::Test {
 protected:
  static ThrottleLimits Limits() {
    ThrottleLimits l;
    l.name_free_failures = 3;
    l.address_free_failures = 5;
    l.first_delay = seconds(1);
    l.max_delay = seconds(8);
    l.forget_after = seconds(600);
    l.max_records = 4;
    return l;
  }
  std::chrono::steady_clock::time_point now_{};
  // The lambda reads now_, so a test moves time just by changing now_. now_ is declared first, so
  // it is set before throttle_ is built.
  LoginThrottle throttle_{Limits(), [this] { return now_; }};
};

TEST_F(ThrottleTest, DelaysGrowPerNameAndAreCapped) {
  // Each step: advance the clock, then either fail once or ask how long to wait.
  struct Step {
    int advance_ms;
    bool fail;
    const char* name;
    int expect_wait;  // checked when !fail
  };
  // After the 3rd failure the wait is 1 s, and 999 ms later it is still 1 because 1 ms rounds up;
  // 1 ms more brings it to 0. Further failures give 2, 4, 8 and again 8 (the cap), and 1.5 s into
  // the last 8 s leaves 6.5, shown as 7. bob never failed, so he waits 0.
  const Step steps[] = {
      {0, true, "ann", 0},     {0, true, "ann", 0},  {0, false, "ann", 0},  // 2 free
      {0, true, "ann", 0},     {0, false, "ann", 1}, {0, false, "bob", 0},  // 3rd: 1 s
      {999, false, "ann", 1},  {1, false, "ann", 0}, {0, true, "ann", 0},    {0, false, "ann", 2},
      {2000, true, "ann", 0},  {0, false, "ann", 4}, {4000, true, "ann", 0}, {0, false, "ann", 8},
      {8000, true, "ann", 0},  {0, false, "ann", 8},  // capped
      {1500, false, "ann", 7},                        // rounded up
  };
  int i = 0;
  for (const auto& s : steps) {
    now_ += std::chrono::milliseconds(s.advance_ms);
    if (s.fail) {
      throttle_.Failure(s.name, "");
    } else {
      EXPECT_EQ(throttle_.Wait(s.name, "").count(), s.expect_wait) << "step " << i;
    }
    ++i;
  }
}

TEST_F(ThrottleTest, SuccessForgetsTheNameAndQuietTimeForgetsEverything) {
  // Three failures lock the name but not the address, which is allowed five; the address record
  // now holds three.
  for (int i = 0; i < 3; ++i) throttle_.Failure("ann", "10.0.0.1");
  EXPECT_GT(throttle_.Wait("ann", "").count(), 0);
  throttle_.Success("ann");
  EXPECT_EQ(throttle_.Wait("ann", "").count(), 0);
  // The address keeps its own count: two more failures from it lock it.
  throttle_.Failure("bob", "10.0.0.1");
  throttle_.Failure("cy", "10.0.0.1");
  EXPECT_GT(throttle_.Wait("dee", "10.0.0.1").count(), 0);
  EXPECT_EQ(throttle_.Wait("dee", "10.0.0.2").count(), 0);
  // Exactly forget_after after the last failure already counts as forgotten, because the
  // comparison is >=.
  now_ += seconds(600);
  EXPECT_EQ(throttle_.Wait("dee", "10.0.0.1").count(), 0);
}

TEST_F(ThrottleTest, AddressesCountAcrossNamesAndIpv6ByNetwork) {
  struct Case {
    const char* address;
    const char* counted_as;
  };
  const Case cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa::1", "2001:0db8:0001:0002::/64"},
      {"2001:db8:1:2:bbbb::9", "2001:0db8:0001:0002::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(AddressBucket(c.address), c.counted_as) << c.address;

  // One host of a /64 that rotates addresses still counts as one.
  for (int i = 0; i < 5; ++i) {
    // Five addresses in one /64 share one bucket, so five failures reach that bucket's limit.
    throttle_.Failure("user" + std::to_string(i), "2001:db8:1:2::" + std::to_string(i + 1));
  }
  EXPECT_GT(throttle_.Wait("fresh", "2001:db8:1:2::ffff").count(), 0);
  // The :3 network is a different /64 with no failures.
  EXPECT_EQ(throttle_.Wait("fresh", "2001:db8:1:3::1").count(), 0);
}

TEST_F(ThrottleTest, TablesStayBoundedAndKeepTheWorstRecords) {
  // Three failures lock "target", which now holds more failures than any single-failure record
  // added below.
  for (int i = 0; i < 3; ++i) throttle_.Failure("target", "");
  ASSERT_GT(throttle_.Wait("target", "").count(), 0);
  // The loop adds 1000 new names and cycles through 250 addresses, far more than the four records
  // each table allows, so both tables must evict.
  for (int i = 0; i < 1000; ++i) {
    throttle_.Failure("noise" + std::to_string(i), "198.51.100." + std::to_string(i % 250));
  }
  EXPECT_LE(throttle_.name_records(), 4U);
  EXPECT_LE(throttle_.address_records(), 4U);
  // A flood of single failures does not push the locked name out.
  EXPECT_GT(throttle_.Wait("target", "").count(), 0);
}

}  // namespace
}  // namespace orv::portal
