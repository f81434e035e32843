#include "xml_text.h"

#include <array>
#include <cstdint>

namespace orv::service::views {
namespace {

enum Escape : std::uint8_t {
  kAmp = 1,
  kLt = 2,
  kGt = 4,
  kQuot = 8,
};

// Control characters XML 1.0 cannot carry at all, not even as references.
constexpr bool IsForbiddenControl(unsigned char c) {
  return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

void Append(std::string& out, std::string_view text, unsigned mask) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char* rep = nullptr;
    if (c == '&' && (mask & kAmp) != 0) {
      rep = "&amp;";
    } else if (c == '<' && (mask & kLt) != 0) {
      rep = "&lt;";
    } else if (c == '>' && (mask & kGt) != 0) {
      rep = "&gt;";
    } else if (c == '"' && (mask & kQuot) != 0) {
      rep = "&quot;";
    } else if (IsForbiddenControl(c)) {
      rep = "?";
    } else {
      continue;
    }
    out.append(text.substr(start, i - start));
    out.append(rep);
    start = i + 1;
  }
  out.append(text.substr(start));
}

}  // namespace

void AppendXmlText(std::string& out, std::string_view text) { Append(out, text, kAmp | kLt | kGt); }

void AppendXmlAttr(std::string& out, std::string_view text) {
  Append(out, text, kAmp | kLt | kQuot);
}

void AppendXmlValueText(std::string& out, std::string_view text) {
  Append(out, text, kAmp | kLt | kGt | kQuot);
}

}  // namespace orv::service::views
