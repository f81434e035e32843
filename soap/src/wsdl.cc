/*
 * Turns a WSDL 1.1 description into a Service for one named service and port, accepting only SOAP
 * 1.1 over HTTP with document/literal wrapped operations. ParseWsdl parses the text and hands
 * wsdl:definitions to Bind, which follows port to binding to portType; BindOperation resolves each
 * operation's messages to their single part's element. WrapperFields reads that element's complex
 * type from the wsdl:types schemas to list fields, and FieldOf recognises array types. Every
 * refusal is thrown as Broken and caught only in ParseWsdl, which turns it into an error result.
 */
#include "orv/soap/wsdl.h"

#include <fstream>
#include <sstream>

#include "xml_names.h"

namespace orv::soap {

namespace {

using internal::ChildNs;
using internal::Is;
using internal::kWsdlNs;
using internal::kWsdlSoapNs;
using internal::QName;
using internal::ResolveQName;

// Only a soap:binding whose transport equals this exact string passes Bind; any other transport,
// including an empty one, is refused.
constexpr std::string_view kSoapHttpTransport = "http://schemas.xmlsoap.org/soap/http";

// Thrown by the helpers below to abandon the bind; `why` becomes the error description in
// ParseWsdl.
struct Broken {
  std::string why;
};

// The schemas of wsdl:types with what the lookups need.
class Schemas {
 public:
  // Collects each xsd:schema that is a direct child of a wsdl:types child of definitions, in
  // document order; schemas anywhere else are not seen.
  explicit Schemas(pugi::xml_node definitions) {
    for (auto types : definitions.children()) {
      if (!Is(types, kWsdlNs, "types")) continue;
      for (auto s : types.children()) {
        if (Is(s, kXsdNs, "schema")) schemas_.push_back(s);
      }
    }
  }

  // A top-level xsd:element or xsd:complexType of the schema for `name.ns`.
  [[nodiscard]] pugi::xml_node Find(std::string_view kind, const QName& name) const {
    // Only schemas whose targetNamespace equals the name's namespace are searched, and only their
    // direct children, so local declarations inside types never match; the first match in document
    // order wins, and a null node means none.
    for (auto s : schemas_) {
      if (std::string_view(s.attribute("targetNamespace").value()) != name.ns) continue;
      for (auto c : s.children()) {
        if (Is(c, kXsdNs, kind) && name.local == c.attribute("name").value()) return c;
      }
    }
    return {};
  }

  // Walks up to the nearest enclosing xsd:schema and reports whether its elementFormDefault is
  // exactly "qualified"; an absent attribute, or no enclosing schema, gives false.
  [[nodiscard]] static bool Qualified(pugi::xml_node element) {
    for (auto n = element.parent(); n; n = n.parent()) {
      if (Is(n, kXsdNs, "schema")) {
        return std::string_view(n.attribute("elementFormDefault").value()) == "qualified";
      }
    }
    return false;
  }

