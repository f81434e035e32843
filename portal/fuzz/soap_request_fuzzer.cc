// Feeds arbitrary bytes to the SOAP request parser, which reads every POST
// body a client sends to the service end point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orv/portal/soap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto parsed = orv::portal::ParseSoapRequest(body);
  // Exactly one of a call and a reason.
  if (parsed.call.has_value() == !parsed.error.empty()) std::abort();
  if (!parsed.call) return 0;
  // Nothing the parser keeps can be larger than what was sent.
  std::size_t kept = parsed.call->operation.size();
  for (const auto& arg : parsed.call->args) {
    kept += arg.name.size() + arg.text.size() + arg.xsi_type.size();
    if (!arg.has_children && !arg.items.empty()) std::abort();
    for (const auto& item : arg.items) {
      kept += item.name.size() + item.text.size() + item.xsi_type.size();
      if (!item.items.empty()) std::abort();  // one level deep only
    }
  }
  if (kept > size) std::abort();
  // The answer builders take whatever the call named.
  (void)orv::portal::SoapStringResponse(parsed.call->operation, "x");
  return 0;
}
