#include "orv/portal/xml_text.h"

#include <cstdint>

namespace orv::portal {

namespace {

void AppendUtf8(std::string* out, std::uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when invalid.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, std::uint32_t* cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  std::uint32_t min = 0;
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    *cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    *cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    *cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (b & 0x3F);
  }
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
  return len;
}

bool XmlAllowed(std::uint32_t cp) {
  if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
  return cp != 0xFFFE && cp != 0xFFFF;
}

template <bool kEscape>
void Convert(std::string* out, std::string_view s) {
  out->reserve(out->size() + s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    // Fast path for the common printable ASCII.
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80) {
      if constexpr (kEscape) {
        switch (c) {
          case '&':
            out->append("&amp;");
            break;
          case '<':
            out->append("&lt;");
            break;
          case '>':
            out->append("&gt;");
            break;
          case '"':
            out->append("&quot;");
            break;
          default:
            out->push_back(c);
        }
      } else {
        out->push_back(c);
      }
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    std::size_t len = DecodeUtf8(s, i, &cp);
    if (len == 0) {
      cp = static_cast<unsigned char>(c);  // ISO-8859-1
      len = 1;
    }
    if (!XmlAllowed(cp)) cp = kReplacement;
    if (cp == static_cast<unsigned char>(c) && cp < 0x80) {
      out->push_back(c);
    } else if (len > 1 && cp != kReplacement) {
      out->append(s.substr(i, len));
    } else {
      AppendUtf8(out, cp);
    }
    i += len;
  }
}

}  // namespace

std::string ToXmlSafeUtf8(std::string_view bytes) {
  std::string out;
  Convert<false>(&out, bytes);
  return out;
}

void AppendXmlEscaped(std::string* out, std::string_view bytes) { Convert<true>(out, bytes); }

std::string XmlEscaped(std::string_view bytes) {
  std::string out;
  Convert<true>(&out, bytes);
  return out;
}

}  // namespace orv::portal
