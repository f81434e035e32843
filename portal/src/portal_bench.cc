// dockportal under load: a real portal process on loopback, its store in a
// temporary folder; the check-in comparison also runs tidewater on a
// private bus.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "orv/portal/soap.h"
#include "orv/soap/client.h"
#include "orv/store/store.h"
#include "orv/testsupport/dbus_daemon.h"
#include "orv/testsupport/temp_store.h"
#include "portal_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace orv::portal;  // NOLINT(google-build-using-namespace)

// The management key that every store path in these benchmarks is built under.
const std::string kK = "Software\\Orv\\Kestrel Management";
constexpr int kTerminals = 10000;

// Built once, on the first call to Env(). It points the installation directory into the temporary
// store, registers and starts tidewater if its binary is found, waits until tidewater answers
// ORVSayHello, then starts the portal. A step that fails leaves ok or tidewater_up false, and the
// benchmarks that need it skip.
struct Environment {
  Environment() {
    // Returning here leaves ok false, so every benchmark skips.
    if (!testing::SetInstallationDirectory(store.dir() / "kestrel")) return;
    if (const auto bin = testing::TidewaterBinary()) {
      // tidewater's system root is placed inside the temporary store and created before tidewater
      // is registered.
      setenv("TIDEWATER_SYSTEM_ROOT", (store.dir() / "root").c_str(), 1);
      fs::create_directories(store.dir() / "root");
      // The -RegServer run must exit with status 0 before tidewater is started. Both runs write to
      // the same log.
      testing::Child reg({*bin, "-RegServer"}, store.dir() / "tidewater.log");
      if (WEXITSTATUS(reg.Wait()) == 0) {
        tidewater = testing::Child({*bin}, store.dir() / "tidewater.log");
        // WaitFor polls this check. Any sdbus error counts as "not up yet".
        tidewater_up = testing::WaitFor([] {
          try {
            auto conn = sdbus::createSessionBusConnection();
            auto p = sdbus::createProxy(*conn, "org.orv.Tidewater", "/org/orv/Tidewater/OrvXmlReg");
            std::string out;
            p->callMethod("ORVSayHello")
                .onInterface("org.orv.Tidewater.IOrvXmlReg")
                .withArguments(std::string("x"))
                .storeResultsTo(out);
            return true;
          } catch (const sdbus::Error&) {
            return false;
          }
        });
      }
    }
    // Room for the 16-client runs and the connections of the run before.
    ok = portal.Start({"--log-level", "warning"},
                      "threads = 8\n"
                      "shared_terminal_logins = yes\n"
                      "max_connections_per_client = 64\n");
  }

  // Members are built in declaration order before the constructor body runs and destroyed in
  // reverse. The store and the bus therefore exist before tidewater and the portal start, and
  // outlive them.
  orv::testsupport::TempStore store;
  orv::testsupport::DBusDaemon bus;
  testing::Child tidewater;
  bool tidewater_up = false;
  testing::Portal portal{store.dir() / "portal"};
  bool ok = false;
};

// The function-local static is constructed once, on whichever benchmark asks first, even when
// several benchmark threads ask at the same time.
Environment& Env() {
  static Environment env;
  return env;
}

