#include "orv/service/text.h"

#include <cstddef>
#include <cstdint>

#include "orv/base/text.h"

namespace orv::service {
namespace {

// Windows-1252 0x80..0x9F; the undefined five keep their Latin-1 value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// D-Bus (sd-bus) refuses surrogates, noncharacters and anything past U+10FFFF.
bool AcceptedCodePoint(char32_t c) {
  if (c >= 0x110000) return false;
  if ((c & 0xFFFFF800U) == 0xD800) return false;
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  if ((c & 0xFFFEU) == 0xFFFE) return false;
  return true;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when there is none.
std::size_t ValidSequence(std::string_view s, std::size_t i) {
  char32_t c = 0;
  const std::size_t len = base::DecodeUtf8(s, i, &c);
  if (len == 0 || c == 0 || !AcceptedCodePoint(c)) return 0;
  return len;
}

using base::AppendUtf8;

}  // namespace

bool IsWireText(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = ValidSequence(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ToWire(std::string_view stored) {
  if (IsWireText(stored)) return std::string(stored);
  std::string out;
  out.reserve(stored.size() + stored.size() / 2);
  for (std::size_t i = 0; i < stored.size();) {
    const std::size_t n = ValidSequence(stored, i);
    if (n > 0) {
      out.append(stored.substr(i, n));
      i += n;
      continue;
    }
    const auto b = static_cast<unsigned char>(stored[i]);
    if (b == 0) {
      AppendUtf8(&out, 0xFFFD);
    } else if (b >= 0x80 && b < 0xA0) {
      AppendUtf8(&out, kCp1252High[b - 0x80]);
    } else {
      AppendUtf8(&out, b);  // Latin-1 (and ASCII)
    }
    ++i;
  }
  return out;
}

}  // namespace orv::service