 private:
  std::vector<pugi::xml_node> schemas_;
};

// The xsd:element children of a complex type's sequence (an empty or
// missing sequence has none).
std::vector<pugi::xml_node> SequenceElements(pugi::xml_node complex_type, std::string* why) {
  // xsd:sequence and xsd:all are read alike; their element children are appended in order, and
  // several such groups are concatenated.
  std::vector<pugi::xml_node> out;
  for (auto c : complex_type.children()) {
    if (c.type() != pugi::node_element) continue;
    if (Is(c, kXsdNs, "sequence") || Is(c, kXsdNs, "all")) {
      for (auto e : c.children()) {
        if (e.type() != pugi::node_element || Is(e, kXsdNs, "annotation")) continue;
        // An xsd:element with ref, or any other particle such as a choice, stops the scan with
        // *why set and an empty list, so callers must check why rather than emptiness to tell
        // failure from an empty sequence.
        if (!Is(e, kXsdNs, "element") || e.attribute("ref")) {
          *why = "only plain xsd:element children are supported in a wrapper's sequence";
          return {};
        }
        out.push_back(e);
      }
    } else if (!Is(c, kXsdNs, "annotation") && !Is(c, kXsdNs, "attribute")) {
      *why = "a wrapper's type must be a sequence of elements";
      return {};
    }
  }
  return out;
}

// True for "unbounded" or any text other than empty, "0" and "1": maxOccurs="5" repeats, while a
// missing maxOccurs does not. The text is compared, not parsed as a number.
bool Repeats(pugi::xml_node element) {
  const std::string_view max = element.attribute("maxOccurs").value();
  return max == "unbounded" || (!max.empty() && max != "0" && max != "1");
}

Field FieldOf(const Schemas& schemas, pugi::xml_node element) {
  Field f;
  f.name = element.attribute("name").value();
  // Only the exact text "0" marks a field optional; an absent minOccurs or "1" leaves it required.
  f.optional = std::string_view(element.attribute("minOccurs").value()) == "0";
  const std::string_view type = element.attribute("type").value();
  // An element without a type attribute is treated as xsd:anyType.
  if (type.empty()) {
    f.type_ns = std::string(kXsdNs);
    f.type = "anyType";
  } else {
    auto q = ResolveQName(element, type);
    f.type_ns = std::move(q.ns);
    f.type = std::move(q.local);
  }
  // Built-in XSD types are never treated as arrays, so the schema lookup is skipped for them.
  if (f.type_ns == kXsdNs) return f;
  // An array: a named complex type whose sequence holds one repeated element.
  const auto complex = schemas.Find("complexType", {f.type_ns, f.type});
  if (!complex) return f;
  // Errors from SequenceElements are ignored here: a type that is not a plain sequence just leaves
  // the field a non-array of that named type.
  std::string why;
  const auto items = SequenceElements(complex, &why);
  // An array needs exactly one element in the sequence, and it must repeat; e.g. the test's Names
  // type, one element name with maxOccurs="unbounded", gives item_name "name" and item type
  // xsd:string.
  if (items.size() != 1 || !Repeats(items[0])) return f;
  f.item_name = items[0].attribute("name").value();
  const std::string_view item_type = items[0].attribute("type").value();
  if (item_type.empty()) {
    f.item_type_ns = std::string(kXsdNs);
    f.item_type = "anyType";
  } else {
    auto q = ResolveQName(items[0], item_type);
    f.item_type_ns = std::move(q.ns);
    f.item_type = std::move(q.local);
  }
  return f;
}

// The fields of a wrapper element named by a message's single part.
std::vector<Field> WrapperFields(const Schemas& schemas, const QName& element_name,
                                 bool* qualified) {
  // The wrapper must be a top-level element of a schema in its own namespace; qualification comes
  // from the schema holding it.
  const auto element = schemas.Find("element", element_name);
  if (!element) throw Broken{"the schema has no element " + element_name.local};
  *qualified = Schemas::Qualified(element);
  pugi::xml_node complex = ChildNs(element, kXsdNs, "complexType");
  // Without an anonymous complexType, the type attribute names a top-level complex type; an
  // element with neither yields no fields.
  if (!complex) {
    const std::string_view type = element.attribute("type").value();
    if (type.empty()) return {};
    const auto q = ResolveQName(element, type);
    complex = schemas.Find("complexType", q);
    if (!complex) throw Broken{"element " + element_name.local + " has no complex type"};
  }
  std::string why;
  const auto elements = SequenceElements(complex, &why);
  // why is checked rather than emptiness, since an empty sequence is legal and simply gives no
  // fields.
  if (!why.empty()) throw Broken{"element " + element_name.local + ": " + why};
  std::vector<Field> fields;
  fields.reserve(elements.size());
  for (const auto e : elements) {
    if (std::string_view(e.attribute("name").value()).empty()) {
      throw Broken{"element " + element_name.local + " has a child without a name"};
    }
    fields.push_back(FieldOf(schemas, e));
  }
  return fields;
}

// Matches a direct child in the WSDL namespace by its name attribute only; callers pass just the
// local part of the referenced QName.
pugi::xml_node NamedChild(pugi::xml_node parent, std::string_view kind, std::string_view name) {
  for (auto c : parent.children()) {
    if (Is(c, kWsdlNs, kind) && name == c.attribute("name").value()) return c;
  }
  return {};
}

// The element a message's one part names.
QName MessageElement(pugi::xml_node definitions, pugi::xml_node io, std::string_view operation) {
  const std::string_view ref = io.attribute("message").value();
  const auto q = ResolveQName(io, ref);
  const auto message = NamedChild(definitions, "message", q.local);
  if (!message) {
    throw Broken{"operation " + std::string(operation) + " names the undefined message " + q.local};
  }
  pugi::xml_node part;
  int parts = 0;
  for (auto c : message.children()) {
    if (Is(c, kWsdlNs, "part")) {
      part = c;
      ++parts;
    }
  }
  // Exactly one wsdl:part, naming an element rather than a type; a message with two parts, or one
  // typed part, is refused.
  if (parts != 1 || !part.attribute("element")) {
    throw Broken{"message " + q.local +
                 " must have exactly one part naming an element (document/literal, wrapped)"};
  }
  // The element QName is resolved with the prefixes in scope at the part element.
  return ResolveQName(part, part.attribute("element").value());
}

Operation BindOperation(pugi::xml_node definitions, const Schemas& schemas,
                        pugi::xml_node port_type, pugi::xml_node binding_op,
                        std::string_view default_style) {
  Operation op;
  op.name = binding_op.attribute("name").value();
  // The binding-wide style applies unless this operation's soap:operation carries its own.
  std::string style(default_style);
  if (const auto soap_op = ChildNs(binding_op, kWsdlSoapNs, "operation")) {
    op.soap_action = soap_op.attribute("soapAction").value();
    if (const auto s = soap_op.attribute("style")) style = s.value();
  }
  if (style != "document") throw Broken{"operation " + op.name + " is not document style"};
  // A soap:body must say use="literal", so one without a use attribute is refused; a binding input
  // or output with no soap:body at all passes.
  for (const char* io : {"input", "output"}) {
    const auto bio = ChildNs(binding_op, kWsdlNs, io);
    if (!bio) continue;
    const auto body = ChildNs(bio, kWsdlSoapNs, "body");
    if (body && std::string_view(body.attribute("use").value()) != "literal") {
      throw Broken{"operation " + op.name + " is not literal"};
    }
  }
  // The abstract operation is found by name in the portType, so binding and portType must use
  // identical operation names.
  const auto abstract = NamedChild(port_type, "operation", op.name);
  if (!abstract) throw Broken{"the port type has no operation " + op.name};
  const auto input = ChildNs(abstract, kWsdlNs, "input");
  if (!input) throw Broken{"operation " + op.name + " has no input"};
  const auto request = MessageElement(definitions, input, op.name);
  op.element_ns = request.ns;
  op.request_element = request.local;
  // Only the request decides op.qualified; the response's qualification goes into a throwaway
  // flag.
  op.params = WrapperFields(schemas, request, &op.qualified);
  // Without an output the operation is one-way: response_element stays empty and results has no
  // fields.
  if (const auto output = ChildNs(abstract, kWsdlNs, "output")) {
    const auto response = MessageElement(definitions, output, op.name);
    op.response_element = response.local;
    bool ignored = true;
    op.results = WrapperFields(schemas, response, &ignored);
  }
  return op;
}

Service Bind(pugi::xml_node definitions, std::string_view service_name, std::string_view port_name,
             bool* not_found) {
  Service s;
  s.name = std::string(service_name);
  s.port = std::string(port_name);
  s.target_namespace = definitions.attribute("targetNamespace").value();
  const auto service = NamedChild(definitions, "service", service_name);
  // The flag is raised before throwing so ParseWsdl reports kServiceNotFound for an absent service
  // or port; every later failure leaves it false and becomes kWsdlBroken.
  if (!service) {
    *not_found = true;
    throw Broken{"the WSDL has no service " + std::string(service_name)};
  }
  const auto port = NamedChild(service, "port", port_name);
  if (!port) {
    *not_found = true;
    throw Broken{"service " + std::string(service_name) + " has no port " + std::string(port_name)};
  }
  // A port without soap:address leaves address empty rather than failing.
  if (const auto address = ChildNs(port, kWsdlSoapNs, "address")) {
    s.address = address.attribute("location").value();
  }
  const auto binding_name = ResolveQName(port, port.attribute("binding").value());
  const auto binding = NamedChild(definitions, "binding", binding_name.local);
  if (!binding)
    throw Broken{"port " + s.port + " names the undefined binding " + binding_name.local};
  const auto soap_binding = ChildNs(binding, kWsdlSoapNs, "binding");
  if (!soap_binding) throw Broken{"binding " + binding_name.local + " is not a SOAP 1.1 binding"};
  // soap:binding is looked up only in the SOAP 1.1 binding namespace, so a SOAP 1.2 binding
  // already fails the check above.
  if (std::string_view(soap_binding.attribute("transport").value()) != kSoapHttpTransport) {
    throw Broken{"binding " + binding_name.local + " is not over HTTP"};
  }
  const std::string_view style_attr = soap_binding.attribute("style").value();
  // An absent or empty style on soap:binding means document.
  const std::string_view style = style_attr.empty() ? "document" : style_attr;
  const auto type_name = ResolveQName(binding, binding.attribute("type").value());
  const auto port_type = NamedChild(definitions, "portType", type_name.local);
  if (!port_type) {
    throw Broken{"binding " + binding_name.local + " names the undefined port type " +
                 type_name.local};
  }
  // Gathered once and shared by all operations; Schemas holds node handles, so the parsed document
  // must outlive it.
  const Schemas schemas(definitions);
  // Operations come from the binding, in its order; portType operations the binding does not list
  // are never bound.
  for (auto c : binding.children()) {
    if (Is(c, kWsdlNs, "operation")) {
      s.operations.push_back(BindOperation(definitions, schemas, port_type, c, style));
    }
  }
  return s;
}

}  // namespace

// Linear search by exact, case-sensitive name; the pointer refers into operations and stays usable
// until that vector changes.
const Operation* Service::Find(std::string_view operation) const {
  for (const auto& op : operations) {
    if (op.name == operation) return &op;
  }
  return nullptr;
}

Result<Service> ParseWsdl(std::string_view text, std::string_view service, std::string_view port,
                          std::string_view source) {
  pugi::xml_document doc;
  // Default parsing: no DTD processing, only the predefined entities.
  const auto parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default);
  if (!parsed) {
    return Result<Service>::Fail(MakeError(ErrorCode::kWsdlBroken, std::string(source),
                                           std::string("the WSDL is not well-formed XML: ") +
                                               parsed.description() + " at offset " +
                                               std::to_string(parsed.offset)));
  }
  // A document whose root element is not wsdl:definitions in the WSDL namespace is refused before
  // binding.
  const auto definitions = doc.document_element();
  if (!Is(definitions, kWsdlNs, "definitions")) {
    return Result<Service>::Fail(MakeError(ErrorCode::kWsdlBroken, std::string(source),
                                           "the document is not a WSDL 1.1 description"));
  }
  bool not_found = false;
  try {
    return Result<Service>::Ok(Bind(definitions, service, port, &not_found));
  } catch (const Broken& b) {
    return Result<Service>::Fail(
        MakeError(not_found ? ErrorCode::kServiceNotFound : ErrorCode::kWsdlBroken,
                  std::string(source), b.why));
  }
}

Result<Service> LoadWsdl(const std::filesystem::path& path, std::string_view service,
                         std::string_view port) {
  // Errors carry only the file name, not its directory.
  const std::string source = path.filename().string();
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  std::error_code ec;
  // A path that cannot be opened, or is not a regular file such as a directory, is kWsdlMissing;
  // an empty regular file reads fine and is refused later by ParseWsdl as kWsdlBroken.
  if (!in || !std::filesystem::is_regular_file(path, ec)) {
    return Result<Service>::Fail(MakeError(ErrorCode::kWsdlMissing, source,
                                           "cannot read the service description " + path.string()));
  }
  return ParseWsdl(text.str(), service, port, source);
}

}  // namespace orv::soap
