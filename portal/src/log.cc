#include "orv/portal/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace orv::portal {

namespace {

std::atomic<int> g_level{static_cast<int>(LogLevel::kInfo)};

// Length of the UTF-8 sequence at the start of `s` for a printable
// character, 0 for a control character (C0, DEL, C1, layout controls) or a
// malformed one.
std::size_t PrintableUtf8(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x20 || b0 == 0x7f) return 0;
  if (b0 < 0x80) return 1;
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    n = 2;
    cp = b0 & 0x1fU;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    n = 3;
    cp = b0 & 0x0fU;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    n = 4;
    cp = b0 & 0x07U;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xc0U) != 0x80U) return 0;
    cp = (cp << 6U) | (b & 0x3fU);
  }
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  const bool c1 = cp >= 0x80 && cp <= 0x9f;
  // Line separators and bidirectional overrides reorder or split what a
  // viewer shows.
  const bool layout = cp == 0x200e || cp == 0x200f || (cp >= 0x2028 && cp <= 0x202e) ||
                      (cp >= 0x2066 && cp <= 0x2069);
  if (overlong || c1 || layout || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return 0;
  return n;
}

}  // namespace

void AppendEscaped(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  while (!text.empty()) {
    const std::size_t n = PrintableUtf8(text);
    if (n > 0) {
      out->append(text.substr(0, n));
      text.remove_prefix(n);
      continue;
    }
    const auto b = static_cast<unsigned char>(text[0]);
    switch (b) {
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        out->append("\\x");
        out->push_back(kHex[b >> 4U]);
        out->push_back(kHex[b & 0x0fU]);
    }
    text.remove_prefix(1);
  }
}

void SetLogLevel(LogLevel level) { g_level = static_cast<int>(level); }

void Log(LogLevel level, std::string_view message) {
  if (static_cast<int>(level) > g_level.load()) return;
  static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
  std::string line;
  line.reserve(message.size() + 16);
  if (journal) {
    line.append("<").append(std::to_string(static_cast<int>(level))).append(">");
  } else {
    line.append("dockportal: ");
  }
  AppendEscaped(message, &line);
  line.push_back('\n');
  // One write per line keeps lines from different threads whole.
  const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  (void)n;
}

}  // namespace orv::portal
