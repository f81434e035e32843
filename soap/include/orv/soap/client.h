#pragma once

// The SOAP 1.1 client: a service bound from its WSDL, called by operation
// name with variant arguments over one keep-alive HTTP(S) connection.
//
//   auto wsdl = soap::LoadWsdl(path, "DOCKremote", "DOCKregistrySoapPort");
//   soap::Client client(std::make_shared<soap::Service>(*wsdl.value),
//                       {"http://portal.example/Portal/DOCKremote.wsdl", user, password});
//   auto version = client.Call("GetVersion", {});
//
// A Client (and a Connection) is used by one thread at a time; make one per
// thread for parallel calls.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orv/soap/envelope.h"
#include "orv/soap/error.h"
#include "orv/soap/wsdl.h"
#include "orv/support/variant.h"

namespace orv::soap {

// Where the calls go. User and password travel only as HTTP Basic
// credentials; the URL itself must not carry them.
struct Endpoint {
  std::string url;  // http:// or https://
  std::string user;
  std::string password;
};

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds timeout{120000};  // a whole exchange
  // PEM file of the certificate authorities to trust instead of the
  // system's (a private CA). HTTPS peers are always verified.
  std::string ca_file;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// One HTTP(S) connection, kept alive between requests.
class Connection {
 public:
  explicit Connection(Endpoint endpoint, ClientOptions options = {});
  ~Connection();
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Any HTTP answer is a value; only a failed exchange (or an unusable end
  // point) is an error. `source` names the call in errors.
  Result<HttpAnswer> Post(std::string_view body, std::string_view soap_action,
                          std::string_view source);
  Result<HttpAnswer> Get(std::string_view source);

  // Requests this connection has sent (or tried to).
  [[nodiscard]] std::size_t requests() const;

  // `text` with every form of the password (plain, percent-encoded, and
  // inside the Basic credentials) replaced by "****".
  [[nodiscard]] std::string Scrub(std::string text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The error an HTTP answer other than 200 (or a 200 holding a fault) means,
// or the results of `op` it carries.
Result<support::Variant> Interpret(const Operation& op, const HttpAnswer& answer,
                                   std::string_view source);

class Client {
 public:
  Client(std::shared_ptr<const Service> service, Endpoint endpoint, ClientOptions options = {});

  [[nodiscard]] const Service& service() const { return *service_; }

  // Arguments in the order the WSDL lists them; trailing optional ones may
  // be left out. Results: see ReadResult.
  Result<support::Variant> Call(std::string_view operation,
                                const std::vector<support::Variant>& args);
  // The same with the argument elements exactly as they go on the wire.
  Result<support::Variant> CallElements(std::string_view operation,
                                        const std::vector<Element>& args);
  // `envelope` as it stands, with the operation's soapAction ("" for an
  // operation the service does not have); the HTTP answer as it came.
  Result<HttpAnswer> PostEnvelope(std::string_view envelope, std::string_view operation);
  Result<HttpAnswer> Get();

  [[nodiscard]] std::size_t requests() const { return connection_.requests(); }

 private:
  std::string Source(std::string_view operation) const;
  Result<support::Variant> Scrubbed(Result<support::Variant> r) const;

  std::shared_ptr<const Service> service_;
  Connection connection_;
};

}  // namespace orv::soap
