#pragma once

// Serves a MethodTable on D-Bus as org.orv.Tidewater.
//
// Objects: the four class objects /org/orv/Tidewater/<ClassName> (one
// instance per calling connection, made at its first call, ended when that
// connection leaves the bus), the factory /org/orv/Tidewater
// (org.orv.Tidewater.Factory.CreateInstance) and the instances it makes at
// /org/orv/Tidewater/<ClassName>/<n> (class interface plus
// org.orv.Tidewater.Instance.Release; only the creating connection may call
// them).
//
// Threads: every sd-bus call happens on the thread that runs Run(); method
// bodies run on a pool of worker threads and hand their results back to
// that thread, which sends the replies.

#include <memory>
#include <string>

#include "orv/base/event.h"
#include "orv/service/surface.h"

namespace orv::service {

struct BusServerOptions {
  // System bus unless TIDEWATER_BUS=session (bus_choice.h).
  bool session_bus = false;
  // Worker threads; TIDEWATER_WORKERS overrides the default.
  unsigned workers = 4;
  static BusServerOptions FromEnvironment();
};

class BusServer {
 public:
  BusServer(const MethodTable& table, BusServerOptions options);
  ~BusServer();
  BusServer(const BusServer&) = delete;
  BusServer& operator=(const BusServer&) = delete;

  // Connects, exports the objects and takes the bus name. False (with the
  // reason in *error) when any step fails.
  bool Start(std::string* error);
  // Serves calls until `stop` is set; then drains the workers.
  void Run(const base::Event& stop);

  // Live instances (class-object and factory ones); for tests and logs.
  [[nodiscard]] std::size_t InstanceCount() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::service
