// ORVXmlUpdateManagedTerminalList check-ins per second against a real
// tidewater process (on-disk store, private bus), with 1 and 4 concurrent
// D-Bus clients, beside a floor measured in the same run: a bare D-Bus
// method that writes the same record bytes into SQLite in one transaction.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sdbus-c++/sdbus-c++.h>

#include "orv/service/testing/tidewater_process.h"
#include "orv/service/testing/views_bench_seed.h"
#include "orv/testsupport/dbus_daemon.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service::views {
namespace {

namespace seed = testing;

// Each Drive call issues calls for this long. The 1000 seeded terminals match the 1000 check-in
// records, which the clients cycle through.
constexpr auto kRun = std::chrono::seconds(3);
constexpr int kRecords = 1000;

// The floor: one method, one SQLite transaction per call.
class FloorServer {
 public:
  explicit FloorServer(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    // Waits up to 5000 ms for a lock instead of failing at once.
    sqlite3_busy_timeout(db_, 5000);
    sqlite3_exec(db_,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; CREATE TABLE IF NOT EXISTS "
                 "records(key BLOB PRIMARY KEY, data BLOB) WITHOUT ROWID;",
                 nullptr, nullptr, nullptr);
    // Prepared once and reused: every Write binds, steps and resets this one statement.
    sqlite3_prepare_v2(db_,
                       "INSERT INTO records VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET "
                       "data=excluded.data",
                       -1, &upsert_, nullptr);
    connection_ = sdbus::createSessionBusConnection("org.orv.ViewsFloor");
    object_ = sdbus::createObject(*connection_, "/floor");
    object_->registerMethod("Write")
        .onInterface("org.orv.ViewsFloor")
        .implementedAs([this](const std::string& record) { return Write(record); });
    object_->finishRegistration();
    connection_->enterEventLoopAsync();
  }
  // The event loop is left first, so no Write can run while the statement and database are
  // released.
  ~FloorServer() {
    connection_->leaveEventLoop();
    object_.reset();
    sqlite3_finalize(upsert_);
    sqlite3_close(db_);
  }
  FloorServer(const FloorServer&) = delete;
  FloorServer& operator=(const FloorServer&) = delete;

 private:
  // The first 32 bytes (or the whole record if it is shorter) are the key. BEGIN IMMEDIATE takes
  // the write lock at the start of each call. The empty reply matches tidewater's empty reply for
  // an accepted update.
  std::string Write(const std::string& record) {
    const std::string_view key = std::string_view(record).substr(0, 32);
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_blob(upsert_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(upsert_, 2, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
    sqlite3_step(upsert_);
    sqlite3_reset(upsert_);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    return {};
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> object_;
};

// Fields are destroyed in reverse order: records, floor, tidewater, bus, then store.
struct World {
  testsupport::TempStore store;
  testsupport::DBusDaemon bus;
  std::unique_ptr<service::testing::TidewaterProcess> tidewater;
  std::unique_ptr<FloorServer> floor;
  std::vector<std::string> records;
};

// Made at the first run; ended (with its processes) before main returns.
std::unique_ptr<World> g_world;

// Built on the first benchmark run. Seeding happens before tidewater starts, and the floor
// database sits in the same temporary directory.
World& TheWorld() {
  if (!g_world) {
    g_world = std::make_unique<World>();
    seed::SeedGroups();
    seed::SeedTerminals(0, kRecords);
    g_world->records.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) g_world->records.push_back(seed::CheckInRecord(i));
    g_world->tidewater = std::make_unique<service::testing::TidewaterProcess>(TIDEWATER_BINARY);
    g_world->floor = std::make_unique<FloorServer>((g_world->store.dir() / "floor.db").string());
  }
  return *g_world;
}

std::map<std::string, double> g_rates;

// Runs `clients` threads, each on its own connection, for kRun; calls/s.
double Drive(int clients, bool floor) {
  // Clients share `next`, so they walk the records together: with next at 1003, the record used is
  // 3.
  World& world = TheWorld();
  std::atomic<long> calls{0};
  std::atomic<long> errors{0};
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(clients));
  const auto end = std::chrono::steady_clock::now() + kRun;
  // The rate divides by the measured time from just after `end`, including thread start and join,
  // so it is at least three seconds.
  const auto start = std::chrono::steady_clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      // Each client has its own connection, so calls from different clients are not queued behind
      // one another on a shared connection.
      auto connection = sdbus::createSessionBusConnection();
      auto proxy = floor ? sdbus::createProxy(*connection, "org.orv.ViewsFloor", "/floor")
                         : sdbus::createProxy(*connection, "org.orv.Tidewater",
                                              "/org/orv/Tidewater/OrvXmlReg");
      const char* iface = floor ? "org.orv.ViewsFloor" : "org.orv.Tidewater.IOrvXmlReg";
      const char* method = floor ? "Write" : "ORVXmlUpdateManagedTerminalList";
      while (std::chrono::steady_clock::now() < end) {
        const auto& record = world.records[static_cast<std::size_t>(next.fetch_add(1) % kRecords)];
        std::string out;
        try {
          proxy->callMethod(method).onInterface(iface).withArguments(record).storeResultsTo(out);
          ++calls;
        } catch (const sdbus::Error&) {
          ++errors;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Only successful calls count toward the rate; failures are reported here.
  if (errors.load() > 0) std::fprintf(stderr, "%ld calls failed\n", errors.load());
  return static_cast<double>(calls.load()) / seconds;
}

void CheckIns(benchmark::State& state, bool floor) {
  const int clients = static_cast<int>(state.range(0));
  double rate = 0;
  // Registered with Iterations(1), so Drive runs once per benchmark.
  for (auto _ : state) rate = Drive(clients, floor);
  state.counters["calls_per_s"] = rate;
  g_rates[fmt::format("{}/{}", floor ? "floor" : "tidewater", clients)] = rate;
}

// Benchmarks filtered out of the run read as 0 through operator[]. The ratio prints 0 when the
// floor is 0. The targets are only printed.
void PrintSummary() {
  std::printf("\n%-52s %12s %12s\n", "figure", "value", "target");
  for (int clients : {1, 4, 16}) {
    const double t = g_rates[fmt::format("tidewater/{}", clients)];
    const double f = g_rates[fmt::format("floor/{}", clients)];
    std::printf("%-52s %12.0f %12s\n", fmt::format("check-ins/s, {} client(s)", clients).c_str(), t,
                clients == 4 ? ">= 2000" : "");
    std::printf("%-52s %12.0f %12s\n", fmt::format("floor calls/s, {} client(s)", clients).c_str(),
                f, "");
    std::printf("%-52s %12.2f %12s\n",
                fmt::format("check-ins / floor, {} client(s)", clients).c_str(),
                f > 0 ? t / f : 0.0, ">= 0.7");
  }
}

}  // namespace
}  // namespace orv::service::views

// Registers six benchmarks, tidewater and floor at 1, 4 and 16 clients.
int main(int argc, char** argv) {
  using namespace orv::service::views;
  for (int clients : {1, 4, 16}) {
    benchmark::RegisterBenchmark("service_views_dbus_checkin",
                                 [](benchmark::State& s) { CheckIns(s, false); })
        ->Arg(clients)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("service_views_dbus_floor",
                                 [](benchmark::State& s) { CheckIns(s, true); })
        ->Arg(clients)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  // Ends the process, bus and store before main returns.
  g_world.reset();
  return 0;
}
