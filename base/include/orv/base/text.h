#pragma once

// Small text primitives shared by every component.
//
// Case rules are ASCII-only on purpose: names, switches and keys compare the
// same whatever the process locale, and bytes of UTF-8 sequences compare as
// they are.

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::base {

constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string AsciiLowered(std::string_view text);
std::string AsciiUppered(std::string_view text);

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
// Position of the first match of `needle`, or npos.
std::size_t FindIgnoreCase(std::string_view haystack, std::string_view needle);

// Decodes the well-formed UTF-8 sequence at s[i] into *cp and returns its
// length; 0 when none starts there (truncated, overlong, surrogate, past
// U+10FFFF, stray continuation byte). NUL decodes as U+0000.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t* cp);
// Encodes a code point up to U+10FFFF.
void AppendUtf8(std::string* out, char32_t cp);

// Which of the XML specials to escape; "&" and "<" always are.
enum XmlEscape : unsigned {
  kXmlEscapeGt = 1,
  kXmlEscapeQuot = 2,
};
// True for the control bytes XML 1.0 cannot carry, not even as a reference.
constexpr bool IsXmlForbiddenControl(unsigned char c) {
  return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}
// Byte-wise escaping: "&", "<" and the chosen specials become references,
// every forbidden control byte becomes `forbidden`, all else is copied.
void AppendXmlEscaped(std::string* out, std::string_view text, unsigned escapes,
                      std::string_view forbidden);

}  // namespace orv::base