void BM_ReadValue(benchmark::State& state) {
  auto& env = Env();
  if (!env.ok) {
    state.SkipWithError("portal did not start");
    return;
  }
  // Each benchmark thread opens its own client, and each iteration is one ReadValue call over it.
  auto client = env.portal.Client();
  for (auto _ : state) {
    const auto r = client.Call("ReadValue", {testing::Root(), kK, "InstallationDirectory"});
    if (!r.ok()) {
      state.SkipWithError("ReadValue failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
// The run is timed in real time because the work happens in the portal process, not in the
// benchmark thread's CPU time.
BENCHMARK(BM_ReadValue)->Name("portal_ReadValue_keepalive")->Threads(1)->Threads(4)->UseRealTime();

// Writes kTerminals terminal keys under Managed Terminals, nine values each, and creates
// ManagedGroups\\KX-41\\Sales. The key for i = 255 is "0080000000FF", and the address for i = 9999
// is 10.0.39.249.
void FillTerminals() {
  auto root = orv::store::Key::OfRoot(orv::store::Root::kLocalMachine);
  orv::store::Key groups;
  orv::store::Create(orv::store::Root::kLocalMachine, kK + "\\ManagedGroups\\KX-41\\Sales",
                     orv::store::Access::kFull, &groups);
  const char model[4] = {10, 0, 0, 0};
  for (int i = 0; i < kTerminals; ++i) {
    char mac[13];
    // The buffer has 13 bytes: 12 characters plus the terminating NUL.
    std::snprintf(mac, sizeof mac, "0080%08X", i);
    const std::string name = "Till " + std::to_string(i);
    const std::string ip = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    // Held here: the value list only points at its texts.
    const std::string serial = "SN" + std::to_string(i);
    const orv::store::ValueWrite values[] = {
        {"Terminal Name", orv::store::kString, name},
        {"IP addr", orv::store::kString, ip},
        {"Subnet Mask", orv::store::kString, "255.255.0.0"},
        {"Model", orv::store::kDword, std::string_view(model, 4)},
        {"OS", orv::store::kString, "2000"},
        {"ContactTime", orv::store::kString, "2026-12-13 01:02:03"},
        {"SWVersionCD", orv::store::kString, "5.1.0.7"},
        {"Serial Number", orv::store::kString, serial},
        {"Portal Group", orv::store::kString, "Sales"},
    };
    // All nine values of one terminal are written in a single call.
    root.WriteValues(kK + "\\Managed Terminals\\" + mac, values);
  }
}

void BM_GetTerminalData(benchmark::State& state) {
  auto& env = Env();
  if (!env.ok) {
    state.SkipWithError("portal did not start");
    return;
  }
  // Each of the two benchmarks that need terminals has its own static, so each fills the store on
  // its first run. The second fill writes the same keys and values again.
  static const bool filled = (FillTerminals(), true);
  (void)filled;
  auto client = env.portal.Client();
  std::size_t items = 0;
  for (auto _ : state) {
    const auto r = client.Call("GetTerminalData", {testing::Root()});
    if (!r.ok()) {
      state.SkipWithError("GetTerminalData failed");
      break;
    }
    items = r.value->array()->size();
  }
  state.counters["terminals"] = static_cast<double>(items) / 11.0;
}
BENCHMARK(BM_GetTerminalData)
    ->Name("portal_GetTerminalData_10000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The console's load pattern: one value of every terminal, by batch call.
void BM_ReadValuesBatch(benchmark::State& state) {
  auto& env = Env();
  if (!env.ok) {
    state.SkipWithError("portal did not start");
    return;
  }
  static const bool filled = (FillTerminals(), true);
  (void)filled;
  // These are the first range(0) keys in FillTerminals' format. With 2000 of them, every one
  // exists.
  std::vector<std::string> keys;
  for (int i = 0; i < state.range(0); ++i) {
    char mac[13];
    std::snprintf(mac, sizeof mac, "0080%08X", i);
    keys.push_back(kK + "\\Managed Terminals\\" + mac);
  }
  // The key list is built once, outside the timed loop.
  const auto list = orv::support::Variant::Texts(keys);
  auto client = env.portal.Client();
  for (auto _ : state) {
    const auto r = client.Call("ReadValues", {testing::Root(), list, "Portal Group"});
    if (!r.ok()) {
      state.SkipWithError("ReadValues failed");
      break;
    }
  }
  // Every call reads one value per key, so each iteration counts range(0) items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadValuesBatch)
    ->Name("portal_ReadValues_batch")
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The "00C0" prefix keeps check-in keys apart from the "0080" keys of FillTerminals, so check-ins
// never change the terminals the read benchmarks list.
std::string Record(int n) {
  char mac[13];
  std::snprintf(mac, sizeof mac, "00C0%08X", n);
  return std::string("<orvRegKey name=\"") + mac +
         "\" ><orvRegValue name=\"Terminal Name\" type=\"REG_SZ\" value=\"Bench\" />"
         "<orvRegValue name=\"Model\" type=\"REG_DWORD\" value=\"10\" />"
         "<orvRegValue name=\"ContactTime\" type=\"REG_SZ\" value=\"now\" /></orvRegKey>";
}

// One counter is shared by all threads of both check-in benchmarks. Through % 20000, later
// check-ins repeat earlier names and update keys that already exist.
std::atomic<int> g_next_terminal{0};

void BM_CheckInThroughPortal(benchmark::State& state) {
  auto& env = Env();
  if (!env.ok || !env.tidewater_up) {
    state.SkipWithError("tidewater is not available");
    return;
  }
  // Each thread keeps one connection and logs in as the terminal account on every request.
  httplib::Client http("127.0.0.1", env.portal.port());
  http.set_keep_alive(true);
  http.set_tcp_nodelay(true);
  http.set_basic_auth(testing::kTerminalUser, testing::kTerminalPassword);
  for (auto _ : state) {
    const auto res =
        http.Post("/terminal/checkin", Record(g_next_terminal++ % 20000), "application/xml");
    // No response, or any status other than 204, ends the run with an error.
    if (!res || res->status != 204) {
      state.SkipWithError("check-in failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckInThroughPortal)
    ->Name("portal_checkin_http")
    ->Threads(4)
    ->Threads(16)
    ->UseRealTime();

// Sends the same records straight to tidewater over D-Bus. Its rate is the baseline for the portal
// figure in main.
void BM_CheckInOverDbus(benchmark::State& state) {
  auto& env = Env();
  if (!env.ok || !env.tidewater_up) {
    state.SkipWithError("tidewater is not available");
    return;
  }
  // Each thread opens its own bus connection and proxy.
  auto conn = sdbus::createSessionBusConnection();
  auto proxy = sdbus::createProxy(*conn, "org.orv.Tidewater", "/org/orv/Tidewater/OrvXmlReg");
  for (auto _ : state) {
    std::string out;
    try {
      proxy->callMethod("ORVXmlUpdateManagedTerminalList")
          .onInterface("org.orv.Tidewater.IOrvXmlReg")
          .withArguments(Record(g_next_terminal++ % 20000))
          .storeResultsTo(out);
    } catch (const sdbus::Error&) {
      state.SkipWithError("D-Bus call failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckInOverDbus)
    ->Name("portal_checkin_dbus_direct")
    ->Threads(4)
    ->Threads(16)
    ->UseRealTime();

// A hostile envelope: many namespace declarations on the envelope and an
// item each asking for its type. Parsing stays linear in the input.
void BM_ParseManyDeclarations(benchmark::State& state) {
  // The argument is the number of extra namespace declarations, 10 or 20000, while the body always
  // holds 10000 items.
  const auto declarations = static_cast<int>(state.range(0));
  std::string env =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"";
  for (int n = 0; n < declarations; ++n) env += " xmlns:p" + std::to_string(n) + "=\"urn:p\"";
  env +=
      " xmlns:x=\"http://www.w3.org/2001/XMLSchema\"><s:Body><d:ReadValues "
      "xmlns:d=\"urn:orv:dockremote\"><keys>";
  // Each item's i:type must be resolved against the declarations in scope, so this is where the
  // number of declarations could cost time per item.
  for (int n = 0; n < 10000; ++n) env += "<string i:type=\"x:string\">k</string>";
  env += "</keys></d:ReadValues></s:Body></s:Envelope>";
  for (auto _ : state) {
    auto parsed = ParseSoapRequest(env);
    benchmark::DoNotOptimize(parsed);
  }
  // The rate is reported in bytes of envelope parsed per second.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(env.size()));
}
BENCHMARK(BM_ParseManyDeclarations)
    ->Name("portal_soap_parse_10k_items")
    ->Arg(10)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

// Keeps each run's rate for the summary below the usual table.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  // The items_per_second counter of each run is stored under the run's name before the usual
  // console table is printed.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (const auto it = run.counters.find("items_per_second"); it != run.counters.end()) {
        rates[run.benchmark_name()] = it->second;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

// After all runs, a summary is printed for 4 and for 16 clients. The names looked up add
// "/real_time/threads:N", matching UseRealTime and Threads. A rate that is missing reads as 0.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n%-44s %12s %12s\n", "figure", "value", "target");
  for (const int clients : {4, 16}) {
    const auto rate = [&](const char* name) {
      const auto it =
          reporter.rates.find(std::string(name) + "/real_time/threads:" + std::to_string(clients));
      return it == reporter.rates.end() ? 0.0 : it->second;
    };
    const double http = rate("portal_checkin_http");
    const double dbus = rate("portal_checkin_dbus_direct");
    // When neither check-in benchmark ran for this client count, its rows are left out.
    if (http == 0 && dbus == 0) continue;
    std::printf("%-44s %12.0f %12s\n",
                ("check-ins/s through the portal, " + std::to_string(clients) + " clients").c_str(),
                http, "");
    std::printf("%-44s %12.0f %12s\n",
                ("check-ins/s over D-Bus, " + std::to_string(clients) + " clients").c_str(), dbus,
                "");
    // The portal-to-D-Bus ratio is printed beside the ">= 0.8" target only; nothing checks it, and
    // the program returns 0 either way.
    std::printf("%-44s %12.2f %12s\n",
                ("portal / D-Bus, " + std::to_string(clients) + " clients").c_str(),
                dbus > 0 ? http / dbus : 0.0, ">= 0.8");
  }
  return 0;
}
