// The console against a real dockportal: login (every loader) and saving
// the configuration, for 1 000, 10 000 and 100 000 terminals in 20 groups
// of every model, beside the floor of as many bare ReadValue calls on one
// keep-alive connection. The store is seeded directly, not by check-ins.
//
// Counters: portal_calls are the calls the console's logic made (each item
// of a batch counted), requests the HTTP requests that carried them.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "orv/console/session.h"
#include "orv/console/soap_portal.h"
#include "orv/console/version.h"
#include "orv/store/store.h"
#include "orv/testsupport/temp_store.h"
#include "portal_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace pt = orv::portal::testing;
namespace store = orv::store;
using namespace orv::console;  // NOLINT(google-build-using-namespace)

// Management key, relative to the local-machine root. Environment and SeedTo prefix it to every
// key they write, and BM_Floor prefixes it to the key it reads.
const std::string kK = "Software\\Orv\\Kestrel Management";
// Groups per model. GroupName wraps at this count, so terminal i and terminal i + 20 land in the
// same group.
constexpr int kGroups = 20;

// Builds a twelve-character terminal key from "00C0" and i as eight uppercase hex digits, so 26
// gives "00C00000001A". The 13-byte buffer holds those twelve characters and the terminating NUL.
std::string Mac(int i) {
  char mac[13];
  std::snprintf(mac, sizeof mac, "00C0%08X", i);
  return mac;
}

// Maps any i to "G01".."G20" by i % kGroups + 1: 0 gives "G01", 25 gives "G06" and 19 gives "G20".
// BM_Save feeds a group's own number back in to get the next group, and "G20" wraps to "G01".
std::string GroupName(int i) {
  char name[8];
  std::snprintf(name, sizeof name, "G%02d", i % kGroups + 1);
  return name;
}

// Shared by every benchmark: it provisions an installation, creates the groups of every model and
// starts the portal, and SeedTo adds terminals on demand. ok stays false if any step fails, and
// the benchmarks that reach Env() check it first.
struct Environment {
  Environment() {
    const auto install = store_dir.dir() / "kestrel";
    pt::Child provision({TIDEWATER_PROVISION_BIN, "--install-dir", install.string()},
                        store_dir.dir() / "provision.log");
    // A failed provision returns with ok still false, so those benchmarks skip instead of running
    // against a half-built store.
    if (WEXITSTATUS(provision.Wait()) != 0) return;
    // Every model's type code, and 20 groups for each.
    store::Key models;
    // The models come from the provisioned store, so the groups and the terminals' Model values
    // follow whatever models the installation carries.
    if (store::Open(store::Root::kLocalMachine, kK + "\\Managed Models", store::Access::kRead,
                    &models) != store::Status::kOk) {
      return;
    }
    auto root = store::Key::OfRoot(store::Root::kLocalMachine);
    models.ForEachSubkey(store::Access::kRead, [&](const std::string& name, store::Key& m) {
      std::uint32_t type = 0;
      std::string data;
      // A model is kept only if its Model data reads and is exactly four bytes, the size of the
      // DWORD that SeedTo later writes it as.
      if (m.ReadValue("Model", 4, &type, &data) != store::Status::kOk || data.size() != 4) return;
      type_codes.push_back(data);
      for (int g = 0; g < kGroups; ++g) {
        // Each group key gets an empty ReferenceTerm, that is, a group under this model with no
        // reference terminal.
        const store::ValueWrite ref{"ReferenceTerm", store::kString, ""};
        std::string key = kK;
        key.append("\\ManagedGroups\\").append(name).append("\\").append(GroupName(g));
        root.WriteValues(key, std::span(&ref, 1));
      }
    });
    // ok needs at least one usable model, because SeedTo takes i modulo type_codes.size(). It also
    // needs a portal that started, here with eight threads.
    ok = !type_codes.empty() &&
         portal.Start({"--log-level", "warning", "--console-version", kVersionText},
                      "threads = 8\n");
  }

