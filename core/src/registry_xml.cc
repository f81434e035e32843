#include "orv/core/registry_xml.h"

#include <pugixml.hpp>

#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "orv/base/text.h"

namespace orv::core {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

constexpr std::string_view kKeyElement = "orvRegKey";
constexpr std::string_view kValueElement = "orvRegValue";

// Value texts of string types: the dialect escapes &, <, >; the double quote
// is escaped too so that the attribute stays well-formed.
void AppendEscapedValue(std::string* out, std::string_view text) {
  base::AppendXmlEscaped(out, text, base::kXmlEscapeGt | base::kXmlEscapeQuot, kReplacement);
}

bool IsStringType(std::uint32_t type) {
  return type == store::kString || type == store::kExpandString || type == store::kMultiString;
}

void AppendValue(std::string* out, std::string_view name, std::uint32_t type, std::string_view data,
                 XmlLayout layout) {
  *out += "<orvRegValue name=\"";
  AppendEscapedAttribute(out, name);
  *out += "\" type=\"";
  *out += ExportTypeName(type);
  *out += "\" value=\"";
  const std::string text = ExportValueText(type, data);
  if (IsStringType(type)) {
    AppendEscapedValue(out, text);
  } else {
    *out += text;
  }
  *out += layout == XmlLayout::kExpanded ? "\"></orvRegValue>\n\n" : "\" />";
}

void AppendKeyStart(std::string* out, std::string_view name, XmlLayout layout) {
  *out += "<orvRegKey name=\"";
  AppendEscapedAttribute(out, name);
  *out += layout == XmlLayout::kExpanded ? "\" >\n" : "\" >";
}

// Appends every value of `key`, each enumerated with capacities taken from
// the key's information.
void AppendValues(std::string* out, const store::Key& key, const store::KeyInfo& info,
                  XmlLayout layout) {
  std::string name;
  std::string data;
  std::uint32_t type = 0;
  // A value that grew past the capacities since QueryInfo ends the list.
  store::ValueWalk walk(key, std::size_t{info.max_value_name} + 1,
                        std::size_t{info.max_value_data} + 1, store::Oversize::kStop);
  while (walk.Next(&name, &type, &data)) AppendValue(out, name, type, data, layout);
}

}  // namespace

void AppendEscapedText(std::string* out, std::string_view text) {
  base::AppendXmlEscaped(out, text, base::kXmlEscapeGt, kReplacement);
}

void AppendEscapedAttribute(std::string* out, std::string_view text) {
  base::AppendXmlEscaped(out, text, base::kXmlEscapeQuot, kReplacement);
}

std::string CompactRecord(const store::Key& key, std::string_view element_name) {
  std::string out;
  AppendKeyStart(&out, element_name, XmlLayout::kCompact);
  store::KeyInfo info;
  if (key.QueryInfo(&info) == store::Status::kOk)
    AppendValues(&out, key, info, XmlLayout::kCompact);
  out += "</orvRegKey>";
  return out;
}

std::string ExportKeyXml(const store::Key& key, std::string_view element_name) {
  // Depth first without recursion: each frame is an open key and the walk
  // over its subkeys (none without the key's information). A deque keeps
  // each frame in place while the walk points at its key.
  struct Frame {
    store::Key key;
    std::optional<store::SubkeyWalk> subkeys;
  };
  std::string out;
  std::deque<Frame> stack;

  auto enter = [&](store::Key k, std::string_view name) {
    AppendKeyStart(&out, name, XmlLayout::kExpanded);
    Frame& frame = stack.emplace_back(Frame{std::move(k), std::nullopt});
    store::KeyInfo info;
    if (frame.key.QueryInfo(&info) == store::Status::kOk) {
      AppendValues(&out, frame.key, info, XmlLayout::kExpanded);
      // A subkey name that grew past the capacity ends the frame's subkeys.
      frame.subkeys.emplace(frame.key, std::size_t{info.max_subkey_name} + 1,
                            store::Oversize::kStop);
    }
  };

  store::Key base;
  if (key.Open("", store::Access::kRead, &base) != store::Status::kOk) return {};
  enter(std::move(base), element_name);
  std::string name;
  while (!stack.empty()) {
    Frame& top = stack.back();
    store::Key sub;
    if (top.subkeys && top.subkeys->Next(&name) &&
        top.key.Open(name, store::Access::kRead, &sub) == store::Status::kOk) {
      enter(std::move(sub), name);
      continue;
    }
    out += "</orvRegKey>\n";
    stack.pop_back();
  }
  return out;
}

std::string JoinStorePath(std::string_view path, std::string_view name) {
  std::string joined(path);
  if (!joined.empty() && !name.empty()) joined += '\\';
  joined += name;
  return joined;
}

