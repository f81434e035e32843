// Store operations against a floor: the same work as plain SQLite
// statements on one flat table keyed by full path, in the same journal mode
// and synchronous setting. Each benchmark reports its own time, the
// floor's ("floor_us") and the ratio between them.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"
#include "orv/base/event.h"
#include "orv/store/store.h"
#include "orv/testsupport/temp_store.h"

namespace orv::store {
namespace {

using Clock = std::chrono::steady_clock;

// Sizes of the prepared data: 100000 empty subkeys under Walk, 10000 keys under Tree with 13
// values each, and 200 timed changes in the watch benchmark.
constexpr int kWalkKeys = 100000;
constexpr int kTreeKeys = 10000;
constexpr int kTreeValues = 13;
constexpr int kWatchChanges = 200;
// Five levels below HKEY_LOCAL_MACHINE, in both the store and the floor.
const char* const kDeepPath = "L1\\L2\\L3\\L4\\L5";

// Zero-pads to six digits so that names sort as text in numeric order; Num(42) gives 000042.
std::string Num(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06d", i);
  return buf;
}

// The primary key on (path, name) makes one row per value. Read uses it as a point lookup and
// Insert as a replace.
class Floor {
 public:
  explicit Floor(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    Exec(
        "CREATE TABLE flat(path TEXT NOT NULL, name TEXT NOT NULL, type INTEGER NOT NULL,"
        " data BLOB NOT NULL, PRIMARY KEY(path, name))");
    sqlite3_prepare_v2(db_, "SELECT type, data FROM flat WHERE path=?1 AND name=?2", -1, &select_,
                       nullptr);
    sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO flat VALUES(?1,?2,?3,?4)", -1, &insert_,
                       nullptr);
    sqlite3_prepare_v2(db_, "SELECT DISTINCT path FROM flat WHERE path>?1 AND path<?2", -1, &keys_,
                       nullptr);
    sqlite3_prepare_v2(db_, "SELECT path, name, type, data FROM flat WHERE path>?1 AND path<?2", -1,
                       &range_, nullptr);
  }
  ~Floor() {
    for (sqlite3_stmt* s : {select_, insert_, keys_, range_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;

  void Exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

  std::string Read(const std::string& path, const std::string& name) {
    // SQLITE_STATIC binds point at path and name without copying them, so both must stay alive
    // until the reset below.
    sqlite3_bind_text(select_, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    sqlite3_bind_text(select_, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    std::string out;
    // A missing row leaves out empty.
    if (sqlite3_step(select_) == SQLITE_ROW) {
      out.assign(static_cast<const char*>(sqlite3_column_blob(select_, 1)),
                 sqlite3_column_bytes(select_, 1));
    }
    sqlite3_reset(select_);
    return out;
  }

  void Insert(const std::string& path, const std::string& name, const std::string& data) {
    sqlite3_bind_text(insert_, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert_, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    // Every floor row is stored with type 1.
    sqlite3_bind_int(insert_, 3, 1);
    sqlite3_bind_blob(insert_, 4, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    sqlite3_step(insert_);
    sqlite3_reset(insert_);
  }

  // One durable one-row transaction.
  void Write(const std::string& path, const std::string& name, const std::string& data) {
    Exec("BEGIN IMMEDIATE");
    Insert(path, name, data);
    Exec("COMMIT");
  }

  // Rows below `prefix` (a full path); `distinct_keys` lists key paths only.
  std::size_t Range(const std::string& prefix, bool distinct_keys) {
    sqlite3_stmt* s = distinct_keys ? keys_ : range_;
    // The bounds pick out paths that start with prefix followed by a backslash. The character ']'
    // comes right after the backslash in ASCII, so every such path sorts strictly between the two
    // bounds. A row whose path equals prefix itself falls outside the range.
    const std::string lo = prefix + "\\";
    const std::string hi = prefix + "]";
    sqlite3_bind_text(s, 1, lo.data(), static_cast<int>(lo.size()), SQLITE_STATIC);
    sqlite3_bind_text(s, 2, hi.data(), static_cast<int>(hi.size()), SQLITE_STATIC);
    std::size_t n = 0;
    std::string sink;
    while (sqlite3_step(s) == SQLITE_ROW) {
      // Copies every column of each row as bytes, and DoNotOptimize below keeps those copies from
      // being removed.
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        sink.assign(static_cast<const char*>(sqlite3_column_blob(s, c)),
                    sqlite3_column_bytes(s, c));
      }
      ++n;
    }
    sqlite3_reset(s);
    benchmark::DoNotOptimize(sink);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* keys_ = nullptr;
  sqlite3_stmt* range_ = nullptr;
};

// Builds each data set lazily and only once, so the benchmarks that share a set pay for it on
// first use. The flags record which sets are already built.
struct Env {
  testsupport::TempStore temp;
  // The floor database lives in the same temporary folder as the store.
  Floor floor{(temp.dir() / "floor.db").string()};
  bool deep = false, walk = false, tree = false;

  void EnsureDeep() {
    if (deep) return;
    deep = true;
    Key k;
    Create(Root::kLocalMachine, kDeepPath, Access::kFull, &k);
    k.WriteValue("v", kString, "value five levels down");
    // The floor gets the same value at the matching full path, as one durable write.
    floor.Write(std::string("HKEY_LOCAL_MACHINE\\") + kDeepPath, "v", "value five levels down");
  }
  void EnsureWalk() {
    if (walk) return;
    walk = true;
    Key root = Key::OfRoot(Root::kLocalMachine);
    Key k;
    // The floor inserts all keys in one transaction. Each key is one row with an empty name and
    // empty data, so its path shows up in the distinct-path query.
    floor.Exec("BEGIN");
    for (int i = 0; i < kWalkKeys; ++i) {
      // Each Create is a separate store call with no WriteBatch around it.
      root.Create("Walk\\" + Num(i), Access::kRead, &k);
      floor.Insert("HKEY_LOCAL_MACHINE\\Walk\\" + Num(i), "", "");
    }
    floor.Exec("COMMIT");
  }
  void EnsureTree() {
    if (tree) return;
    tree = true;
    Key root = Key::OfRoot(Root::kLocalMachine);
    std::vector<std::string> names;
    std::vector<std::string> data;
    for (int v = 0; v < kTreeValues; ++v) {
      names.push_back("Value" + std::to_string(v));
      data.push_back("data of value " + std::to_string(v));
    }
    std::vector<ValueWrite> values;
    values.reserve(kTreeValues);
    // Each Tree key is created by WriteValues itself through its path argument, with all 13 values
    // written in one call per key.
    for (int v = 0; v < kTreeValues; ++v) values.push_back({names[v], kString, data[v]});
    floor.Exec("BEGIN");
    for (int i = 0; i < kTreeKeys; ++i) {
      root.WriteValues("Tree\\" + Num(i), values);
      for (int v = 0; v < kTreeValues; ++v) {
        floor.Insert("HKEY_LOCAL_MACHINE\\Tree\\" + Num(i), names[v], data[v]);
      }
    }
    floor.Exec("COMMIT");
  }
};

// The Env is allocated once and never deleted, so the temporary store and the floor outlive every
// benchmark and are not torn down at exit.
Env& E() {
  static Env* env = new Env;
  return *env;
}

// Returns the mean microseconds per call of f over n calls.
template <class F>
double UsPerOp(F&& f, int n) {
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) f();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
}

// Store time per iteration since t0; call right after the loop.
double Elapsed(const benchmark::State& state, Clock::time_point t0) {
  // Divides by at least 1, so a run with zero iterations causes no division by zero.
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() /
         static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void Report(benchmark::State& state, double store_us, double floor_us) {
  state.counters["store_us"] = store_us;
  state.counters["floor_us"] = floor_us;
  // A ratio above 1 means the store is slower: 12 us against a 4 us floor gives 3.
  state.counters["ratio"] = store_us / floor_us;
}

// Each iteration opens the key five levels down, reads one value, and closes the handle when k
// leaves scope. The floor side runs only the single select, 20000 times.
void BM_OpenReadClose5Deep(benchmark::State& state) {
  Env& e = E();
  e.EnsureDeep();
  std::string data;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    Key k;
    Open(Root::kLocalMachine, kDeepPath, Access::kRead, &k);
    // A capacity of 255 is well above the 22-byte value.
    k.ReadValue("v", 255, nullptr, &data);
    benchmark::DoNotOptimize(data);
  }
  const double store_us = Elapsed(state, t0);
  Report(state, store_us,
         UsPerOp(
             [&] {
               benchmark::DoNotOptimize(
                   e.floor.Read(std::string("HKEY_LOCAL_MACHINE\\") + kDeepPath, "v"));
             },
             20000));
}
BENCHMARK(BM_OpenReadClose5Deep);

void BM_ReadThroughOpenHandle(benchmark::State& state) {
  Env& e = E();
  e.EnsureDeep();
  // The handle is opened once outside the loop, so only ReadValue is timed.
  Key k;
  Open(Root::kLocalMachine, kDeepPath, Access::kRead, &k);
  std::string data;
  std::uint32_t type = 0;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    k.ReadValue("v", 255, &type, &data);
    benchmark::DoNotOptimize(data);
  }
  const std::string path = std::string("HKEY_LOCAL_MACHINE\\") + kDeepPath;
  const std::string name = "v";
  const double store_us = Elapsed(state, t0);
  Report(state, store_us,
         UsPerOp([&] { benchmark::DoNotOptimize(e.floor.Read(path, name)); }, 20000));
}
BENCHMARK(BM_ReadThroughOpenHandle);

void BM_WriteOneValueDurable(benchmark::State& state) {
  Env& e = E();
  e.EnsureDeep();
  Key k;
  Open(Root::kLocalMachine, kDeepPath, Access::kFull, &k);
  // i keeps counting into the floor loop, so every write in both phases stores new data.
  int i = 0;
  const auto t0 = Clock::now();
  // Each WriteValue runs outside any WriteBatch; the floor side pays one BEGIN IMMEDIATE and one
  // COMMIT per row.
  for (auto _ : state) k.WriteValue("w", kString, std::to_string(++i));
  const std::string path = std::string("HKEY_LOCAL_MACHINE\\") + kDeepPath;
  const double store_us = Elapsed(state, t0);
  Report(state, store_us, UsPerOp([&] { e.floor.Write(path, "w", std::to_string(++i)); }, 2000));
}
BENCHMARK(BM_WriteOneValueDurable);

void BM_Walk100kSubkeys(benchmark::State& state) {
  Env& e = E();
  e.EnsureWalk();
  std::size_t n = 0;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    Key k;
    Open(Root::kLocalMachine, "Walk", Access::kRead, &k);
    std::string name;
    n = 0;
    while (k.EnumKey(static_cast<std::uint32_t>(n), 256, &name) == Status::kOk) ++n;
  }
  state.counters["keys"] = static_cast<double>(n);
  const double store_us = Elapsed(state, t0);
  // The floor lists the 100000 distinct paths under Walk three times, matching the three timed
  // iterations.
  Report(state, store_us, UsPerOp([&] { e.floor.Range("HKEY_LOCAL_MACHINE\\Walk", true); }, 3));
}
BENCHMARK(BM_Walk100kSubkeys)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadSubtree10kKeys13Values(benchmark::State& state) {
  Env& e = E();
  e.EnsureTree();
  std::size_t values = 0;
  const auto t0 = Clock::now();
  for (auto _ : state) {
    Key top;
    Open(Root::kLocalMachine, "Tree", Access::kRead, &top);
    std::string key_name, name, data;
    std::uint32_t type = 0;
    values = 0;
    for (std::uint32_t i = 0; top.EnumKey(i, 256, &key_name) == Status::kOk; ++i) {
      Key k;
      // Opens each subkey by its listed name, then counts its values. A data_capacity of 4096 is
      // far above the data that was written.
      top.Open(key_name, Access::kRead, &k);
      for (std::uint32_t j = 0; k.EnumValue(j, 256, 4096, &name, &type, &data) == Status::kOk;
           ++j) {
        ++values;
      }
    }
  }
  state.counters["values"] = static_cast<double>(values);
  const double store_us = Elapsed(state, t0);
  // The floor reads every column of every Tree row in one range scan.
  Report(state, store_us, UsPerOp([&] { e.floor.Range("HKEY_LOCAL_MACHINE\\Tree", false); }, 3));
}
BENCHMARK(BM_ReadSubtree10kKeys13Values)->Unit(benchmark::kMillisecond)->Iterations(3);

// CLOCK_MONOTONIC is system-wide, so readings taken by different processes on the same machine can
// be compared.
long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// A child process writes; this process waits on a watch. Latency runs from
// just before the child's write to this process seeing the signal.
void BM_CrossProcessWatchLatency(benchmark::State& state) {
  E();
  for (auto _ : state) {
    Key k;
    Create(Root::kLocalMachine, "Latency", Access::kRead, &k);
    testing::ChildProcess child(
        {ORV_STORE_TEST_CHILD, "ping-writes", "Latency", std::to_string(kWatchChanges)});
    std::vector<double> us;
    Status st = Status::kOk;
    // Arms the watch once on the whole subtree before the first go; it is re-armed after each
    // signal.
    auto signal = ArmWatch(k, true, kChangeAll, &st);
    for (int i = 0; i < kWatchChanges && signal; ++i) {
      child.WriteLine("go");
      // A signal missing for 5 seconds ends the round early, and the latencies gathered so far are
      // still reported.
      if (!signal->Wait(std::chrono::milliseconds(5000))) break;
      const long long seen = NowNs();
      // Rearms before reading t, so a change that arrives during the read is not lost.
      Rearm(k, true, kChangeAll, *signal);
      std::string t;
      k.ReadValue("t", 64, nullptr, &t);
      // t holds the child's nanosecond time from just before its write; the difference is
      // converted to microseconds.
      us.push_back(static_cast<double>(seen - std::stoll(t)) / 1000.0);
    }
    std::sort(us.begin(), us.end());
    if (us.empty()) {
      state.SkipWithError("no notification");
      break;
    }
    state.counters["changes"] = static_cast<double>(us.size());
    state.counters["median_us"] = us[us.size() / 2];
    // With 200 samples the median is element 100 and p99 is element 198; min keeps the index in
    // range when there are few samples.
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
}
BENCHMARK(BM_CrossProcessWatchLatency)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace orv::store

BENCHMARK_MAIN();
