#pragma once

// Text that leaves the portal inside XML. Store texts are bytes; XML 1.0
// needs valid UTF-8 without most control characters. One conversion, used
// for every text the portal puts into a document.

#include <string>
#include <string_view>

namespace orv::portal {

// The XML form of core/stored_text.h: valid UTF-8 passes unchanged; a byte
// that does not start a valid sequence is taken as ISO-8859-1 and
// re-encoded; characters XML 1.0 cannot carry (controls other than tab, line
// feed, carriage return) become U+FFFD.
std::string ToXmlSafeUtf8(std::string_view bytes);

// ToXmlSafeUtf8, then "&", "<", ">" and the double quote escaped, so the
// result fits both element text and attribute values.
void AppendXmlEscaped(std::string* out, std::string_view bytes);
std::string XmlEscaped(std::string_view bytes);

}  // namespace orv::portal