  // Terminals 0..n-1, each a whole record as a check-in leaves it plus
  // what an earlier save wrote.
  void SeedTo(int n) {
    // Seeding is incremental. Only terminals from seeded up to n are written, so the 10 000 run
    // adds just 9 000 new records, and a smaller n writes nothing.
    auto root = store::Key::OfRoot(store::Root::kLocalMachine);
    for (int i = seeded; i < n; ++i) {
      const std::string name = "Till " + std::to_string(i);
      const std::string ip = "10." + std::to_string(i / 65536) + "." +
                             std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
      const std::string group = GroupName(i);
      // Held here: the value list only points at its texts.
      const std::string serial = "SN" + std::to_string(i);
      // Model cycles through the models' type codes by i, so every model gets terminals. Portal
      // Group follows GroupName and matches the group keys that Environment created.
      const store::ValueWrite values[] = {
          {"Terminal Name", store::kString, name},
          {"IP addr", store::kString, ip},
          {"Subnet Mask", store::kString, "255.0.0.0"},
          {"Model", store::kDword, type_codes[static_cast<std::size_t>(i) % type_codes.size()]},
          {"OS", store::kString, "2000"},
          {"ContactTime", store::kString, "2026-12-13 01:02:03"},
          {"SWVersionCD", store::kString, "5.1.0.7"},
          {"Serial Number", store::kString, serial},
          {"Portal Group", store::kString, group},
          {"PrevSWVersionCode", store::kString, "5.1.0.7"},
      };
      root.WriteValues(kK + "\\Managed Terminals\\" + Mac(i), values);
    }
    // max keeps the high-water mark when a smaller size is asked for after a larger one.
    seeded = std::max(seeded, n);
  }

  // Temporary store that every key lands in. Its directory also holds the install and the portal's
  // folder.
  orv::testsupport::TempStore store_dir;
  // Four-byte Model data of each usable model, in the order ForEachSubkey gave them.
  std::vector<std::string> type_codes;
  // Declared after store_dir because members initialise in declaration order and this path uses
  // store_dir.
  pt::Portal portal{store_dir.dir() / "portal"};
  // Terminals 0..seeded-1 are already written.
  int seeded = 0;
  bool ok = false;
};

// Function-local static built on first call, once per process, so the portal and the seeded store
// carry over from one benchmark to the next.
Environment& Env() {
  static Environment env;
  return env;
}

// Forwards to the SOAP portal and counts the calls the logic makes.
class Counting : public PortalRemote {
 public:
  // Takes ownership of the SOAP portal. Each override below adds to calls and then forwards
  // unchanged.
  explicit Counting(std::unique_ptr<SoapPortal> inner) : inner_(std::move(inner)) {}
  // Logic-level calls since the last reset. BM_Login and BM_Save set it to zero themselves.
  std::size_t calls = 0;
  // Exposes the wrapped portal for requests_sent(), a request count that Counting never resets.
  SoapPortal& inner() { return *inner_; }

  // The comma operator counts the call first, then returns the inner result as it is.
  PortalResult<std::string> GetVersion() override { return ++calls, inner_->GetVersion(); }
  PortalResult<bool> writeValue(std::int32_t root, std::string_view key, std::string_view name,
                                const orv::support::Variant& data) override {
    return ++calls, inner_->writeValue(root, key, name, data);
  }
  PortalResult<std::string> ReadValue(std::int32_t root, std::string_view key,
                                      std::string_view name) override {
    return ++calls, inner_->ReadValue(root, key, name);
  }
  PortalResult<std::vector<std::string>> ReadAllKeys(std::int32_t root,
                                                     std::string_view key) override {
    return ++calls, inner_->ReadAllKeys(root, key);
  }
  PortalResult<bool> removekey(std::int32_t root, std::string_view key) override {
    return ++calls, inner_->removekey(root, key);
  }
  PortalResult<std::vector<std::string>> GetSoftware(std::int32_t root) override {
    return ++calls, inner_->GetSoftware(root);
  }
  PortalResult<std::vector<std::string>> GetTerminalData(std::int32_t root) override {
    return ++calls, inner_->GetTerminalData(root);
  }
  PortalResult<bool> CheckForConfig(std::string_view pair) override {
    return ++calls, inner_->CheckForConfig(pair);
  }
  PortalResult<Unit> BackupGroups(std::string_view name) override {
    return ++calls, inner_->BackupGroups(name);
  }
  PortalResult<Unit> UpdateSWVersionCode() override {
    return ++calls, inner_->UpdateSWVersionCode();
  }
  PortalResult<Unit> ClearGroup(std::string_view pair) override {
    return ++calls, inner_->ClearGroup(pair);
  }
  PortalResult<Unit> WriteGroup(std::string_view pair) override {
    return ++calls, inner_->WriteGroup(pair);
  }
  PortalResult<bool> restoreGroups(std::string_view name) override {
    return ++calls, inner_->restoreGroups(name);
  }
  PortalResult<Unit> shellprogram(std::string_view command, std::int16_t style) override {
    return ++calls, inner_->shellprogram(command, style);
  }
  std::vector<PortalResult<std::string>> ReadValues(std::int32_t root,
                                                    const std::vector<std::string>& keys,
                                                    std::string_view name) override {
    // A batch adds one per item, not one per call: 300 keys add 300, however many HTTP requests
    // carry them.
    calls += keys.size();
    return inner_->ReadValues(root, keys, name);
  }
  std::vector<PortalResult<bool>> writeValues(std::int32_t root,
                                              const std::vector<Write>& writes) override {
    calls += writes.size();
    return inner_->writeValues(root, writes);
  }

