// Feeds arbitrary bytes to the request-head parser, whole and a byte at a
// time, and checks that both ways agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv::portal::http;  // NOLINT(google-build-using-namespace)
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Limits limits;
  limits.max_header_bytes = 2048;
  limits.max_request_line = 512;
  limits.max_header_count = 16;

  std::size_t scanned = 0;
  const std::size_t end = FindHeadEnd(text, &scanned);
  std::size_t step_scanned = 0;
  std::size_t step_end = 0;
  for (std::size_t n = 1; n <= size && step_end == 0; ++n) {
    step_end = FindHeadEnd(text.substr(0, n), &step_scanned);
  }
  if (step_end != end || end > size) std::abort();

  if (end == 0) {
    (void)CheckPartialHead(text, limits);
    return 0;
  }
  RequestHead head;
  if (ParseHead(text.substr(0, end), limits, &head)) return 0;
  // An accepted head keeps its promises.
  if (head.path.empty() || head.path.front() != '/' || head.headers.size() > 16) std::abort();
  for (const char c : head.path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
  }
  (void)head.Param("model");
  (void)head.Param("id");
  (void)head.Header("Authorization");
  return 0;
}
