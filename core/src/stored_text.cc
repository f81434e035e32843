#include "orv/core/stored_text.h"

#include <cstddef>
#include <cstdint>

#include "orv/base/text.h"

namespace orv::core {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 0x80..0x9F; the undefined five keep their Latin-1 value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// D-Bus (sd-bus) refuses NUL, surrogates, noncharacters and anything past U+10FFFF.
bool DBusCarries(char32_t c) {
  if (c == 0 || c >= 0x110000) return false;
  if ((c & 0xFFFFF800U) == 0xD800) return false;
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  if ((c & 0xFFFEU) == 0xFFFE) return false;
  return true;
}

bool XmlCarries(char32_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  return c != 0xFFFE && c != 0xFFFF;
}

bool Carries(char32_t c, TextTarget target) {
  return target == TextTarget::kDBus ? DBusCarries(c) : XmlCarries(c);
}

// The character a lone byte stands for.
char32_t ByteChar(unsigned char b, TextTarget target) {
  if (target == TextTarget::kDBus && b >= 0x80 && b < 0xA0) return kCp1252High[b - 0x80];
  return b;
}

// Length of the valid sequence at s[i] that the target carries, or 0.
std::size_t CarriedSequence(std::string_view s, std::size_t i, TextTarget target) {
  char32_t c = 0;
  const std::size_t len = base::DecodeUtf8(s, i, &c);
  return len > 0 && Carries(c, target) ? len : 0;
}

}  // namespace

bool IsUtf8Text(std::string_view text, TextTarget target) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = CarriedSequence(text, i, target);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ToUtf8Text(std::string_view stored, TextTarget target) {
  if (IsUtf8Text(stored, target)) return std::string(stored);
  std::string out;
  out.reserve(stored.size() + stored.size() / 2);
  for (std::size_t i = 0; i < stored.size();) {
    const std::size_t n = CarriedSequence(stored, i, target);
    if (n > 0) {
      out.append(stored.substr(i, n));
      i += n;
      continue;
    }
    char32_t c = 0;
    std::size_t len = base::DecodeUtf8(stored, i, &c);
    if (len == 0 || target == TextTarget::kDBus) {
      // No valid sequence, or D-Bus: the byte on its own.
      c = ByteChar(static_cast<unsigned char>(stored[i]), target);
      len = 1;
    }
    base::AppendUtf8(&out, Carries(c, target) ? c : kReplacement);
    i += len;
  }
  return out;
}

}  // namespace orv::core
