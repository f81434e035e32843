#pragma once

// How the SOAP client reports a failure: a stable number (table in
// soap/README.md), where it happened and a description for people. No
// description ever holds the end point's password.

#include <optional>
#include <string>
#include <utility>

namespace orv::soap {

enum class ErrorCode : int {
  kWsdlMissing = 5001,       // the WSDL file cannot be read
  kWsdlBroken = 5002,        // not XML, not WSDL 1.1, dangling references, not document/literal
  kServiceNotFound = 5003,   // no such service, or no such port in it
  kUnknownOperation = 5010,  // the bound port has no operation of that name
  kBadArguments = 5011,      // wrong count or kind of arguments, text XML cannot carry
  kBadEndpoint = 5012,       // not http:// or https://, or user and password inside the URL
  kConnectFailed = 5020,     // refused, host unknown, unreachable
  kTimeout = 5021,
  kTlsFailure = 5022,            // handshake, untrusted or mismatched certificate
  kTransport = 5023,             // any other failure to send or receive
  kUnauthorized = 5030,          // HTTP 401
  kForbidden = 5031,             // HTTP 403
  kHttpClientError = 5032,       // any other 4xx
  kHttpServerError = 5033,       // 5xx without a SOAP fault
  kUnexpectedHttpStatus = 5034,  // 1xx, 3xx, or 2xx other than 200
  kFault = 5040,                 // a SOAP fault; the description is its faultstring
  kNotEnvelope = 5041,           // the answer is not a SOAP 1.1 envelope
  kUnexpectedAnswer = 5042,      // an envelope without the expected response, or of the wrong shape
};

struct Error {
  int number = 0;
  std::string source;
  std::string description;
  // Details for callers that react to them; not part of the report.
  long http_status = 0;    // 0 when no HTTP answer came
  std::string fault_code;  // "soap:Client" and so on, for kFault

  [[nodiscard]] ErrorCode code() const { return static_cast<ErrorCode>(number); }
};

Error MakeError(ErrorCode code, std::string source, std::string description);

template <typename T>
struct Result {
  std::optional<T> value;
  Error error;

  [[nodiscard]] bool ok() const { return value.has_value(); }
  static Result Ok(T v) { return {std::move(v), {}}; }
  static Result Fail(Error e) { return {std::nullopt, std::move(e)}; }
};

}  // namespace orv::soap
