#pragma once

// Appending store text to the XML the service produces. Texts without
// markup characters are copied unchanged; the rest are escaped just enough
// to keep every document well-formed.

#include <string>
#include <string_view>

namespace orv::service::views {

// Element text: "&", "<" and ">" escaped.
void AppendXmlText(std::string& out, std::string_view text);
// Attribute value: "&", "<" and the double quote escaped.
void AppendXmlAttr(std::string& out, std::string_view text);
// Registry value text inside an attribute: "&", "<", ">" and the double quote.
void AppendXmlValueText(std::string& out, std::string_view text);

}  // namespace orv::service::views
