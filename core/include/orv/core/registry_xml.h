#pragma once

// The registry XML dialect: `orvRegKey` / `orvRegValue`, export in the
// expanded and the compact layout, and import.
//
//   expanded:  <orvRegKey name="K" >\n
//              <orvRegValue name="V" type="REG_SZ" value="x"></orvRegValue>\n\n
//              ...subkeys...
//              </orvRegKey>\n
//   compact:   <orvRegKey name="K" ><orvRegValue name="V" type="REG_SZ" value="x" />...</orvRegKey>
//
// Output is well-formed whatever the store holds: besides the dialect's own
// escaping of value texts (&, <, > in REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ),
// "&", "<" and the double quote are escaped in every attribute, and control
// characters that XML cannot carry become U+FFFD. Text without such
// characters is written unchanged.

#include <cstdint>
#include <string>
#include <string_view>

#include "orv/core/value_types.h"
#include "orv/store/store.h"

namespace pugi {
class xml_node;
}

namespace orv::core {

enum class XmlLayout { kExpanded, kCompact };

// ------------------------------------------------------------ values ----

// The dialect's forms of value_types.h. Type names: "REG_SZ" ... for codes
// 0..8, "UNKNOWN" for 9 and above; import reads the names of codes 0..10.
inline std::string_view ExportTypeName(std::uint32_t type) {
  return ValueTypeName(type, TypeNaming::kRegistryXml);
}
// The `value` attribute text of a stored value, before attribute escaping.
inline std::string ExportValueText(std::uint32_t type, std::string_view data) {
  return ValueText(type, data, ValueTextForm::kRegistryXml);
}

// Escaping for the XML the service produces.
void AppendEscapedText(std::string* out, std::string_view text);       // &, <, >
void AppendEscapedAttribute(std::string* out, std::string_view text);  // &, <, "

// ------------------------------------------------------------ export ----

// The key `key` (opened with read access at least) and its whole subtree in
// the expanded layout, its element named `element_name`.
std::string ExportKeyXml(const store::Key& key, std::string_view element_name);
// One key's values only, in the compact layout (the terminal records).
std::string CompactRecord(const store::Key& key, std::string_view element_name);

// Export of the base key `path` + "\" + `key_name` below the root named
// `root_name` ("HKEY_LOCAL_MACHINE", exact). An empty `path` or `key_name`
// is left out of the join. The element is named `key_name`. The empty string
// when the root name is unknown or the key cannot be opened.
std::string ExportRegistryXml(std::string_view root_name, std::string_view path,
                              std::string_view key_name, XmlLayout layout = XmlLayout::kExpanded);

// ------------------------------------------------------------ import ----

enum class ImportStatus {
  kOk,                // imported (also when an element failed and stopped the import)
  kNotWellFormed,     // E_FAIL: the text is not well-formed XML; nothing written
  kBaseKeyFailed,     // E_FAIL: unknown root name or the base key cannot be created
  kMissingAttribute,  // error: an element lacks `name`, `type` or `value` (or a node
                      // that is not an element stood where an element was read)
};
std::string_view ImportStatusName(ImportStatus status);

// Outcome of importing one element.
enum class ElementStatus {
  kOk,
  kFailed,            // an empty name or a key that cannot be created stopped it
  kMissingAttribute,  // the whole call ends with an error status
};

// Imports one element (and everything below it) with `parent` (full access)
// as its parent key. Never recursive: a deeply nested document costs heap,
// not stack.
ElementStatus ImportElement(store::Key& parent, const pugi::xml_node& element);

// Parses `xml` and imports its root element below the base key `base_path`
// (created with every missing key on its path) under the root `root_name`.
// Never deletes anything; writes are not atomic as a whole.
ImportStatus ImportRegistryXml(std::string_view root_name, std::string_view base_path,
                               std::string_view xml);
// The same with the base key given as path + "\" + key name (the three
// properties of OrvXmlReg); empty parts are left out of the join.
ImportStatus ImportRegistryXml(std::string_view root_name, std::string_view path,
                               std::string_view key_name, std::string_view xml);

// Joins store path parts with "\", leaving out empty ones.
std::string JoinStorePath(std::string_view path, std::string_view name);

}  // namespace orv::core
