// Export and import of a `Managed Terminals`-like key: 10 000 terminal keys
// of 13 values each.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "orv/core/registry_xml.h"
#include "orv/core/schema.h"
#include "orv/testsupport/temp_store.h"

namespace orv::core {
namespace {

// Ten thousand terminal keys give the export and import a store of realistic size.
constexpr int kTerminals = 10000;

// Creates path under the local-machine root, then writes each terminal's 13 values with one
// WriteValues call on its named subkey.
void Fill(const std::string& path) {
  store::Key base;
  store::Create(store::Root::kLocalMachine, path, store::Access::kFull, &base);
  for (int i = 0; i < kTerminals; ++i) {
    char name[16];
    // Eight upper-case hex digits after 0080 give 12-character names; i = 26 yields 00800000001A.
    std::snprintf(name, sizeof name, "0080%08X", i);
    const std::string ip = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    // Four bytes, lowest first, holding the number 10 as a DWORD.
    const std::string model = {10, 0, 0, 0};
    // Held here: the value list only points at its texts.
    const std::string terminal_name = "terminal-" + std::to_string(i);
    const std::string serial = "SN" + std::to_string(100000 + i);
    // The comment text carries & and <, so the export has escaping to do for every terminal.
    const store::ValueWrite values[] = {
        {"Terminal Name", store::kString, terminal_name},
        {"IP addr", store::kString, ip},
        {"Subnet Mask", store::kString, "255.255.0.0"},
        {"Domain Suffix", store::kString, "example.lan"},
        {"Serial Number", store::kString, serial},
        {"Customer Reserved", store::kString, ""},
        {"Terminal Comment", store::kString, "rack 4 & <shelf 2>"},
        {"Model", store::kDword, model},
        {"OS", store::kString, "1001"},
        {"ContactTime", store::kString, "20260101.120000"},
        {"SWVersionCD", store::kString, "5.2.1"},
        {"Portal Group", store::kString, "Sales"},
        {"PrevSWVersionCode", store::kString, "5.2.0"},
    };
    base.WriteValues(name, values);
  }
}

// Builds the store once outside the timed loop, so each of the three iterations measures only
// ExportRegistryXml over the whole key.
void BM_ExportTerminals(benchmark::State& state) {
  testsupport::TempStore temp;
  Fill("Software\\Bench\\Managed Terminals");
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string xml =
        ExportRegistryXml("HKEY_LOCAL_MACHINE", "Software\\Bench", "Managed Terminals");
    // Kept outside the loop so the counters after it report the size from the last run.
    bytes = xml.size();
    benchmark::DoNotOptimize(xml.data());
  }
  state.counters["xml_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_ExportTerminals)->Unit(benchmark::kMillisecond)->Iterations(3);

// The XML is produced before timing starts; only the import is measured.
void BM_ImportTerminals(benchmark::State& state) {
  testsupport::TempStore temp;
  Fill("Software\\Bench\\Managed Terminals");
  const std::string xml =
      ExportRegistryXml("HKEY_LOCAL_MACHINE", "Software\\Bench", "Managed Terminals");
  int round = 0;
  for (auto _ : state) {
    // A new base per round, Software\Import0 then Import1, so no round writes over keys an earlier
    // one created.
    const auto status =
        ImportRegistryXml("HKEY_LOCAL_MACHINE", "Software\\Import" + std::to_string(round++), xml);
    if (status != ImportStatus::kOk) state.SkipWithError("import failed");
  }
  state.counters["xml_bytes"] = static_cast<double>(xml.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(xml.size()) * state.iterations());
}
BENCHMARK(BM_ImportTerminals)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace orv::core

BENCHMARK_MAIN();
