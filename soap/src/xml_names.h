/*
 * Resolves XML namespaces by hand on pugixml nodes: a prefix is looked up in xmlns attributes on
 * the node and its ancestors. Is, ChildNs and ResolveQName match by namespace URI and local name,
 * so callers never depend on the prefixes a document chose.
 */
#pragma once

// Namespace lookups on pugixml nodes, which keep qualified names as written.

#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace orv::soap::internal {

inline constexpr std::string_view kWsdlNs = "http://schemas.xmlsoap.org/wsdl/";
inline constexpr std::string_view kWsdlSoapNs = "http://schemas.xmlsoap.org/wsdl/soap/";
inline constexpr std::string_view kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";

// Splits at the first colon: "t:Names" gives local "Names" and prefix "t"; without a colon the
// whole name is local and the prefix empty.
inline std::string_view LocalName(std::string_view qname) {
  const auto colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

inline std::string_view Prefix(std::string_view qname) {
  const auto colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

// The namespace bound to `prefix` where `node` stands ("" is the default
// namespace). "xml" is predefined.
inline std::string_view ResolvePrefix(pugi::xml_node node, std::string_view prefix) {
  if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
  const std::string attr = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
  // The nearest declaration up the ancestors wins; an unbound prefix yields an empty view, as does
  // no default namespace. The view points into the document.
  for (auto n = node; n; n = n.parent()) {
    if (n.type() != pugi::node_element) continue;
    if (const auto a = n.attribute(attr.c_str())) return a.value();
  }
  return {};
}

inline std::string_view NamespaceOf(pugi::xml_node node) {
  return ResolvePrefix(node, Prefix(node.name()));
}

inline bool Is(pugi::xml_node node, std::string_view ns, std::string_view local) {
  return node.type() == pugi::node_element && LocalName(node.name()) == local &&
         NamespaceOf(node) == ns;
}

inline pugi::xml_node ChildNs(pugi::xml_node node, std::string_view ns, std::string_view local) {
  for (auto c : node.children()) {
    if (Is(c, ns, local)) return c;
  }
  return {};
}

// A QName-valued attribute resolved where it stands.
struct QName {
  std::string ns;
  std::string local;
};

inline QName ResolveQName(pugi::xml_node at, std::string_view value) {
  return {std::string(ResolvePrefix(at, Prefix(value))), std::string(LocalName(value))};
}

}  // namespace orv::soap::internal
