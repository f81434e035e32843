/*
 * Builds SOAP 1.1 request envelopes and reads answer envelopes with pugixml. ElementOf turns a
 * Field and a Variant into an Element, giving it an xsi:type and text for each scalar kind, or one
 * item child per entry for arrays. RequestEnvelope then writes a list of such Elements inside
 * Envelope/Body under an operation wrapper element, escaping all text and refusing what XML 1.0
 * cannot carry. On the reading side, ReadAnswer only reports whether a body is an envelope and
 * whether it holds a fault. ReadResult finds the operation's response element and converts its
 * first declared result into a Variant as an array, a Boolean or text.
 */
#include "orv/soap/envelope.h"

#include "orv/base/text.h"
#include "xml_names.h"

namespace orv::soap {

namespace {

using internal::Is;
using internal::kEnvelopeNs;
using internal::kXsiNs;
using internal::LocalName;

// Length of the UTF-8 sequence at s[i] that XML 1.0 can carry, 0 if none.
std::size_t XmlCharLength(std::string_view s, std::size_t i) {
  char32_t cp = 0;
  const std::size_t n = base::DecodeUtf8(s, i, &cp);
  // DecodeUtf8 gives 0 for a malformed or cut-off sequence; U+FFFE and U+FFFF decode fine but are
  // not XML characters, so they are rejected here too.
  if (n == 0 || cp == 0xFFFE || cp == 0xFFFF) return 0;
  // Only code points below 0x20 go through the control check; the tests show tab, CR and LF pass
  // while 0x01 and NUL fail.
  if (cp < 0x20 && base::IsXmlForbiddenControl(static_cast<unsigned char>(cp))) return 0;
  return n;
}

// Appends `text` escaped for element text and attribute values; false when
// it holds something XML 1.0 cannot carry.
bool AppendEscaped(std::string* out, std::string_view text) {
  // The whole text is checked before anything is appended, so a refused value adds nothing to out.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = XmlCharLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  // A parser would turn a raw carriage return into a line feed.
  for (std::size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r')) {
    base::AppendXmlEscaped(out, text.substr(0, cr), base::kXmlEscapeGt | base::kXmlEscapeQuot, {});
    out->append("&#13;");
    // Dropping the CR along with its prefix makes the next find start past it.
    text.remove_prefix(cr + 1);
  }
  base::AppendXmlEscaped(out, text, base::kXmlEscapeGt | base::kXmlEscapeQuot, {});
  return true;
}

// Writes e as an opening tag, its escaped text, its items recursively with the same prefix, and a
// closing tag. It returns false at the first text AppendEscaped refuses, leaving out partly
// written; callers then discard out.
bool AppendElement(std::string* out, std::string_view prefix, const Element& e) {
  const auto open = [&] {
    out->push_back('<');
    out->append(prefix);
    out->append(e.name);
  };
  open();
  // No xsi:type attribute is written when the type is empty, as it is for an empty Variant.
  if (!e.xsi_type.empty()) {
    out->append(" xsi:type=\"");
    if (!AppendEscaped(out, e.xsi_type)) return false;
    out->push_back('"');
  }
  if (e.nil) out->append(" xsi:nil=\"true\"");
  out->push_back('>');
  if (!AppendEscaped(out, e.text)) return false;
  for (const auto& item : e.items) {
    if (!AppendElement(out, prefix, item)) return false;
  }
  out->append("</");
  out->append(prefix);
  out->append(e.name);
  out->push_back('>');
  return true;
}

// Joins only the direct text and CDATA children, so text inside nested elements is left out; a
// null node or an element with no text gives "".
std::string TextOf(pugi::xml_node node) {
  std::string out;
  for (auto t : node.children()) {
    if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) out += t.value();
  }
  return out;
}

// Matches on local name alone, whatever the prefix or namespace, and returns the first such
// element child, or a null node when there is none.
pugi::xml_node ChildLocal(pugi::xml_node node, std::string_view local) {
  for (auto c : node.children()) {
    if (c.type() == pugi::node_element && LocalName(c.name()) == local) return c;
  }
  return {};
}

// Only a prefixed attribute named nil whose prefix resolves to the XSI namespace counts; the first
// one found decides, and it is true only for "true" or "1".
bool IsNil(pugi::xml_node node) {
  for (auto a : node.attributes()) {
    const std::string_view qname = a.name();
    if (LocalName(qname) != "nil" || internal::Prefix(qname).empty()) continue;
    if (internal::ResolvePrefix(node, internal::Prefix(qname)) != kXsiNs) continue;
    const std::string_view v = a.value();
    return v == "true" || v == "1";
  }
  return false;
}

// A string of blanks becomes empty; for example " 1 " becomes "1".
std::string_view Trim(std::string_view s) {
  const auto ws = std::string_view(" \t\r\n");
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The scalar kinds; false for arrays.
bool Scalar(const support::Variant& v, Element* e, std::string* why) {
  using K = support::VariantKind;
  // Sets xsi_type and text for the variant's kind. kEmpty leaves both empty, so the element goes
  // out bare. Only bad dates and arrays return false, and both set why.
  switch (v.kind()) {
    case K::kEmpty:
      return true;
    case K::kText:
      e->xsi_type = "xsd:string";
      e->text = *v.text();
      return true;
    case K::kInt16:
      e->xsi_type = "xsd:short";
      e->text = std::to_string(*v.int16());
      return true;
    case K::kInt32:
      e->xsi_type = "xsd:int";
      e->text = std::to_string(*v.int32());
      return true;
    case K::kBool:
      e->xsi_type = "xsd:boolean";
      // Relies on ToText spelling true as "True"; any other text becomes "false".
      e->text = v.ToText().value == "True" ? "true" : "false";
      return true;
    case K::kDate: {
      // ToText gives "YYYY-MM-DD HH:MM:SS"; the wire form is ISO 8601 in UTC.
      auto text = v.ToText().value;
      // The 19-character form has its space at index 10 replaced by 'T' and gets a 'Z' appended.
      // The year must print as four digits other than "0000", so any other length or a leading '-'
      // is refused.
      bool ok = text.size() == 19;
      if (ok) {
        text[10] = 'T';
        text.push_back('Z');
        ok = text[4] == '-' && text[0] != '-' && text.substr(0, 4) != "0000";
      }
      if (!ok) {
        *why = "a date outside the years 1 to 9999";
        return false;
      }
      e->xsi_type = "xsd:dateTime";
      e->text = std::move(text);
      return true;
    }
    case K::kDouble:
      e->xsi_type = "xsd:double";
      e->text = v.ToText().value;
      return true;
    case K::kCurrency:
      e->xsi_type = "xsd:decimal";
      e->text = v.ToText().value;
      return true;
    case K::kByte:
      e->xsi_type = "xsd:unsignedByte";
      e->text = v.ToText().value;
      return true;
    case K::kArray:
      *why = "an array where a single value is expected";
      return false;
  }
  // Reached only if kind() returns a value outside the listed cases.
  return false;
}

}  // namespace

// The size sum is only a reserve estimate. When ns is non-empty, the wrapper gets the prefix "m:"
// bound to ns. Qualified arguments share that prefix; otherwise they are unprefixed and, with no
// default namespace declared, sit in no namespace.
Result<std::string> RequestEnvelope(std::string_view ns, std::string_view operation,
                                    const std::vector<Element>& args, bool qualified) {
  std::size_t size = 400 + ns.size() + 2 * operation.size();
  for (const auto& a : args) size += 2 * a.name.size() + a.text.size() + 40 + a.items.size() * 40;
  std::string out;
  out.reserve(size);
  out.append(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soap:Body>");
  const std::string_view wrapper_prefix = ns.empty() ? "" : "m:";
  out.append("<").append(wrapper_prefix).append(operation);
  if (!ns.empty()) {
    out.append(" xmlns:m=\"");
    // ns is written as an attribute value, so it passes through the same escaping and checks as
    // argument text.
    if (!AppendEscaped(&out, ns)) {
      return Result<std::string>::Fail(MakeError(ErrorCode::kBadArguments, std::string(operation),
                                                 "the service namespace is not valid text"));
    }
    out.append("\"");
  }
  out.append(">");
  const std::string_view prefix = qualified ? wrapper_prefix : "";
  for (const auto& a : args) {
    // The first argument that cannot be written fails the whole request and names that argument.
    if (!AppendElement(&out, prefix, a)) {
      return Result<std::string>::Fail(MakeError(
          ErrorCode::kBadArguments, std::string(operation),
          "argument " + a.name + " holds invalid UTF-8 or a control character XML cannot carry"));
    }
  }
  out.append("</")
      .append(wrapper_prefix)
      .append(operation)
      .append("></soap:Body></soap:Envelope>\n");
  return Result<std::string>::Ok(std::move(out));
}

// An array value needs an array field and the other way round. Each array entry becomes an item
// named field.item_name, and the first entry Scalar refuses (a nested array, say) stops the loop.
// Errors are detected by a non-empty why, so the return value of Scalar below can be ignored.
Result<Element> ElementOf(const Field& field, const support::Variant& value) {
  Element e;
  e.name = field.name;
  std::string why;
  if (value.is_array()) {
    if (!field.is_array()) {
      why = "an array where a single value is expected";
    } else {
      for (const auto& entry : *value.array()) {
        Element item;
        item.name = field.item_name;
        if (!Scalar(entry, &item, &why)) break;
        e.items.push_back(std::move(item));
      }
    }
  } else if (field.is_array()) {
    why = "a single value where an array is expected";
  } else {
    Scalar(value, &e, &why);
  }
  if (!why.empty()) {
    return Result<Element>::Fail(
        MakeError(ErrorCode::kBadArguments, field.name, "argument " + field.name + ": " + why));
  }
  return Result<Element>::Ok(std::move(e));
}

// Returns a default Answer when the body does not parse or lacks an Envelope with a Body in the
// SOAP namespace. envelope is set only once both are found, and the fault fields only when the
// Body holds a Fault.
Answer ReadAnswer(std::string_view body) {
  Answer a;
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size(), pugi::parse_default)) return a;
  const auto envelope = doc.document_element();
  if (!Is(envelope, kEnvelopeNs, "Envelope")) return a;
  const auto soap_body = internal::ChildNs(envelope, kEnvelopeNs, "Body");
  if (!soap_body) return a;
  a.envelope = true;
  if (const auto fault = internal::ChildNs(soap_body, kEnvelopeNs, "Fault")) {
    a.fault = true;
    a.fault_code = std::string(Trim(TextOf(ChildLocal(fault, "faultcode"))));
    a.fault_string = TextOf(ChildLocal(fault, "faultstring"));
  }
  return a;
}

