#include "orv/sim/storm.h"

#include <gtest/gtest.h>

namespace orv::sim {
namespace {

TEST(SimStorm, NearestRankPercentiles) {
  EXPECT_EQ(Summarise({}).count, 0U);
  std::vector<double> hundred;
  for (int i = 100; i >= 1; --i) hundred.push_back(i);
  const auto p = Summarise(hundred);
  EXPECT_EQ(p.count, 100U);
  EXPECT_DOUBLE_EQ(p.p50_ms, 50);
  EXPECT_DOUBLE_EQ(p.p99_ms, 99);
  const auto one = Summarise({7});
  EXPECT_DOUBLE_EQ(one.p50_ms, 7);
  EXPECT_DOUBLE_EQ(one.p99_ms, 7);
}

TEST(SimStorm, MemoryFromProcStatus) {
  const auto m = ParseProcStatus(
      "Name:\ttidewater\nVmPeak:\t  9000 kB\nVmHWM:\t  4096 kB\n"
      "VmRSS:\t  2048 kB\nXVmRSS:\t1 kB\n");
  EXPECT_EQ(m.rss_kb, 2048);
  EXPECT_EQ(m.hwm_kb, 4096);
  const auto none = ParseProcStatus("Name:\tx\nVmRSS:\tlots\n");
  EXPECT_EQ(none.rss_kb, -1);
  EXPECT_EQ(none.hwm_kb, -1);
  EXPECT_NE(StormTable({}).find("| tidewater VmRSS / VmHWM | - / - |"), std::string::npos);
}

}  // namespace
}  // namespace orv::sim
