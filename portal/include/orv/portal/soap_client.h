#pragma once

// A small SOAP 1.1 client for the DOCKremote service (document/literal,
// wrapped), on libcurl and pugixml. One client keeps one connection alive
// between calls; use one client per thread. The end point URL may carry
// "user:password@" for HTTP Basic, as the console's does.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::portal {

struct SoapParam {
  std::string name;
  std::string xsi_type;  // "xsd:short" etc.; empty: no xsi:type
  std::string text;
};

SoapParam TextParam(std::string name, std::string text);
SoapParam IntParam(std::string name, std::int32_t value);
SoapParam ShortParam(std::string name, std::int16_t value);
SoapParam TypedParam(std::string name, std::string xsd_type, std::string text);
// The root argument: &H80000002 as a signed 32-bit number.
SoapParam RootParam();

struct SoapResponse {
  long http_status = 0;
  std::string transport_error;  // set when no HTTP answer came
  bool fault = false;
  std::string fault_code;
  std::string fault_string;
  bool has_result = false;         // the response element held <opResult>
  std::string text;                // text of <opResult>
  std::vector<std::string> items;  // <string> children of <opResult>
  std::string body;

  [[nodiscard]] bool ok() const { return transport_error.empty() && !fault && http_status == 200; }
  [[nodiscard]] bool boolean() const { return text == "true" || text == "1"; }
};

class SoapClient {
 public:
  explicit SoapClient(std::string endpoint_url);
  ~SoapClient();
  SoapClient(const SoapClient&) = delete;
  SoapClient& operator=(const SoapClient&) = delete;

  SoapResponse Call(std::string_view operation, const std::vector<SoapParam>& params);
  // Sends `envelope` as it stands and reads the answer like Call.
  SoapResponse PostRaw(std::string_view envelope, std::string_view operation = {});
  // GET on the end point.
  SoapResponse Get();

  static std::string Envelope(std::string_view operation, const std::vector<SoapParam>& params);

 private:
  SoapResponse Perform(const std::string* body, std::string_view operation);

  std::string url_;
  void* curl_ = nullptr;
};

}  // namespace orv::portal
