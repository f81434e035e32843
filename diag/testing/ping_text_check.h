#pragma once

// Test helper: whether a text is a ping sequence's output with reply lines.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace orv::diag::testing {

// "Reply from <address>: Time: <digits> ms TTL=<ttl>"
inline bool IsReplyLine(std::string_view line, std::string_view address, int ttl) {
  const std::string prefix = "Reply from " + std::string(address) + ": Time: ";
  const std::string suffix = " ms TTL=" + std::to_string(ttl);
  if (line.size() <= prefix.size() + suffix.size()) return false;
  if (line.substr(0, prefix.size()) != prefix) return false;
  if (line.substr(line.size() - suffix.size()) != suffix) return false;
  const std::string_view ms =
      line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
  return std::all_of(ms.begin(), ms.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The header, `replies` reply lines, an empty line and "Ping complete.",
// lines ended by `eol` (and a final `tail`).
inline bool IsPingText(std::string_view text, std::string_view address, int replies, int ttl,
                       std::string_view eol, std::string_view tail) {
  const std::string header = "Pinging " + std::string(address) + " with 32 bytes of data:";
  std::size_t pos = 0;
  const auto line = [&](std::string_view* out) {
    const std::size_t end = text.find(eol, pos);
    if (end == std::string_view::npos) return false;
    *out = text.substr(pos, end - pos);
    pos = end + eol.size();
    return true;
  };
  std::string_view l;
  if (!line(&l) || l != header) return false;
  for (int i = 0; i < replies; ++i) {
    if (!line(&l) || !IsReplyLine(l, address, ttl)) return false;
  }
  if (!line(&l) || !l.empty()) return false;
  return text.substr(pos) == "Ping complete." + std::string(tail);
}

}  // namespace orv::diag::testing
