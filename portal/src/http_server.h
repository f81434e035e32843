#pragma once

// dockportal's HTTP/1.1 server. One I/O thread reads requests from
// non-blocking sockets, so a slow or idle client holds no worker; only
// complete heads and complete requests go to the `threads` workers, which
// run the handlers (they may block) and write the answers with a deadline.
//
// A request's route is found from its head on the I/O thread; its admit
// step (the login) runs on a worker before any byte of the body is read,
// and a refusal closes the connection with the body unread. Time, bytes and
// connections are bounded per request, per client address and in all (see
// Options).

#include <any>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http_parse.h"

namespace orv::portal::http {

struct Request : RequestHead {
  std::string body;
  std::string client;  // the peer's address
  std::string user;    // the account the admit step accepted, if any
  std::any context;    // what the admit step found for the handler
};

// Certificate and key for HTTPS: TLS 1.2 at least; TLS 1.2 only with
// forward-secret AEAD suites.
class TlsContext {
 public:
  // Reads PEM files; nullptr and *error when they cannot be used. Warns in
  // the log when the key file is readable by group or others.
  static std::shared_ptr<TlsContext> Load(const std::string& certificate, const std::string& key,
                                          std::string* error);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  struct Impl;
  [[nodiscard]] Impl& impl() const { return *impl_; }

 private:
  explicit TlsContext(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct Options {
  std::string address = "127.0.0.1";
  int port = 0;  // 0: any free port
  int threads = 8;
  Limits limits;
  std::size_t max_body_bytes = 1024 * 1024;
  // From a request's first byte to its last body byte (time it waits for a
  // worker not counted); also the TLS handshake's limit.
  std::chrono::milliseconds request_timeout{10000};
  std::chrono::milliseconds write_timeout{10000};
  std::chrono::milliseconds idle_timeout{5000};
  int max_requests_per_connection = 1000;
  int max_connections = 512;
  int max_connections_per_client = 16;
  // Complete requests waiting for a worker; beyond: 503 at once.
  std::size_t max_queued_requests = 64;
  std::shared_ptr<TlsContext> tls;  // null: plain HTTP
};

struct Routes {
  // I/O thread, must not block: a route number (>= 0), or minus the status
  // to answer (-404, -405).
  std::function<int(const RequestHead& head)> resolve;
  // Worker, before any byte of the body is read: a response refuses the
  // request. May set request.user.
  std::function<std::optional<Response>(Request& head, int route)> admit;
  // Worker: answers the whole request.
  std::function<void(const Request& request, int route, Response& response)> handle;
};

class Server {
 public:
  Server(Options options, Routes routes);
  // Stops listening and waits for requests under way.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; false with *error when that fails.
  bool Listen(std::string* error);
  [[nodiscard]] int port() const;
  // Serves from threads of its own until StopListening.
  void Start();
  // Closes the listening socket before it returns. Requests under way are
  // answered (with "Connection: close"), idle connections closed; the
  // server ends once no connection is left.
  void StopListening();
  [[nodiscard]] bool Done() const;
  void Wait();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::portal::http
