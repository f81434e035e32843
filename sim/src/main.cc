// fleetsim: a fleet of simulated terminals on loopback addresses.

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "orv/sim/runner.h"
#include "orv/sim/storm.h"

namespace {
// Set by the signal handler and handed to RunStorm or RunFleet.
std::atomic<bool> g_stop{false};
// Declared extern "C" so it has C linkage, as a handler passed to std::signal should.
extern "C" void OnSignal(int /*signal*/) { g_stop = true; }
}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // --help or -h anywhere wins before any parsing, so it works even next to invalid options.
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::cout << orv::sim::kUsage;
      return 0;
    }
  }
  auto parsed = orv::sim::ParseOptions(args);
  if (const auto* e = std::get_if<orv::sim::OptionsError>(&parsed)) {
    std::cerr << "fleetsim: " << e->text << "\n" << orv::sim::kUsage;
    // A usage error exits with 2. A secrets error below exits with 1.
    return 2;
  }
  const auto& options = std::get<orv::sim::Options>(parsed);
  // --list prints before any secrets are loaded, so it needs no secret files. It writes one line
  // per terminal in the column order that the process tests read.
  if (options.list) {
    for (const auto& t : orv::sim::GenerateFleet(options.fleet)) {
      std::cout << t.key << ' ' << t.ip() << ' ' << t.model << ' ' << t.model_key << ' ' << t.name
                << ' ' << t.os << ' ' << t.sw_version << '\n';
    }
    return 0;
  }
  orv::sim::Secrets secrets;
  if (const std::string error = orv::sim::LoadSecrets(options, &secrets); !error.empty()) {
    std::cerr << "fleetsim: " << error << "\n";
    return 1;
  }
  // With SIGPIPE ignored, writing to a closed socket returns an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // A storm count above zero runs the storm instead of the fleet.
  if (options.storm > 0) return orv::sim::RunStorm(options, secrets, g_stop, std::cout, std::cerr);
  return orv::sim::RunFleet(options, secrets, g_stop, std::cerr);
}