 private:
  std::unique_ptr<SoapPortal> inner_;
};

// Answers OK when OK is the only button and Yes to anything else, so login and save never stop for
// a question. Nothing shown is kept.
class Quiet : public Dialogs {
 public:
  Answer Show(const Message& m) override {
    return m.buttons == Buttons::kOk ? Answer::kOk : Answer::kYes;
  }
};

// What a login left for the save and floor of the same size.
struct Session {
  // Owns the logged-in connection, the Counting that BM_Login's connector made, which BM_Save goes
  // on using.
  std::unique_ptr<PortalRemote> portal;
  // Data loaded at login. BM_Save moves groups in it and saves it in place.
  PortalData data;
  // Logic calls the login made. BM_Floor repeats that many bare reads.
  std::size_t login_calls = 0;
};
// By size and whether the batch operations were used.
std::map<std::pair<int, bool>, Session>& Sessions() {
  // A static map, so the sessions outlive the BM_Login run that filled them. main clears it.
  static std::map<std::pair<int, bool>, Session> sessions;
  return sessions;
}

void Report(benchmark::State& state, std::size_t calls, std::size_t requests, double seconds) {
  state.counters["portal_calls"] = static_cast<double>(calls);
  state.counters["requests"] = static_cast<double>(requests);
  // Reports zero rather than dividing by a zero duration.
  state.counters["calls_per_s"] = seconds > 0 ? static_cast<double>(calls) / seconds : 0;
}

// Elapsed wall time from the monotonic clock.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_Login(benchmark::State& state, int terminals, bool batches) {
  auto& env = Env();
  if (!env.ok) return state.SkipWithError("the portal did not start");
  // Seeding happens before the timed loop, so it never counts toward the login time.
  env.SeedTo(terminals);
  Quiet dialogs;
  for (auto _ : state) {
    Session s;
    // Set by the connector when Login opens the portal, so the counts can still be read after
    // Login returns and the connection has moved into r.
    Counting* counting = nullptr;
    const PortalConnector connect = [&](const EndPoint& end_point) {
      using R = PortalResult<std::unique_ptr<PortalRemote>>;
      SoapPortalOptions options;
      options.use_batches = batches;
      auto p = SoapPortal::Open(ORV_CONSOLE_WSDL, end_point, options);
      // Open's error goes back to Login as the connection's failure.
      if (!p.ok()) return R::Fail(p.error);
      auto c = std::make_unique<Counting>(std::move(*p.value));
      counting = c.get();
      return R::Ok(std::move(c));
    };
    const auto start = std::chrono::steady_clock::now();
    auto r = Login(connect, "127.0.0.1:" + std::to_string(env.portal.port()), pt::kAdminUser,
                   pt::kAdminPassword, &s.data, dialogs);
    const double seconds = Seconds(start);
    // A login that loaded incomplete data, or a terminal count other than the seeded one, is
    // skipped rather than reported.
    if (!r.logged_in || !s.data.complete() ||
        s.data.Terminals.size() != static_cast<std::size_t>(terminals)) {
      return state.SkipWithError("the login failed or loaded too little");
    }
    // Kept so BM_Floor can repeat the same number of reads.
    s.login_calls = counting->calls;
    Report(state, counting->calls, counting->inner().requests_sent(), seconds);
    // The save that follows starts from zero on the same counter.
    counting->calls = 0;
    s.portal = std::move(r.portal);
    // Stored under size and way for BM_Save and BM_Floor. With one iteration, each key is written
    // once per run.
    Sessions()[{terminals, batches}] = std::move(s);
  }
}

