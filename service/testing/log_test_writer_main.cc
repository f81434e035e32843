// Test helper: writes entries to the activity log from several threads, so a
// test can run writers in another process. Arguments: prefix, threads,
// entries per thread. The store and installation directory come from the
// environment the test set up.

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "orv/service/log/activity_log.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string prefix = argv[1];
  const int threads = std::atoi(argv[2]);
  const int entries = std::atoi(argv[3]);
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      orv::service::log::ActivityLog log([] { return std::string(); }, "orvSvr1");
      for (int i = 0; i < entries; ++i) {
        const std::string id = prefix + "-" + std::to_string(t) + "-" + std::to_string(i);
        log.WriteEntry("<orvLogWriteEntry task=\"W\" dir=\"in\" term=\"T\" ip=\"1\" id=\"" + id +
                       "\"/>");
      }
    });
  }
  for (auto& worker : workers) worker.join();
  return 0;
}
