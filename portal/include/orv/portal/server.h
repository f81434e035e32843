#pragma once

// dockportal's HTTP(S) service: the DOCKremote SOAP end point, the
// terminal routes and the group configuration files, with HTTP Basic
// logins. A restart ("iisreset") closes the listening socket, lets calls in
// progress finish on the old server and serves new connections from a
// fresh one on the same port.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "orv/portal/config.h"

namespace orv::portal {

// The WSDL served on GET of the end point.
std::string_view WsdlText();

class PortalServer {
 public:
  // Fills the configuration; called at start and at every restart (a
  // restart whose loader fails keeps the previous configuration).
  using ConfigLoader = std::function<bool(Config*, std::string*)>;

  explicit PortalServer(ConfigLoader loader);
  ~PortalServer();
  PortalServer(const PortalServer&) = delete;
  PortalServer& operator=(const PortalServer&) = delete;

  // Serves until Stop(). `on_listening` runs with the bound port each time
  // a server starts listening. Returns the process exit code.
  int Run(const std::function<void(int port)>& on_listening);
  void Stop();
  void RequestRestart();

  struct Instance;

 private:
  ConfigLoader loader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool restart_ = false;
};

}  // namespace orv::portal
