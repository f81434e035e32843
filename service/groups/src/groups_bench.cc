// The reference scan over 50 groups under each of the 11 models in use.

#include <benchmark/benchmark.h>

#include <string>

#include "orv/core/schema.h"
#include "orv/service/groups/group_interface.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service::groups {
namespace {

// The number of group keys made under each model key in kModelsInUse.
constexpr int kGroups = 50;

struct Setup {
  testsupport::TempStore store;
  Setup() {
    // Each key path joins the managed-groups root, the model key and "GroupN" with the store's
    // backslash separator.
    for (const auto& model : core::schema::kModelsInUse) {
      for (int g = 0; g < kGroups; ++g) {
        store::Key key;
        // g = 0, 5, ..., 45 get "00806400" followed by 1000+g, so g = 0 gives "008064001000", the
        // id the second benchmark looks up. The other 40 keys per model get an empty value.
        core::schema::CreateManagement(std::string(core::schema::kManagedGroups) + "\\" +
                                           std::string(model.key) + "\\Group" + std::to_string(g),
                                       store::Access::kFull, &key);
        // Every fifth group has a reference terminal.
        core::schema::WriteText(key, core::schema::kReferenceTerm,
                                g % 5 == 0 ? "00806400" + std::to_string(1000 + g) : "");
      }
    }
  }
};

// The function-local static builds the store once, on the first call from either benchmark, and
// keeps it for the whole run.
void TheSetup() { static Setup setup; }

void BM_service_groups_ReferenceScan(benchmark::State& state) {
  TheSetup();
  GroupInterface group;
  for (auto _ : state) group.ScanReferences();
  // Each iteration scans every group key, so the item count is iterations × 50 × the number of
  // models.
  state.SetItemsProcessed(
      state.iterations() *
      static_cast<std::int64_t>(kGroups * std::size(core::schema::kModelsInUse)));
  state.counters["groups_with_reference"] =
      static_cast<double>(group.groups_with_reference().size());
}
BENCHMARK(BM_service_groups_ReferenceScan)->Unit(benchmark::kMillisecond);

void BM_service_groups_CheckForReferenceTerminal(benchmark::State& state) {
  TheSetup();
  GroupInterface group;
  for (auto _ : state) benchmark::DoNotOptimize(group.CheckForReferenceTerminal(0, "008064001000"));
}
BENCHMARK(BM_service_groups_CheckForReferenceTerminal)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv::service::groups

BENCHMARK_MAIN();