std::string ExportRegistryXml(std::string_view root_name, std::string_view path,
                              std::string_view key_name, XmlLayout layout) {
  const auto root = store::RootFromName(root_name);
  if (!root) return {};
  store::Key key;
  if (store::Open(*root, JoinStorePath(path, key_name), store::Access::kRead, &key) !=
      store::Status::kOk) {
    return {};
  }
  return layout == XmlLayout::kExpanded ? ExportKeyXml(key, key_name)
                                        : CompactRecord(key, key_name);
}

std::string_view ImportStatusName(ImportStatus status) {
  switch (status) {
    case ImportStatus::kOk:
      return "ok";
    case ImportStatus::kNotWellFormed:
      return "not well-formed XML";
    case ImportStatus::kBaseKeyFailed:
      return "base key cannot be created";
    case ImportStatus::kMissingAttribute:
      return "element without a required attribute";
  }
  return "?";
}

namespace {

// One element below `parent`. On a key element that can be entered, *child
// receives the opened subkey and the caller walks its children.
ElementStatus VisitElement(store::Key& parent, const pugi::xml_node& node, store::Key* child) {
  if (node.type() != pugi::node_element) return ElementStatus::kMissingAttribute;
  const pugi::xml_attribute name_attr = node.attribute("name");
  if (!name_attr) return ElementStatus::kMissingAttribute;
  const std::string_view name = name_attr.value();
  if (name.empty()) return ElementStatus::kFailed;
  const std::string_view tag = node.name();
  if (tag == kKeyElement) {
    if (parent.Create(name, store::Access::kFull, child) != store::Status::kOk) {
      return ElementStatus::kFailed;
    }
    return ElementStatus::kOk;
  }
  if (tag == kValueElement) {
    const pugi::xml_attribute value_attr = node.attribute("value");
    const pugi::xml_attribute type_attr = node.attribute("type");
    if (!value_attr || !type_attr) return ElementStatus::kMissingAttribute;
    // An unknown type name stores nothing.
    if (const auto type = ValueTypeCode(type_attr.value())) {
      parent.WriteValue(name, *type, RegistryXmlValueData(*type, value_attr.value()));
    }
  }
  return ElementStatus::kOk;
}

}  // namespace

ElementStatus ImportElement(store::Key& parent, const pugi::xml_node& element) {
  struct Frame {
    store::Key key;
    pugi::xml_node next;
  };
  std::vector<Frame> stack;
  store::Key child;
  ElementStatus status = VisitElement(parent, element, &child);
  if (status == ElementStatus::kOk && child.is_open()) {
    stack.push_back({std::move(child), element.first_child()});
  }
  while (status == ElementStatus::kOk && !stack.empty()) {
    Frame& top = stack.back();
    if (!top.next) {
      stack.pop_back();
      continue;
    }
    const pugi::xml_node node = top.next;
    top.next = node.next_sibling();
    store::Key sub;
    status = VisitElement(top.key, node, &sub);
    if (status == ElementStatus::kOk && sub.is_open()) {
      stack.push_back({std::move(sub), node.first_child()});  // invalidates `top`
    }
  }
  return status;
}

ImportStatus ImportRegistryXml(std::string_view root_name, std::string_view base_path,
                               std::string_view xml) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  // pugixml accepts several top-level elements or top-level text; a
  // well-formed document has exactly one root element.
  pugi::xml_node root_element;
  int elements = 0;
  bool stray = false;
  if (parsed) {
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
      if (n.type() == pugi::node_element) {
        ++elements;
        root_element = n;
      } else if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
        stray = true;
      }
    }
  }
  if (!parsed || elements > 1 || stray) return ImportStatus::kNotWellFormed;
  if (!root_element) return ImportStatus::kOk;

  const auto root = store::RootFromName(root_name);
  if (!root) return ImportStatus::kBaseKeyFailed;
  // One transaction for many writes, not one each. What was written before
  // an element that stops the import is committed all the same.
  store::WriteBatch batch;
  store::Key base;
  if (store::Create(*root, base_path, store::Access::kFull, &base) != store::Status::kOk) {
    return ImportStatus::kBaseKeyFailed;
  }
  if (ImportElement(base, root_element) == ElementStatus::kMissingAttribute) {
    return ImportStatus::kMissingAttribute;
  }
  return ImportStatus::kOk;
}

ImportStatus ImportRegistryXml(std::string_view root_name, std::string_view path,
                               std::string_view key_name, std::string_view xml) {
  return ImportRegistryXml(root_name, JoinStorePath(path, key_name), xml);
}

}  // namespace orv::core
