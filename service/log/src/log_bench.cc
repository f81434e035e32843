// Activity log throughput on a full log (800 lines).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "orv/core/schema.h"
#include "orv/service/log/activity_log.h"
#include "orv/service/log/log_file.h"
#include "orv/service/log/log_format.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service::log {
namespace {

std::string ServerElement() { return "<orvSERVER id=\"orvSvr1\" name=\"bench\">\n"; }

std::string Request(int i) {
  return "<orvLogWriteEntry task=\"Config\" dir=\"in\" term=\"TERMINAL-01\" ip=\"10.1.2.3\" id=\"" +
         std::to_string(i) + "\"/>";
}

// One store and installation directory for the whole run, with a full log.
struct Setup {
  testsupport::TempStore store;
  testsupport::TempDir dir;
  Setup() {
    store::Key management;
    core::schema::CreateManagement("", store::Access::kFull, &management);
    core::schema::WriteText(management, core::schema::kInstallationDirectory, dir.path().string());
    ActivityLog log(ServerElement, "orvSvr1");
    // Each WriteEntry adds a date line and an action line (the bus test reads six lines after
    // three writes), so kMaxLines / 2 writes fill the file to kMaxLines lines. The range benchmark
    // checks that count.
    for (int i = 0; i < static_cast<int>(kMaxLines / 2); ++i) log.WriteEntry(Request(i));
  }
};

Setup& TheSetup() {
  // A function-local static is built only once, even when the four benchmark threads call this at
  // the same time, so the store and the directory stay alive for the whole run.
  static Setup setup;
  return setup;
}

void BM_service_log_WriteEntryFullLog(benchmark::State& state) {
  TheSetup();
  // Each benchmark thread gets its own ActivityLog over the shared directory, and the first timed
  // write already finds a full log.
  ActivityLog log(ServerElement, "orvSvr1");
  int i = 0;
  for (auto _ : state) log.WriteEntry(Request(i++));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_service_log_WriteEntryFullLog)->Threads(1)->Threads(4)->UseRealTime();

void BM_service_log_GetDataByRangeWholeLog(benchmark::State& state) {
  TheSetup();
  ActivityLog log(ServerElement, "orvSvr1");
  if (log.GetLogFile() != static_cast<int>(kMaxLines)) state.SkipWithError("log not full");
  for (auto _ : state) benchmark::DoNotOptimize(log.GetDataByRange(0, kMaxLines / 2));
  // Items count entries, not calls, since each call asks for all kMaxLines / 2 entries.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kMaxLines / 2));
}
BENCHMARK(BM_service_log_GetDataByRangeWholeLog);

}  // namespace
}  // namespace orv::service::log

BENCHMARK_MAIN();
