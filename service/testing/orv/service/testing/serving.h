#pragma once

// A BusServer serving on a thread of its own, for tests in one process.

#include <future>
#include <string>
#include <thread>
#include <utility>

#include "orv/base/event.h"
#include "orv/service/bus_server.h"

namespace orv::service::testing {

// Starts `server` on a new thread that serves until `stop` is set. Returns ""
// once it serves, else why it could not start (the thread has then ended).
inline std::string ServeOnThread(BusServer& server, const base::Event& stop, std::thread* thread) {
  std::promise<std::string> started;
  std::future<std::string> outcome = started.get_future();
  *thread = std::thread([&server, &stop, started = std::move(started)]() mutable {
    std::string error;
    if (!server.Start(&error)) {
      started.set_value(error.empty() ? "failed" : error);
      return;
    }
    started.set_value("");
    server.Run(stop);
  });
  return outcome.get();
}

}  // namespace orv::service::testing
