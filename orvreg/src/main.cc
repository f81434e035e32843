/*
 * Runs the orvreg command line on the standard streams. SIGINT and SIGTERM set the stop event that
 * Run receives through Io.
 */
#include <csignal>
#include <iostream>
#include <string_view>
#include <vector>

#include "orv/base/event.h"
#include "orv/orvreg/cli.h"

namespace {

orv::base::Event* g_stop = nullptr;

void OnSignal(int /*signo*/) {
  if (g_stop != nullptr) g_stop->Set();  // an eventfd write: async-signal-safe
}

}  // namespace

int main(int argc, char** argv) {
  orv::base::Event stop;
  g_stop = &stop;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  orv::orvreg::Io io{std::cout, std::cerr, &stop};
  const int rc = orv::orvreg::Run(args, io);
  // Cleared before stop is destroyed, so a later signal finds no event to set.
  g_stop = nullptr;
  return rc;
}
