// Library-level figures of the views: terminal cache rebuild time and
// memory, page latency against the number of terminals, software cache
// rebuild, and terminal record updates against a bare SQLite floor.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "orv/service/diag.h"
#include "orv/service/testing/views_bench_seed.h"
#include "orv/service/views/terminal_cache.h"
#include "orv/service/views/terminal_update.h"
#include "orv/service/views/update_cache.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service::views {
namespace {

namespace seed = testing;

// One store grows through the sizes: 1 000, then 10 000, then 100 000.
struct Dataset {
  // Created lazily by Data and kept for the whole run, so later sizes reuse the terminals already
  // seeded.
  std::unique_ptr<testsupport::TempStore> store;
  // Number of terminals seeded so far; it only grows, so seeding adds just the difference.
  int terminals = 0;
  bool software = false;
};
// Groups are seeded once, right after the store is created.
Dataset& Data() {
  static Dataset data;
  if (!data.store) {
    data.store = std::make_unique<testsupport::TempStore>();
    seed::SeedGroups();
  }
  return data;
}
// Seeds only the indices from the current count up to n, so asking for a smaller n does nothing.
void EnsureTerminals(int n) {
  Dataset& d = Data();
  if (d.terminals < n) {
    seed::SeedTerminals(d.terminals, n);
    d.terminals = n;
  }
}

// The second field of /proc/self/statm is the resident page count; multiplying it by the page size
// gives bytes.
std::size_t ResidentBytes() {
  long pages = 0;
  long resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Figures for the summary table.
std::mutex g_mutex;
std::map<std::string, double> g_figures;
// Each benchmark stores its result under a name such as rebuild_s/1000 or checkin_per_s/4, and a
// repeat run overwrites it.
void Record(const std::string& name, double value) {
  const std::lock_guard lock(g_mutex);
  g_figures[name] = value;
}
// Reads without the mutex; it is only called from PrintSummary after every benchmark has run. A
// missing figure prints as zero.
double Figure(const std::string& name) {
  const auto it = g_figures.find(name);
  return it == g_figures.end() ? 0.0 : it->second;
}

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void TerminalRebuild(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  EnsureTerminals(n);
  // Returns freed heap to the system first, so earlier runs do not inflate the baseline resident
  // size.
  malloc_trim(0);
  const std::size_t before = ResidentBytes();
  double total = 0;
  std::size_t bytes = 0;
  std::size_t resident = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    TerminalTables tables = BuildTerminalTables();
    total += Seconds(Clock::now() - start);
    bytes = tables.ApproximateBytes();
    // Resident growth is taken once, during the first iteration while its tables are alive. The
    // min keeps the unsigned subtraction from wrapping if resident memory shrank.
    if (resident == 0) resident = ResidentBytes() - std::min(before, ResidentBytes());
    benchmark::DoNotOptimize(tables);
  }
  state.counters["terminals"] = n;
  state.counters["bytes_per_terminal"] = static_cast<double>(bytes) / n;
  state.counters["rss_per_terminal"] = static_cast<double>(resident) / n;
  // Average seconds per build. Bytes and resident growth are divided by the terminal count, so 3
  // 000 000 bytes at N = 1000 gives 3000 B per terminal.
  Record(fmt::format("rebuild_s/{}", n), total / static_cast<double>(state.iterations()));
  Record(fmt::format("bytes/{}", n), static_cast<double>(bytes) / n);
  Record(fmt::format("rss/{}", n), static_cast<double>(resident) / n);
}

void Page(benchmark::State& state, bool at_end) {
  const int n = static_cast<int>(state.range(0));
  EnsureTerminals(n);
  // One cache per size, built once and reused by both the start and end page benchmarks.
  static std::map<int, std::shared_ptr<TerminalCache>> caches;
  auto& cache = caches[n];
  if (!cache) {
    cache = std::make_shared<TerminalCache>();
    cache->Rebuild();
  }
  const std::int32_t count = cache->Count(kAllTerminals);
  // The end page asks for the last 100 records, from count - 100 up to count; the start page asks
  // for 0 to 100.
  const std::int32_t min = at_end ? count - 100 : 0;
  std::size_t bytes = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    const std::string page = cache->RecordPage(kAllTerminals, min, min + 100);
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  // Timed by hand across the whole loop and divided by the iterations, giving seconds per page for
  // the summary.
  const double per = Seconds(Clock::now() - start) / static_cast<double>(state.iterations());
  state.counters["page_bytes"] = static_cast<double>(bytes);
  Record(fmt::format("page_{}/{}", at_end ? "end" : "start", n), per);
}

void SoftwareRebuild(benchmark::State& state) {
  Dataset& d = Data();
  // Software files are seeded into the store directory only on the first run.
  if (!d.software) {
    seed::SeedSoftware(d.store->dir() / "files");
    d.software = true;
  }
  SoftwareUpdateCache cache;
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    cache.Rebuild();
    total += Seconds(Clock::now() - start);
  }
  state.counters["update_text_bytes"] = static_cast<double>(cache.UpdateXml().size());
  Record("software_rebuild_s", total / static_cast<double>(state.iterations()));
}

