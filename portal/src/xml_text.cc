#include "orv/portal/xml_text.h"

#include "orv/base/text.h"
#include "orv/core/stored_text.h"

namespace orv::portal {

std::string ToXmlSafeUtf8(std::string_view bytes) {
  return core::ToUtf8Text(bytes, core::TextTarget::kXml);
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