void BM_Save(benchmark::State& state, int terminals, bool batches) {
  auto it = Sessions().find({terminals, batches});
  // Depends on BM_Login of the same size and way having run first, which the registration order in
  // main arranges.
  if (it == Sessions().end()) return state.SkipWithError("needs the login of the same size");
  Session& s = it->second;
  // The cast holds because every Session in the map carries the Counting that BM_Login's connector
  // created.
  auto& counting = static_cast<Counting&>(*s.portal);
  Quiet dialogs;
  for (auto _ : state) {
    // A tenth of the terminals moves to the next group.
    for (std::size_t i = 0; i < s.data.Terminals.size(); i += 10) {
      auto& t = s.data.Terminals[i];
      t.Group = GroupName(std::stoi(t.Group.substr(1)));
    }
    // requests_sent() has counted since the login, so the save's own requests are the difference.
    const std::size_t before = counting.inner().requests_sent();
    counting.calls = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto r = SaveConfiguration(counting, &s.data, "", "", dialogs, LocalNow());
    const double seconds = Seconds(start);
    if (r.refused || r.failed_writes != 0) return state.SkipWithError("the save failed");
    Report(state, counting.calls, counting.inner().requests_sent() - before, seconds);
  }
}

// As many bare ReadValue calls as the login made, one after the other on
// one keep-alive connection.
void BM_Floor(benchmark::State& state, int terminals) {
  auto& env = Env();
  if (!env.ok) return state.SkipWithError("the portal did not start");
  // The batched login's count sets the number of reads, even for sizes whose single-call runs
  // differ. Without that session the floor falls back to one read per terminal.
  const auto it = Sessions().find({terminals, true});
  const std::size_t calls =
      it != Sessions().end() ? it->second.login_calls : static_cast<std::size_t>(terminals);
  // A raw SOAP client on the same WSDL and credentials, with neither SoapPortal's batching nor the
  // console's logic in between.
  auto service = orv::soap::LoadWsdl(ORV_CONSOLE_WSDL, kServiceName, kPortName);
  if (!service.ok()) return state.SkipWithError("no WSDL");
  orv::soap::Client client(std::make_shared<const orv::soap::Service>(std::move(*service.value)),
                           {env.portal.Url(), pt::kAdminUser, pt::kAdminPassword});
  const orv::support::Variant root(kRoot);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < calls; ++i) {
      // i % terminals cycles over terminals 0..terminals-1 when calls exceeds the terminal count.
      const auto r = client.Call(
          "ReadValue", {root, kK + "\\Managed Terminals\\" + Mac(static_cast<int>(i % terminals)),
                        "PrevSWVersionCode"});
      if (!r.ok()) return state.SkipWithError("ReadValue failed");
    }
    // Each call is one request here, so both counters get calls.
    Report(state, calls, calls, Seconds(start));
  }
}

}  // namespace

// Registers, per size, login then save with batches, the same pair with single calls, then the
// floor. Benchmarks run in registration order, so each save finds its login and the floor finds
// the batched login's count.
int main(int argc, char** argv) {
  // The portal's batch operations, then single calls spread over four
  // keep-alive connections as against a portal without them.
  for (const int n : {1000, 10000, 100000}) {
    const std::string size = "/" + std::to_string(n);
    for (const bool batches : {true, false}) {
      // The names come out as, for example, "console_login/1000" and
      // "console_save_single_calls/10000".
      const std::string way = batches ? "" : "_single_calls";
      std::string login = "console_login";
      login.append(way).append(size);
      std::string save = "console_save";
      save.append(way).append(size);
      // One iteration each. A second login would replace the stored session, and a second save
      // would move the groups once more.
      benchmark::RegisterBenchmark(login.c_str(), BM_Login, n, batches)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(save.c_str(), BM_Save, n, batches)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    // For example "floor_ReadValue_keepalive/1000".
    benchmark::RegisterBenchmark(("floor_ReadValue_keepalive" + size).c_str(), BM_Floor, n)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Closes the sessions' connections while main is still running, before static destruction.
  Sessions().clear();
  return 0;
}