// Check-ins through the library (parse + one store transaction).
std::atomic<int> g_next{0};
void CheckIn(benchmark::State& state) {
  EnsureTerminals(1000);
  std::vector<std::string> records;
  records.reserve(1000);
  for (int i = 0; i < 1000; ++i) records.push_back(seed::CheckInRecord(i));
  const auto start = Clock::now();
  for (auto _ : state) {
    // The counter is shared by all threads and by Floor, so threads take records round-robin over
    // the 1000 seeded terminals.
    const int i = g_next.fetch_add(1) % 1000;
    benchmark::DoNotOptimize(UpdateManagedTerminal(records[static_cast<std::size_t>(i)]));
  }
  const double seconds = Seconds(Clock::now() - start);
  state.SetItemsProcessed(state.iterations());
  // Each thread times its own loop. Iterations are counted per thread, so multiplying by the
  // thread count gives the total rate. Every thread writes the figure, and the last write stays.
  Record(fmt::format("checkin_per_s/{}", state.threads()),
         static_cast<double>(state.iterations()) * state.threads() / seconds);
}

// The floor: the same values written with bare SQLite, one transaction per
// record, same journal settings as the store.
void Floor(benchmark::State& state) {
  static std::once_flag made;
  static std::string path;
  // The database file and table are made once for all threads and thread counts, in WAL mode,
  // which persists in the file.
  std::call_once(made, [] {
    path = (Data().store->dir() / "floor.db").string();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS vals(key BLOB, name BLOB, "
                 "type INTEGER, data BLOB, PRIMARY KEY(key,name)) WITHOUT ROWID;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  });
  sqlite3* db = nullptr;
  // Each thread opens its own connection; the busy timeout and the synchronous setting apply per
  // connection.
  sqlite3_open(path.c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_stmt* upsert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO vals VALUES(?1,?2,?3,?4) ON CONFLICT(key,name) DO UPDATE SET "
                     "type=excluded.type, data=excluded.data",
                     -1, &upsert, nullptr);
  std::vector<std::pair<std::string, std::vector<seed::Seed>>> records;
  records.reserve(1000);
  for (int i = 0; i < 1000; ++i)
    records.emplace_back(seed::TerminalKey(i), seed::TerminalValues(i));
  const auto start = Clock::now();
  for (auto _ : state) {
    const auto& [key, values] = records[static_cast<std::size_t>(g_next.fetch_add(1) % 1000)];
    // BEGIN IMMEDIATE takes the write lock up front, and the loop retries it until no other thread
    // holds that lock.
    while (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_BUSY) {
    }
    for (const auto& v : values) {
      // SQLITE_STATIC works here because the key and value buffers in records outlive the step.
      // The reset readies the statement for the next value.
      sqlite3_bind_blob(upsert, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      sqlite3_bind_blob(upsert, 2, v.name.data(), static_cast<int>(v.name.size()), SQLITE_STATIC);
      sqlite3_bind_int(upsert, 3, static_cast<int>(v.type));
      sqlite3_bind_blob(upsert, 4, v.data.data(), static_cast<int>(v.data.size()), SQLITE_STATIC);
      sqlite3_step(upsert);
      sqlite3_reset(upsert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  const double seconds = Seconds(Clock::now() - start);
  sqlite3_finalize(upsert);
  sqlite3_close(db);
  Record(fmt::format("floor_per_s/{}", state.threads()),
         static_cast<double>(state.iterations()) * state.threads() / seconds);
}

void PrintSummary() {
  std::printf("\n%-58s %14s %14s\n", "figure", "value", "target");
  auto row = [](const std::string& what, const std::string& value, const std::string& target) {
    std::printf("%-58s %14s %14s\n", what.c_str(), value.c_str(), target.c_str());
  };
  for (int n : {1000, 10000, 100000}) {
    row(fmt::format("terminal cache rebuild, N = {}", n),
        fmt::format("{:.3f} s", Figure(fmt::format("rebuild_s/{}", n))),
        n == 100000 ? "< 3 s" : "");
    row(fmt::format("cached bytes per terminal (tables), N = {}", n),
        fmt::format("{:.0f} B", Figure(fmt::format("bytes/{}", n))), "< 3072 B");
    row(fmt::format("resident growth per terminal, N = {}", n),
        fmt::format("{:.0f} B", Figure(fmt::format("rss/{}", n))), "< 3072 B");
  }
  for (int n : {1000, 100000}) {
    row(fmt::format("ORVGetTermXml 100 records at start, N = {}", n),
        fmt::format("{:.1f} us", Figure(fmt::format("page_start/{}", n)) * 1e6), "");
    row(fmt::format("ORVGetTermXml 100 records at end, N = {}", n),
        fmt::format("{:.1f} us", Figure(fmt::format("page_end/{}", n)) * 1e6), "");
  }
  // Takes the worse of the two pages at each size; the ratio stays zero when the small figure is
  // missing.
  const double small = std::max(Figure("page_start/1000"), Figure("page_end/1000"));
  const double large = std::max(Figure("page_start/100000"), Figure("page_end/100000"));
  row("page latency ratio N = 100 000 / N = 1 000 (worst page)",
      fmt::format("{:.2f}", small > 0 ? large / small : 0.0), "<= 1.5");
  row("software cache rebuild (11 x 200 modules)",
      fmt::format("{:.3f} s", Figure("software_rebuild_s")), "");
  for (int t : {1, 4}) {
    const double c = Figure(fmt::format("checkin_per_s/{}", t));
    const double f = Figure(fmt::format("floor_per_s/{}", t));
    row(fmt::format("record update (library) per s, {} thread(s)", t), fmt::format("{:.0f}", c),
        ">= 2000");
    row(fmt::format("bare SQLite floor per s, {} thread(s)", t), fmt::format("{:.0f}", f), "");
    // Library rate divided by the bare SQLite rate at the same thread count, or zero when the
    // floor did not run.
    row(fmt::format("record update / floor, {} thread(s)", t),
        fmt::format("{:.2f}", f > 0 ? c / f : 0.0), ">= 0.7");
  }
}

}  // namespace
}  // namespace orv::service::views

int main(int argc, char** argv) {
  using namespace orv::service::views;
  orv::service::SetServiceMode(true);  // keep the diagnostic lines quiet
  // Page benchmarks run only at 1 000 and 100 000, the two sizes the summary reports; the 100 000
  // rebuild runs just twice.
  for (int n : {1000, 10000, 100000}) {
    benchmark::RegisterBenchmark("service_views_terminal_rebuild", TerminalRebuild)
        ->Arg(n)
        ->Iterations(n >= 100000 ? 2 : 5)
        ->Unit(benchmark::kMillisecond);
    if (n != 10000) {
      benchmark::RegisterBenchmark("service_views_page_start",
                                   [](benchmark::State& s) { Page(s, false); })
          ->Arg(n)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("service_views_page_end",
                                   [](benchmark::State& s) { Page(s, true); })
          ->Arg(n)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::RegisterBenchmark("service_views_software_rebuild", SoftwareRebuild)
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  // Both check-in benchmarks run at 1 and 4 threads, on real time, for at least two seconds each.
  for (int t : {1, 4}) {
    benchmark::RegisterBenchmark("service_views_checkin_library", CheckIn)
        ->Threads(t)
        ->MinTime(2.0)
        ->UseRealTime();
    benchmark::RegisterBenchmark("service_views_checkin_floor", Floor)
        ->Threads(t)
        ->MinTime(2.0)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Printed after Shutdown, from the figures the benchmarks recorded.
  PrintSummary();
  return 0;
}
