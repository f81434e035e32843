#pragma once

// fleetsim --storm: check-ins as fast as the system takes them (or at a set
// rate) while a reader pages through the terminals over the bus; one table
// of figures at the end.

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "orv/sim/options.h"
#include "orv/sim/runner.h"

namespace orv::sim {

struct Percentiles {
  std::size_t count = 0;
  double p50_ms = 0;
  double p99_ms = 0;
};
// Nearest-rank percentiles; all zero for no samples.
Percentiles Summarise(std::vector<double> samples_ms);

struct Memory {
  long rss_kb = -1;  // -1: unknown
  long hwm_kb = -1;
};
// VmRSS and VmHWM of a /proc/PID/status text.
Memory ParseProcStatus(std::string_view status);

struct StormFigures {
  double seconds = 0;
  std::uint64_t checkins = 0;
  std::uint64_t failed = 0;
  Percentiles checkin;
  Percentiles page;
  std::uint64_t page_errors = 0;
  Memory tidewater;
  Memory portal;
};
std::string StormTable(const StormFigures& f);

int RunStorm(const Options& o, const Secrets& secrets, const std::atomic<bool>& stop,
             std::ostream& out, std::ostream& log);

}  // namespace orv::sim
