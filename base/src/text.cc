/*
 * Implements ASCII-only case folding and comparison, strict UTF-8 decoding with its matching
 * encoder, and XML escaping that appends to the caller's string. EqualsIgnoreCase and
 * FindIgnoreCase are both built on StartsWithIgnoreCase. Bytes outside A-Z and a-z, including
 * every byte of a multibyte sequence, pass through every case operation unchanged.
 */
#include "orv/base/text.h"

namespace orv::base {

std::string AsciiLowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string AsciiUppered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
  }
  return true;
}

// With equal sizes, a full-length prefix match is whole-string equality.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithIgnoreCase(a, b);
}

// The first offset wins: "xxPATH" with "path" gives 2. An empty needle matches at 0, and a needle
// longer than the haystack skips the loop and gives npos.
std::size_t FindIgnoreCase(std::string_view haystack, std::string_view needle) {
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (StartsWithIgnoreCase(haystack.substr(i), needle)) return i;
  }
  return std::string_view::npos;
}

// The lead byte gives the length, its payload bits and the smallest code point that length may
// carry. Each following byte must look like 10xxxxxx and adds six bits. For E2 82 AC: c=0x2, then
// 0x82, then (0x82<<6)|0x2C = 0x20AC, which is at least 0x800, so 3 is returned. *cp is written
// only on success.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t* cp) {
  if (i >= s.size()) return 0;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((b0 & 0xE0U) == 0xC0U) {
    len = 2, c = b0 & 0x1FU, min = 0x80;
  } else if ((b0 & 0xF0U) == 0xE0U) {
    len = 3, c = b0 & 0x0FU, min = 0x800;
  } else if ((b0 & 0xF8U) == 0xF0U) {
    len = 4, c = b0 & 0x07U, min = 0x10000;
  } else {
    return 0;
  }
  // i is below s.size(), so the subtraction cannot wrap.
  if (s.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0U) != 0x80U) return 0;
    c = (c << 6U) | (b & 0x3FU);
  }
  // Rejects an overlong form (C0 80 decodes to 0, below min 0x80), a UTF-16 surrogate, and any
  // value past U+10FFFF.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *cp = c;
  return len;
}

// The length follows the same thresholds DecodeUtf8 enforces, so a decoded code point re-encodes
// to its original bytes: 0xE4 becomes C3 A4.
void AppendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0U | (cp >> 6U)));
    out->push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0U | (cp >> 12U)));
    out->push_back(static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU)));
    out->push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
  } else {
    out->push_back(static_cast<char>(0xF0U | (cp >> 18U)));
    out->push_back(static_cast<char>(0x80U | ((cp >> 12U) & 0x3FU)));
    out->push_back(static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU)));
    out->push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
  }
}

// start marks the first byte not yet copied. Plain bytes are copied in runs just before the next
// replacement, or at the end. For "a&b": at i=1 "a" and "&amp;" are appended and start becomes 2;
// "b" is appended after the loop. Bytes 0x7F and above are never controls here.
void AppendXmlEscaped(std::string* out, std::string_view text, unsigned escapes,
                      std::string_view forbidden) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::string_view rep;
    if (c == '&') {
      rep = "&amp;";
    } else if (c == '<') {
      rep = "&lt;";
    } else if (c == '>' && (escapes & kXmlEscapeGt) != 0) {
      rep = "&gt;";
    } else if (c == '"' && (escapes & kXmlEscapeQuot) != 0) {
      rep = "&quot;";
    } else if (IsXmlForbiddenControl(c)) {
      rep = forbidden;
    } else {
      continue;
    }
    out->append(text.substr(start, i - start));
    out->append(rep);
    start = i + 1;
  }
  out->append(text.substr(start));
}

}  // namespace orv::base
