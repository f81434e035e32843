#include "orv/portal/xml_text.h"

#include <cstdint>

#include "orv/base/text.h"

namespace orv::portal {

namespace {

using base::AppendUtf8;
using base::DecodeUtf8;

constexpr char32_t kReplacement = 0xFFFD;

bool XmlAllowed(char32_t cp) {
  if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
  return cp != 0xFFFE && cp != 0xFFFF;
}

void Convert(std::string* out, std::string_view s) {
  out->reserve(out->size() + s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    // Fast path for the common printable ASCII.
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80) {
      out->push_back(c);
      ++i;
      continue;
    }
    char32_t cp = 0;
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
  Convert(&out, bytes);
  return out;
}

// After the conversion no forbidden control is left to replace.
void AppendXmlEscaped(std::string* out, std::string_view bytes) {
  base::AppendXmlEscaped(out, ToXmlSafeUtf8(bytes), base::kXmlEscapeGt | base::kXmlEscapeQuot,
                         "\xEF\xBF\xBD");
}

std::string XmlEscaped(std::string_view bytes) {
  std::string out;
  AppendXmlEscaped(&out, bytes);
  return out;
}

}  // namespace orv::portal
