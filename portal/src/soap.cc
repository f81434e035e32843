/*
 * Reads a SOAP 1.1 request into a SoapCall and writes SOAP responses and faults as text. The
 * parser checks namespaces by building a chain of Scope objects down the tree (Envelope, Body,
 * operation, argument, item) and resolving each element's prefix against it. The operation is the
 * first element in the Body and must be in kServiceNs. Each child element becomes a SoapArg, with
 * one further level of child elements kept as items. Responses wrap an escaped result element in
 * "<operation>Response" in the service namespace, then in a fixed envelope.
 */
#include "orv/portal/soap.h"

#include <unordered_map>

#include <pugixml.hpp>

#include "orv/portal/xml_text.h"

namespace orv::portal {

namespace {

// The part after the first colon: "soap:Body" gives "Body", and "Body" stays "Body".
std::string_view LocalName(std::string_view qname) {
  const auto colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// The part before the first colon, or empty when there is none. An empty prefix makes Resolve look
// up the default namespace.
std::string_view Prefix(std::string_view qname) {
  const auto colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

// The namespace declarations in scope at one element. Each element's own
// declarations are indexed once, so a lookup costs the nesting depth, not
// the number of attributes: an envelope with many thousands of xmlns
// attributes must not make every lookup scan them all.
class Scope {
 public:
  // parent_ is not owned. Scopes are built on the stack from the outside in, so each parent
  // outlives its children. Keys and values view strings inside the pugi document, which must
  // outlive the Scope.
  Scope(pugi::xml_node element, const Scope* parent) : parent_(parent) {
    for (auto a : element.attributes()) {
      const std::string_view name = a.name();
      // The first of repeated declarations wins, as a by-name lookup finds it.
      if (name == "xmlns") {
        decls_.try_emplace(std::string_view(), a.value());
      } else if (name.starts_with("xmlns:")) {
        decls_.try_emplace(name.substr(6), a.value());
      }
    }
  }

  // The namespace URI bound to `prefix` (default namespace for "").
  std::string_view Resolve(std::string_view prefix) const {
    // The nearest declaration wins. With <a xmlns:s="X"><b xmlns:s="Y">, s at b resolves to Y. An
    // unbound prefix gives an empty view.
    for (const Scope* s = this; s != nullptr; s = s->parent_) {
      const auto it = s->decls_.find(prefix);
      if (it != s->decls_.end()) return it->second;
    }
    return {};
  }

 private:
  const Scope* parent_;
  std::unordered_map<std::string_view, std::string_view> decls_;
};

// `scope` must be the scope of `node`.
bool Is(pugi::xml_node node, const Scope& scope, std::string_view ns, std::string_view local) {
  // An element matches only when its local name and the namespace bound to its prefix both match;
  // the same local name under another namespace is rejected.
  return node.type() == pugi::node_element && LocalName(node.name()) == local &&
         scope.Resolve(Prefix(node.name())) == ns;
}

// The attribute `local` in namespace `ns` of `node`.
pugi::xml_attribute AttributeNs(pugi::xml_node node, const Scope& scope, std::string_view ns,
                                std::string_view local) {
  // Unprefixed attributes are skipped because they belong to no namespace, and xmlns:*
  // declarations are skipped too. A null attribute, which tests false, is returned when none
  // matches.
  for (auto a : node.attributes()) {
    const std::string_view qname = a.name();
    const auto prefix = Prefix(qname);
    if (prefix.empty() || prefix == "xmlns" || LocalName(qname) != local) continue;
    if (scope.Resolve(prefix) == ns) return a;
  }
  return {};
}

// Skips text, comments and other non-element nodes; gives a null node when there is no element
// child.
pugi::xml_node FirstElement(pugi::xml_node node) {
  for (auto c : node.children()) {
    if (c.type() == pugi::node_element) return c;
  }
  return {};
}

// foreign_type is true whenever the xsi:type prefix does not resolve to the XSD namespace,
// including when it is unbound. Text is built only from direct text and CDATA children, so
// "<a>x<![CDATA[y]]></a>" gives "xy", and text inside nested elements is left out.
SoapArg ReadArg(pugi::xml_node c, const Scope& scope) {
  SoapArg arg;
  arg.name = std::string(LocalName(c.name()));
  if (const auto type = AttributeNs(c, scope, kXsiNs, "type")) {
    const std::string_view qname = type.value();
    arg.xsi_type = std::string(LocalName(qname));
    arg.foreign_type = scope.Resolve(Prefix(qname)) != kXsdNs;
  }
  if (const auto nil = AttributeNs(c, scope, kXsiNs, "nil")) {
    const std::string_view v = nil.value();
    arg.nil = v == "true" || v == "1";
  }
  arg.has_children = static_cast<bool>(FirstElement(c));
  for (auto t : c.children()) {
    if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) arg.text += t.value();
  }
  return arg;
}

// The body is inserted as is, so callers must escape any text they put in it; 300 bytes covers the
// fixed wrapper.
std::string Envelope(std::string_view body) {
  std::string out;
  out.reserve(body.size() + 300);
  out.append(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soap:Body>");
  out.append(body);
  out.append("</soap:Body></soap:Envelope>\n");
  return out;
}

// For operation "Ping" this gives "<PingResponse xmlns=...>result</PingResponse>". The result must
// already be escaped.
std::string ResponseBody(std::string_view operation, std::string_view result) {
  std::string body;
  body.append("<").append(operation).append("Response xmlns=\"").append(kServiceNs).append("\">");
  body.append(result);
  body.append("</").append(operation).append("Response>");
  return Envelope(body);
}

}  // namespace

// On any failure only out.error is set and no call is stored.
SoapParse ParseSoapRequest(std::string_view body) {
  SoapParse out;
  pugi::xml_document doc;
  // Default parsing: no DTD processing, entities other than the predefined
  // ones are left alone.
  // White-space-only text is kept: a value of blanks is still a value.
  const auto parsed = doc.load_buffer(
      body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!parsed) {
    out.error = std::string("malformed XML: ") + parsed.description() + " at offset " +
                std::to_string(parsed.offset);
    return out;
  }
  // For an empty document this is a null node, which Is rejects because its type is not an
  // element.
  const auto envelope = doc.document_element();
  const Scope envelope_scope(envelope, nullptr);
  if (!Is(envelope, envelope_scope, kSoapEnvelopeNs, "Envelope")) {
    out.error = "the document is not a SOAP 1.1 envelope";
    return out;
  }
  pugi::xml_node soap_body;
  // The cheap local-name test comes first, so a Scope is built only for candidate Body elements.
  // The first one in the SOAP envelope namespace is used.
  for (auto c : envelope.children()) {
    if (c.type() == pugi::node_element && LocalName(c.name()) == "Body" &&
        Is(c, Scope(c, &envelope_scope), kSoapEnvelopeNs, "Body")) {
      soap_body = c;
      break;
    }
  }
  if (!soap_body) {
    out.error = "the envelope has no Body";
    return out;
  }
  const Scope body_scope(soap_body, &envelope_scope);
  // Only the first element in the Body is read as the operation; any later siblings are ignored.
  const auto op = FirstElement(soap_body);
  if (!op) {
    out.error = "the Body names no operation";
    return out;
  }
  const Scope op_scope(op, &body_scope);
  if (op_scope.Resolve(Prefix(op.name())) != kServiceNs) {
    out.error = "operation element is not in namespace " + std::string(kServiceNs);
    return out;
  }
  SoapCall call;
  call.operation = std::string(LocalName(op.name()));
  // Non-element children such as whitespace text are skipped. Items are read one level deep; their
  // own children only set has_children.
  for (auto c : op.children()) {
    if (c.type() != pugi::node_element) continue;
    const Scope arg_scope(c, &op_scope);
    auto arg = ReadArg(c, arg_scope);
    if (arg.has_children) {
      for (auto item : c.children()) {
        if (item.type() == pugi::node_element) {
          arg.items.push_back(ReadArg(item, Scope(item, &arg_scope)));
        }
      }
    }
    call.args.push_back(std::move(arg));
  }
  out.call = std::move(call);
  return out;
}

std::string SoapEmptyResponse(std::string_view operation) { return ResponseBody(operation, ""); }

std::string SoapStringResponse(std::string_view operation, std::string_view value) {
  std::string result;
  result.append("<").append(operation).append("Result>");
  AppendXmlEscaped(&result, value);
  result.append("</").append(operation).append("Result>");
  return ResponseBody(operation, result);
}

// Writes the xsd:boolean literals "true" or "false".
std::string SoapBooleanResponse(std::string_view operation, bool value) {
  std::string result;
  result.append("<").append(operation).append("Result>");
  result.append(value ? "true" : "false");
  result.append("</").append(operation).append("Result>");
  return ResponseBody(operation, result);
}

std::string SoapArrayResponse(std::string_view operation, const std::vector<std::string>& items) {
  std::string result;
  // "<string></string>" adds 17 bytes per item and 64 covers the rest. This is only a reserve
  // hint: escaping and long operation names can exceed it.
  std::size_t size = 64;
  for (const auto& item : items) size += item.size() + 17;
  result.reserve(size);
  result.append("<").append(operation).append("Result>");
  for (const auto& item : items) {
    result.append("<string>");
    AppendXmlEscaped(&result, item);
    result.append("</string>");
  }
  result.append("</").append(operation).append("Result>");
  return ResponseBody(operation, result);
}

// A fault is put straight into the envelope, not inside an operation response; both code and
// message are escaped.
std::string SoapFault(std::string_view code, std::string_view message) {
  std::string body = "<soap:Fault><faultcode>";
  AppendXmlEscaped(&body, code);
  body.append("</faultcode><faultstring>");
  AppendXmlEscaped(&body, message);
  body.append("</faultstring></soap:Fault>");
  return Envelope(body);
}

}  // namespace orv::portal