Result<support::Variant> ReadResult(const Operation& op, std::string_view body,
                                    std::string_view source) {
  using R = Result<support::Variant>;
  const auto fail = [&](ErrorCode code, std::string description) {
    return R::Fail(MakeError(code, std::string(source), std::move(description)));
  };
  pugi::xml_document doc;
  // Blank-only text is kept: a value of blanks is still a value.
  if (!doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata)) {
    return fail(ErrorCode::kNotEnvelope, "the answer is not a SOAP envelope (not even XML)");
  }
  const auto envelope = doc.document_element();
  // Body is looked up before the Envelope check; both conditions are tested together below.
  const auto soap_body = internal::ChildNs(envelope, kEnvelopeNs, "Body");
  if (!Is(envelope, kEnvelopeNs, "Envelope") || !soap_body) {
    return fail(ErrorCode::kNotEnvelope, "the answer is not a SOAP 1.1 envelope");
  }
  // A fault becomes a kFault error whose description is the faultstring and whose fault_code is
  // the trimmed faultcode.
  if (const auto fault = internal::ChildNs(soap_body, kEnvelopeNs, "Fault")) {
    R r = fail(ErrorCode::kFault, TextOf(ChildLocal(fault, "faultstring")));
    r.error.fault_code = std::string(Trim(TextOf(ChildLocal(fault, "faultcode"))));
    return r;
  }
  pugi::xml_node response;
  // The first Body child in the operation's namespace with the response's local name wins; any
  // other children are skipped.
  for (auto c : soap_body.children()) {
    if (Is(c, op.element_ns, op.response_element)) {
      response = c;
      break;
    }
  }
  if (!response) {
    return fail(ErrorCode::kUnexpectedAnswer,
                "the answer holds no " + op.response_element + " element");
  }
  // Only the first declared result is read; with none declared, the answer is an empty Variant.
  if (op.results.empty()) return R::Ok(support::Variant());
  const Field& field = op.results.front();
  const auto result = ChildLocal(response, field.name);
  // A missing result and an xsi:nil one are treated the same.
  const bool absent = !result || IsNil(result);
  if (field.is_array()) {
    std::vector<std::string> items;
    if (!absent) {
      // Every element child counts as an item whatever its name; whitespace between items is not
      // an element and is skipped.
      for (auto c : result.children()) {
        if (c.type() == pugi::node_element) items.push_back(TextOf(c));
      }
    }
    return R::Ok(support::Variant::Texts(items));
  }
  // Accepts the trimmed words true, 1, false and 0; an absent result reads as false, and any other
  // word is an error.
  if (field.IsXsd("boolean")) {
    if (absent) return R::Ok(support::Variant(false));
    const std::string raw = TextOf(result);
    const auto text = Trim(raw);
    if (text == "true" || text == "1") return R::Ok(support::Variant(true));
    if (text == "false" || text == "0") return R::Ok(support::Variant(false));
    return fail(ErrorCode::kUnexpectedAnswer, field.name + " is not a Boolean");
  }
  // Every other type comes back as untrimmed text, or as "" when absent.
  return R::Ok(support::Variant(absent ? std::string() : TextOf(result)));
}

// Gives nullopt when the value is not an array or any entry is not text; an empty array gives an
// empty vector.
std::optional<std::vector<std::string>> TextsOf(const support::Variant& value) {
  const auto* items = value.array();
  if (items == nullptr) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    const auto* text = item.text();
    if (text == nullptr) return std::nullopt;
    out.push_back(*text);
  }
  return out;
}

}  // namespace orv::soap
