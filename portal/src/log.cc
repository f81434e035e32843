#include "orv/portal/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "orv/base/text.h"

namespace orv::portal {

namespace {

std::atomic<int> g_level{static_cast<int>(LogLevel::kInfo)};

// Length of the UTF-8 sequence at the start of `s` for a printable
// character, 0 for a control character (C0, DEL, C1, layout controls) or a
// malformed one.
std::size_t PrintableUtf8(std::string_view s) {
  char32_t cp = 0;
  const std::size_t n = base::DecodeUtf8(s, 0, &cp);
  if (n == 0 || cp < 0x20 || cp == 0x7f) return 0;
  const bool c1 = cp >= 0x80 && cp <= 0x9f;
  // Line separators and bidirectional overrides reorder or split what a
  // viewer shows.
  const bool layout = cp == 0x200e || cp == 0x200f || (cp >= 0x2028 && cp <= 0x202e) ||
                      (cp >= 0x2066 && cp <= 0x2069);
  if (c1 || layout) return 0;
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
