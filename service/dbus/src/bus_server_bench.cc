// ORVSayHello through the service's bus surface against a bare echo method
// on the same private bus in the same run (the floor), with 1 and 4
// concurrent clients. "vs_floor" is ORVSayHello's calls per second divided
// by the floor's.
#include <benchmark/benchmark.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <future>
#include <thread>

#include "orv/service/bus_server.h"
#include "orv/testsupport/dbus_daemon.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service {
namespace {

constexpr const char* kEchoName = "org.orv.BenchEcho";

// The bus, the service and the echo server, shared by every benchmark.
struct World {
  testsupport::TempStore store;
  testsupport::DBusDaemon bus;
  ServiceState state;
  MethodTable table{state};
  std::unique_ptr<BusServer> server;
  base::Event stop;
  std::thread server_thread;
  std::unique_ptr<sdbus::IConnection> echo_connection;
  std::unique_ptr<sdbus::IObject> echo;

  World() {
    RegisterCoreArea(table);
    server = std::make_unique<BusServer>(table, BusServerOptions::FromEnvironment());
    std::promise<bool> started;
    server_thread = std::thread([&] {
      std::string error;
      const bool ok = server->Start(&error);
      started.set_value(ok);
      if (ok) server->Run(stop);
    });
    if (!started.get_future().get()) std::abort();
    echo_connection = sdbus::createSessionBusConnection(kEchoName);
    echo = sdbus::createObject(*echo_connection, "/echo");
    echo->registerMethod("Echo").onInterface(kEchoName).implementedAs(
        [](const std::string& s) { return s; });
    echo->finishRegistration();
    echo_connection->enterEventLoopAsync();
  }
  ~World() {
    echo_connection->leaveEventLoop();
    stop.Set();
    server_thread.join();
  }
};

World& TheWorld() {
  static World world;
  return world;
}

// Each client alternates one echo call and one ORVSayHello call and times
// them apart, so that load changing during the run weighs on both alike.
void BM_SayHelloVsEchoFloor(benchmark::State& state) {
  TheWorld();
  auto connection = sdbus::createSessionBusConnection();
  auto echo = sdbus::createProxy(*connection, kEchoName, "/echo");
  auto hello = sdbus::createProxy(*connection, "org.orv.Tidewater", "/org/orv/Tidewater/OrvXmlReg");
  const std::string text = "hello, tidewater";
  using Clock = std::chrono::steady_clock;
  Clock::duration echo_time{}, hello_time{};
  std::int64_t calls = 0;
  for (auto _ : state) {
    std::string out;
    const auto t0 = Clock::now();
    echo->callMethod("Echo").onInterface(kEchoName).withArguments(text).storeResultsTo(out);
    const auto t1 = Clock::now();
    hello->callMethod("ORVSayHello")
        .onInterface("org.orv.Tidewater.IOrvXmlReg")
        .withArguments(text)
        .storeResultsTo(out);
    const auto t2 = Clock::now();
    echo_time += t1 - t0;
    hello_time += t2 - t1;
    ++calls;
  }
  const double echo_rate =
      static_cast<double>(calls) / std::chrono::duration<double>(echo_time).count();
  const double hello_rate =
      static_cast<double>(calls) / std::chrono::duration<double>(hello_time).count();
  // Rates add up over the clients; the ratio is their average.
  state.counters["floor_calls_per_s"] = benchmark::Counter(echo_rate);
  state.counters["hello_calls_per_s"] = benchmark::Counter(hello_rate);
  state.counters["vs_floor"] =
      benchmark::Counter(hello_rate / echo_rate, benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_SayHelloVsEchoFloor)->Threads(1)->Threads(4)->UseRealTime()->MinTime(3.0);

}  // namespace
}  // namespace orv::service

BENCHMARK_MAIN();
