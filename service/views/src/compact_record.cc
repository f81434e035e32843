/*
 * Writes one key's values as a single-line orvRegKey element with one self-closing orvRegValue per
 * stored value, in the bag's order, escaping names as attributes and values through their export
 * text.
 */
#include "compact_record.h"

#include "orv/core/registry_xml.h"
#include "xml_text.h"

namespace orv::service::views {

void AppendCompactRecord(std::string& out, std::string_view key_name, const ValueBag& values) {
  out += "<orvRegKey name=\"";
  AppendXmlAttr(out, key_name);
  out += "\" >";
  for (const StoredValue& v : values.values()) {
    out += "<orvRegValue name=\"";
    AppendXmlAttr(out, v.name);
    out += "\" type=\"";
    out += core::ExportTypeName(v.type);
    out += "\" value=\"";
    AppendXmlValueText(out, core::ExportValueText(v.type, v.data));
    out += "\" />";
  }
  out += "</orvRegKey>";
}

}  // namespace orv::service::views
