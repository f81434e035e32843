#pragma once

// Text the store holds -> valid UTF-8 for a peer that needs it. The store
// keeps bytes: text written through D-Bus is UTF-8, other writers (the
// portal, older tools) may have stored single-byte text. Valid UTF-8 that
// the target can carry passes unchanged; what is left is repaired, the way
// each target has always done it:
//
//   kDBus (the service's replies): a byte that does not start a valid
//     sequence, and each byte of a character D-Bus refuses (surrogates,
//     noncharacters), is read as Windows-1252 (the five code points that
//     code page leaves undefined as their Latin-1 C1 controls); NUL, which
//     a D-Bus string cannot carry, becomes U+FFFD.
//   kXml (the portal's documents): a byte that does not start a valid
//     sequence is read as ISO-8859-1; characters XML 1.0 cannot carry
//     (controls other than tab, line feed, carriage return; U+FFFE, U+FFFF)
//     become U+FFFD.

#include <string>
#include <string_view>

namespace orv::core {

enum class TextTarget { kDBus, kXml };

std::string ToUtf8Text(std::string_view stored, TextTarget target);
// True when ToUtf8Text would return `text` unchanged.
bool IsUtf8Text(std::string_view text, TextTarget target);

}  // namespace orv::core
