/*
 * Three wrappers over base::AppendXmlEscaped that choose which characters to escape for each place
 * in the XML: element text, attribute values, and registry value text. Each passes "?" as the
 * replacement text.
 */
#include "xml_text.h"

#include "orv/base/text.h"

namespace orv::service::views {

// Views put "?" where XML cannot carry a control character.
constexpr std::string_view kForbidden = "?";

void AppendXmlText(std::string& out, std::string_view text) {
  base::AppendXmlEscaped(&out, text, base::kXmlEscapeGt, kForbidden);
}

void AppendXmlAttr(std::string& out, std::string_view text) {
  base::AppendXmlEscaped(&out, text, base::kXmlEscapeQuot, kForbidden);
}

void AppendXmlValueText(std::string& out, std::string_view text) {
  base::AppendXmlEscaped(&out, text, base::kXmlEscapeGt | base::kXmlEscapeQuot, kForbidden);
}

}  // namespace orv::service::views
