#pragma once

// The one text conversion at the D-Bus boundary.
//
// Inside the service, text is the bytes the store holds. Text written through
// D-Bus arrives as UTF-8 and is kept as it is, so the stored bytes of such
// text are UTF-8. Other writers (the portal, older tools) may have stored
// single-byte text. On the way out every string goes through ToWire, which
// never fails: valid UTF-8 passes unchanged, and every byte that is not part
// of a valid UTF-8 sequence is read as Windows-1252 (the five code points
// that code page leaves undefined as their Latin-1 C1 controls). A NUL byte,
// which a D-Bus string cannot carry, becomes U+FFFD. Code points that D-Bus
// refuses (surrogates, noncharacters) count as invalid sequences.

#include <string>
#include <string_view>

namespace orv::service {

// Stored bytes -> a valid D-Bus (UTF-8) string.
std::string ToWire(std::string_view stored);
// D-Bus string -> stored bytes (identity: D-Bus text is valid UTF-8).
inline std::string FromWire(std::string_view wire) { return std::string(wire); }
// True when ToWire would return `text` unchanged.
bool IsWireText(std::string_view text);

}  // namespace orv::service
