#pragma once

// The one text conversion at the D-Bus boundary.
//
// Inside the service, text is the bytes the store holds. Text written through
// D-Bus arrives as UTF-8 and is kept as it is. On the way out every string
// goes through ToWire, which never fails: the D-Bus form of
// core/stored_text.h (valid UTF-8 passes, other bytes are read as
// Windows-1252, NUL becomes U+FFFD).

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
