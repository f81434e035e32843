#include "orv/portal/soap.h"

#include <pugixml.hpp>

#include "orv/portal/xml_text.h"

namespace orv::portal {

namespace {

std::string_view LocalName(std::string_view qname) {
  const auto colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::string_view Prefix(std::string_view qname) {
  const auto colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

// The namespace URI bound to `prefix` at `node` (default namespace for "").
std::string_view ResolvePrefix(pugi::xml_node node, std::string_view prefix) {
  const std::string attr = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
  for (auto n = node; n; n = n.parent()) {
    if (n.type() != pugi::node_element) continue;
    const auto a = n.attribute(attr.c_str());
    if (a) return a.value();
  }
  return {};
}

std::string_view NamespaceOf(pugi::xml_node node) {
  return ResolvePrefix(node, Prefix(node.name()));
}

bool Is(pugi::xml_node node, std::string_view ns, std::string_view local) {
  return node.type() == pugi::node_element && LocalName(node.name()) == local &&
         NamespaceOf(node) == ns;
}

// The attribute `local` in namespace `ns` of `node`.
pugi::xml_attribute AttributeNs(pugi::xml_node node, std::string_view ns, std::string_view local) {
  for (auto a : node.attributes()) {
    const std::string_view qname = a.name();
    const auto prefix = Prefix(qname);
    if (prefix.empty() || prefix == "xmlns" || LocalName(qname) != local) continue;
    if (ResolvePrefix(node, prefix) == ns) return a;
  }
  return {};
}

pugi::xml_node FirstElement(pugi::xml_node node) {
  for (auto c : node.children()) {
    if (c.type() == pugi::node_element) return c;
  }
  return {};
}

SoapArg ReadArg(pugi::xml_node c) {
  SoapArg arg;
  arg.name = std::string(LocalName(c.name()));
  if (const auto type = AttributeNs(c, kXsiNs, "type")) {
    const std::string_view qname = type.value();
    arg.xsi_type = std::string(LocalName(qname));
    arg.foreign_type = ResolvePrefix(c, Prefix(qname)) != kXsdNs;
  }
  if (const auto nil = AttributeNs(c, kXsiNs, "nil")) {
    const std::string_view v = nil.value();
    arg.nil = v == "true" || v == "1";
  }
  arg.has_children = static_cast<bool>(FirstElement(c));
  for (auto t : c.children()) {
    if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) arg.text += t.value();
  }
  return arg;
}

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

std::string ResponseBody(std::string_view operation, std::string_view result) {
  std::string body;
  body.append("<").append(operation).append("Response xmlns=\"").append(kServiceNs).append("\">");
  body.append(result);
  body.append("</").append(operation).append("Response>");
  return Envelope(body);
}

}  // namespace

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
  const auto envelope = doc.document_element();
  if (!Is(envelope, kSoapEnvelopeNs, "Envelope")) {
    out.error = "the document is not a SOAP 1.1 envelope";
    return out;
  }
  pugi::xml_node soap_body;
  for (auto c : envelope.children()) {
    if (Is(c, kSoapEnvelopeNs, "Body")) {
      soap_body = c;
      break;
    }
  }
  if (!soap_body) {
    out.error = "the envelope has no Body";
    return out;
  }
  const auto op = FirstElement(soap_body);
  if (!op) {
    out.error = "the Body names no operation";
    return out;
  }
  if (NamespaceOf(op) != kServiceNs) {
    out.error = "operation element is not in namespace " + std::string(kServiceNs);
    return out;
  }
  SoapCall call;
  call.operation = std::string(LocalName(op.name()));
  for (auto c : op.children()) {
    if (c.type() != pugi::node_element) continue;
    auto arg = ReadArg(c);
    if (arg.has_children) {
      for (auto item : c.children()) {
        if (item.type() == pugi::node_element) arg.items.push_back(ReadArg(item));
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

std::string SoapBooleanResponse(std::string_view operation, bool value) {
  std::string result;
  result.append("<").append(operation).append("Result>");
  result.append(value ? "true" : "false");
  result.append("</").append(operation).append("Result>");
  return ResponseBody(operation, result);
}

std::string SoapArrayResponse(std::string_view operation, const std::vector<std::string>& items) {
  std::string result;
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

std::string SoapFault(std::string_view code, std::string_view message) {
  std::string body = "<soap:Fault><faultcode>";
  AppendXmlEscaped(&body, code);
  body.append("</faultcode><faultstring>");
  AppendXmlEscaped(&body, message);
  body.append("</faultstring></soap:Fault>");
  return Envelope(body);
}

}  // namespace orv::portal
