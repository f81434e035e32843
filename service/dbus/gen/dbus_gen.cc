// Writes the service's D-Bus surface code from the introspection XML:
//
//   include/orv/service/dbus_contract.h  names, paths, class identities and one
//                                        struct per method (typed In, Out)
//   include/orv/service/dbus_client.h    typed calls over an sdbus::IProxy
//   src/dbus_client.cc
//   src/interface_tables.cc              the MethodSpec/InterfaceSpec tables
//   src/introspection_files.cc           the XML files, byte for byte
//
// usage: orv_dbus_gen --xml-dir DIR --out DIR
//                     (--class ENUMERATOR=FILE.xml | --file FILE.xml)...
//
// A --class file describes one class interface; its leading comment names
// the class, its identifiers and ProgIDs. ENUMERATOR is the C++ name of the
// interface in the service (kXmlReg), in the order of the --class options.

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One method argument as read from an <arg> element; type holds the single D-Bus type letter, and
// Parse only lets 's', 'i' or 'o' through.
struct Arg {
  std::string name;
  char type = 's';
};

// Arguments keep their XML order within each direction; that order becomes the wire order, the Arg
// positions and the kInNames order in the generated code.
struct Method {
  std::string name;
  std::vector<Arg> in;
  std::vector<Arg> out;
};

// An interface counts as a class interface exactly when enumerator is non-empty; every generator
// below tests that rather than a separate flag.
struct Interface {
  std::string dbus_name;   // org.orv.Tidewater.IOrvXmlReg
  std::string short_name;  // IOrvXmlReg
  std::vector<Method> methods;
  // Names only: Parse admits only readwrite string properties, so no type or access needs storing.
  std::vector<std::string> properties;
  // Class interfaces only.
  std::string enumerator;
  // Filled by Parse from the class identity comment, for --class files only; empty for --file
  // interfaces.
  std::string class_name, clsid, iid, progid, progid_independent;
};

// bytes keeps the file exactly as read, because Embedded writes it out byte for byte, while
// interfaces holds what was parsed from those same bytes.
struct File {
  std::string name;
  std::string bytes;
  std::vector<Interface> interfaces;
};

// Throws "where: " followed by the parts.
template <class... Parts>
[[noreturn]] void Fail(const std::string& where, const Parts&... parts) {
  // Each part is appended through std::string_view, so parts may be string literals or
  // std::strings; e.g. Fail("a.xml", "bad ", "x") throws "a.xml: bad x".
  std::string text = where;
  text += ": ";
  (text.append(std::string_view(parts)), ...);
  throw std::runtime_error(text);
}

std::string Slurp(const fs::path& path) {
  // Binary mode keeps the bytes exactly as stored; both the embedded copy and the unchanged-output
  // check in Write compare exact bytes.
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path.string(), "cannot read");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool IsIdentifierStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentifierChar(char c) { return IsIdentifierStart(c) || (c >= '0' && c <= '9'); }

// The ASCII rule for a C++ identifier: a letter or underscore, then letters, digits or
// underscores, so "2x" and "" are rejected. Keywords pass here; IsKeyword rejects them where
// needed.
bool IsIdentifier(std::string_view s) {
  if (s.empty() || !IsIdentifierStart(s.front())) return false;
  for (const char c : s) {
    if (!IsIdentifierChar(c)) return false;
  }
  return true;
}

// The class identity a class file's comment carries:
// '<Class> Class ({clsid}), interface <Interface> ({iid}); ProgIDs "<a>" and "<b>"'.
struct ClassIdentity {
  std::string class_name, clsid, interface_name, iid, progid, progid_independent;
};

// A cursor parser over one comment's text: each helper either consumes exactly what it matched and
// returns true, or returns false; ReadAt sets its own start, so a failed try does not affect the
// next one.
class IdentityReader {
 public:
  explicit IdentityReader(std::string_view text) : text_(text) {}

  // Reads the identity starting at `at`; false when it is not there.
  bool ReadAt(std::size_t at, ClassIdentity* out) {
    // Every call resets the cursor, which is what lets FindIdentity reuse one reader at each
    // offset.
    i_ = at;
    if (!Identifier(&out->class_name) || !Literal(" Class (") || !Guid(&out->clsid) ||
        !Literal("), interface ") || !Identifier(&out->interface_name) || !Literal(" (") ||
        !Guid(&out->iid) || !Literal(");")) {
      return false;
    }
    while (i_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[i_])) != 0) ++i_;
    return Literal("ProgIDs ") && Quoted(&out->progid) && Literal(" and ") &&
           Quoted(&out->progid_independent);
  }

 private:
  bool Literal(std::string_view l) {
    // substr clamps at the end of the text, so a literal running past the end simply compares
    // unequal.
    if (text_.substr(i_, l.size()) != l) return false;
    i_ += l.size();
    return true;
  }
  bool Identifier(std::string* out) {
    const std::size_t begin = i_;
    // Takes the longest run of identifier characters, so in "Foo Class (" it stops at the space
    // and yields "Foo".
    if (i_ >= text_.size() || !IsIdentifierStart(text_[i_])) return false;
    while (i_ < text_.size() && IsIdentifierChar(text_[i_])) ++i_;
    *out = std::string(text_.substr(begin, i_ - begin));
    return true;
  }
  // "{" 36 hex digits or dashes "}".
  bool Guid(std::string* out) {
    constexpr std::size_t kLength = 38;
    // Needs 38 characters, the braces plus 36 that may be any mix of hex digits and dashes. The
    // subtraction is sound because the helpers never move i_ past the end of the text.
    if (text_.size() - i_ < kLength) return false;
    const std::string_view g = text_.substr(i_, kLength);
    if (g.front() != '{' || g.back() != '}') return false;
    for (const char c : g.substr(1, kLength - 2)) {
      if (std::isxdigit(static_cast<unsigned char>(c)) == 0 && c != '-') return false;
    }
    *out = std::string(g);
    i_ += kLength;
    return true;
  }
  bool Quoted(std::string* out) {
    if (!Literal("\"")) return false;
    // No escapes: the value ends at the next double quote, and an empty value is rejected.
    const std::size_t end = text_.find('"', i_);
    if (end == std::string_view::npos || end == i_) return false;
    *out = std::string(text_.substr(i_, end - i_));
    i_ = end + 1;
    return true;
  }

  // A view only: the caller's text must outlive the reader, as it does inside FindIdentity.
  std::string_view text_;
  std::size_t i_ = 0;
};

// The first identity in `text`, as a search would find it.
bool FindIdentity(std::string_view text, ClassIdentity* out) {
  IdentityReader reader(text);
  // Tries every offset in turn, so the identity may follow any prose in the comment; the first
  // offset that parses in full wins.
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (reader.ReadAt(at, out)) return true;
  }
  return false;
}

// Argument names become C++ member and parameter names.
bool IsKeyword(const std::string& s) {
  // Besides C++ keywords, the set holds names the generated client code uses itself: the parameter
  // in, the locals call, reply and out, the members proxy_ and timeout_ and the constructor
  // parameter timeout; an argument with one of these names would clash with them.
  static const std::set<std::string> kWords = {
      "alignas", "alignof", "and",       "asm",     "auto",     "bool",      "break",    "case",
      "catch",   "char",    "class",     "concept", "const",    "constexpr", "continue", "default",
      "delete",  "do",      "double",    "else",    "enum",     "explicit",  "export",   "extern",
      "false",   "float",   "for",       "friend",  "goto",     "if",        "inline",   "int",
      "long",    "mutable", "namespace", "new",     "noexcept", "not",       "nullptr",  "operator",
      "or",      "private", "protected", "public",  "register", "requires",  "return",   "short",
      "signed",  "sizeof",  "static",    "struct",  "switch",   "template",  "this",     "throw",
      "true",    "try",     "typedef",   "typeid",  "typename", "union",     "unsigned", "using",
      "virtual", "void",    "volatile",  "while",   "xor",      "call",      "in",       "out",
      "reply",   "timeout", "proxy_",    "timeout_"};
  return kWords.count(s) != 0;
}

File Parse(const fs::path& path, const std::string& enumerator) {
  File file;
  file.name = path.filename().string();
  // The file is read once; pugixml parses the same bytes that Embedded later writes out, so what
  // is embedded is exactly what was checked.
  file.bytes = Slurp(path);
  const std::string where = file.name;
  pugi::xml_document doc;
  const auto parsed = doc.load_buffer(file.bytes.data(), file.bytes.size(),
                                      pugi::parse_default | pugi::parse_comments);
  if (!parsed) Fail(where, parsed.description());
  const pugi::xml_node node = doc.child("node");
  if (!node) Fail(where, "no <node>");
  // Only <interface> children of the root <node> are read; a missing root fails above.
  for (const pugi::xml_node x : node.children("interface")) {
    Interface iface;
    iface.dbus_name = x.attribute("name").value();
    // The short name is the part after the last dot, e.g. "org.orv.Tidewater.IOrvXmlReg" gives
    // "IOrvXmlReg"; it becomes a C++ namespace, so it must be an identifier. A missing name
    // attribute reads as "" and fails here.
    const auto dot = iface.dbus_name.rfind('.');
    if (dot == std::string::npos) Fail(where, "interface name without a dot");
    iface.short_name = iface.dbus_name.substr(dot + 1);
    if (!IsIdentifier(iface.short_name)) Fail(where, "bad interface name " + iface.dbus_name);
    // Methods and properties share one name set per interface, so a property may not reuse a
    // method's name and no name may repeat.
    std::set<std::string> names;
    for (const pugi::xml_node child : x.children()) {
      const std::string kind = child.name();
      const std::string name = child.attribute("name").value();
      // Signals, annotations and other children are skipped here, before the name check, so they
      // need no valid name.
      if (kind != "method" && kind != "property") continue;
      if (!IsIdentifier(name)) Fail(where, "bad ", kind, " name '", name, "'");
      if (!names.insert(name).second) Fail(where, name + " declared twice");
      if (kind == "property") {
        // Only type "s" with access "readwrite" passes, which is why the generated Get and Set use
        // std::string and Interface keeps only the name.
        if (std::string_view(child.attribute("type").value()) != "s" ||
            std::string_view(child.attribute("access").value()) != "readwrite") {
          Fail(where, "property " + name + ": only readwrite text properties are served");
        }
        iface.properties.push_back(name);
        continue;
      }
      Method m;
      m.name = name;
      std::set<std::string> arg_names;
      for (const pugi::xml_node a : child.children("arg")) {
        Arg arg;
        arg.name = a.attribute("name").value();
        const std::string type = a.attribute("type").value();
        // Argument names become struct members, Arg constants and In fields in the generated code,
        // hence both checks.
        if (!IsIdentifier(arg.name) || IsKeyword(arg.name)) {
          Fail(where, name + ": bad argument name '" + arg.name + "'");
        }
        if (!arg_names.insert(arg.name).second) Fail(where, name + ": " + arg.name + " twice");
        // Each type must be a whole one-letter signature, so containers such as "as" are rejected
        // and type[0] is the full type.
        if (type != "s" && type != "i" && type != "o") {
          Fail(where, name, ".", arg.name, ": type '", type, "' (only s, i, o)");
        }
        arg.type = type[0];
        // A missing direction reads as "" and counts as in, matching the D-Bus default for method
        // arguments.
        const std::string direction = a.attribute("direction").value();
        if (arg.type == 'o' && direction != "out") {
          Fail(where, name + "." + arg.name + ": object paths only as out arguments");
        }
        (direction == "out" ? m.out : m.in).push_back(arg);
      }
      // At most one out argument, so a result is a single value: ResultType, kOutName and the
      // client read only out[0].
      if (m.out.size() > 1) Fail(where, name + ": more than one out argument");
      iface.methods.push_back(std::move(m));
    }
    file.interfaces.push_back(std::move(iface));
  }
  // A --file interface ends here with an empty enumerator; the checks below apply only to --class
  // files.
  if (enumerator.empty()) return file;

  // A class interface: one interface, the class identity in the comment.
  if (file.interfaces.size() != 1) Fail(where, "a class file holds exactly one interface");
  Interface& iface = file.interfaces.front();
  iface.enumerator = enumerator;
  bool found = false;
  // Only comments directly under the document, outside <node>, are searched. If several carry an
  // identity, each is checked and the last one's values stay.
  for (const pugi::xml_node c : doc.children()) {
    if (c.type() != pugi::node_comment) continue;
    ClassIdentity id;
    if (!FindIdentity(c.value(), &id)) continue;
    // The comment must name the interface the file declares, so an identity comment copied from
    // another class file is caught.
    if (id.interface_name != iface.short_name) {
      Fail(where, "the comment names interface " + id.interface_name);
    }
    iface.class_name = id.class_name;
    iface.clsid = id.clsid;
    iface.iid = id.iid;
    iface.progid = id.progid;
    iface.progid_independent = id.progid_independent;
    found = true;
  }
  if (!found) {
    Fail(where,
         "no comment '<Class> Class ({clsid}), interface <Interface> ({iid}); ProgIDs \"..\" and "
         "\"..\"'");
  }
  // Class methods may not use object paths at all, and Parse already kept 'o' to out arguments, so
  // this rules out object path results; each class method also takes at most four inputs.
  for (const Method& m : iface.methods) {
    for (const auto* list : {&m.in, &m.out}) {
      for (const Arg& a : *list) {
        if (a.type == 'o') Fail(where, m.name + ": object paths are not served by a class");
      }
    }
    if (m.in.size() > 4) Fail(where, m.name + ": more than four in arguments");
  }
  return file;
}

// Produces a C++ string literal that reproduces s exactly: quote and backslash get a backslash,
// newline becomes \n, and other control bytes, bytes 0x7F and above and '?' become octal escapes,
// e.g. a tab becomes \011.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (u < 0x20 || u >= 0x7F || c == '?') {
      // Three octal digits always: the next character cannot extend the
      // escape, and '?' cannot start a trigraph.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A signature is just the type letters in order: inputs (s, i, i) give "sii", and no arguments
// give "".
std::string Signature(const std::vector<Arg>& args) {
  std::string s;
  for (const Arg& a : args) s += a.type;
  return s;
}

// Relies on Parse's one-out-argument limit: void for none, otherwise the C++ type of out[0], with
// 's' as the remaining case.
std::string ResultType(const Method& m) {
  if (m.out.empty()) return "void";
  if (m.out[0].type == 'i') return "std::int32_t";
  if (m.out[0].type == 'o') return "sdbus::ObjectPath";
  return "std::string";
}

// Prepended to each of the five generated files.
const char* kHeader =
    "// Generated by orv_dbus_gen from service/dbus/xml/; edit the XML instead.\n";

// Missing directories are created first. Comparing with the existing content means a rerun on the
// same XML touches no output file.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // Unchanged output keeps its time stamp, so dependents do not rebuild.
  if (fs::exists(path) && Slurp(path) == text) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) Fail(path.string(), "cannot write");
}

// all and classes point into files, so files must not change size once Build has taken the
// pointers; bus_name is the shared interface prefix, root_path its object path form, factory and
// instance full D-Bus names.
struct Model {
  std::vector<File> files;            // in command line order
  std::vector<const Interface*> all;  // every interface
  std::vector<const Interface*> classes;
  std::string bus_name, root_path, factory, instance;
};

// Pointers are collected in command-line order, so classes follows the --class order, which fixes
// the values of the generated Interface enumerators.
Model Build(std::vector<File> files) {
  Model model;
  model.files = std::move(files);
  for (const File& f : model.files) {
    for (const Interface& i : f.interfaces) {
      model.all.push_back(&i);
      if (!i.enumerator.empty()) model.classes.push_back(&i);
      // Parse guaranteed a dot, so the prefix is well defined; the first interface sets the bus
      // name and every later one must match, e.g. org.orv.Tidewater.Factory fits the bus
      // org.orv.Tidewater.
      const std::string prefix = i.dbus_name.substr(0, i.dbus_name.rfind('.'));
      if (model.bus_name.empty()) model.bus_name = prefix;
      if (prefix != model.bus_name) Fail(f.name, "interface outside " + model.bus_name);
      // If two interfaces share the short name Factory or Instance, the later one wins; both must
      // exist, since the contract writes kFactoryInterface and kInstanceInterface.
      if (i.short_name == "Factory") model.factory = i.dbus_name;
      if (i.short_name == "Instance") model.instance = i.dbus_name;
    }
  }
  if (model.classes.empty()) Fail("orv_dbus_gen", "no class interface");
  if (model.factory.empty() || model.instance.empty()) {
    Fail("orv_dbus_gen", "the Factory and Instance interfaces are missing");
  }
  // E.g. bus "org.orv.Tidewater" gives "/org/orv/Tidewater"; Contract then places each class
  // object at this path plus "/" plus its class name.
  model.root_path = "/" + model.bus_name;
  std::replace(model.root_path.begin(), model.root_path.end(), '.', '/');
  return model;
}

// Writes the contract header: bus-wide constants, the Interface enum over the class interfaces,
// then per interface a namespace with its names and one struct per method.
std::string Contract(const Model& model) {
  std::ostringstream o;
  o << kHeader << R"(#pragma once

// The service's D-Bus contract. Each method is a struct: its name,
// signatures and argument names, the position of each argument (Arg), the
// typed inputs (In: what a client passes, and for the class interfaces what
// Read takes from a call to the service) and for the class interfaces the
// type of its out argument (Out, void when it has none).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::service {

)";
  o << "inline constexpr std::string_view kBusName = " << Quote(model.bus_name) << ";\n";
  o << "inline constexpr std::string_view kRootPath = " << Quote(model.root_path) << ";\n";
  o << "inline constexpr std::string_view kFactoryInterface = " << Quote(model.factory) << ";\n";
  o << "inline constexpr std::string_view kInstanceInterface = " << Quote(model.instance)
    << ";\n\n";
  o << "enum class Interface {";
  for (std::size_t i = 0; i < model.classes.size(); ++i) {
    // Enumerators follow classes order, so their values run 0, 1, ... in --class order; Tables
    // asserts the same order.
    o << (i ? ", " : " ") << model.classes[i]->enumerator;
  }
  o << " };\ninline constexpr std::size_t kInterfaceCount = " << model.classes.size() << ";\n\n";
  o << "namespace api {\n";
  for (const Interface* i : model.all) {
    const bool is_class = !i->enumerator.empty();
    o << "\nnamespace " << i->short_name << " {\n\n";
    o << "inline constexpr std::string_view kInterfaceName = " << Quote(i->dbus_name) << ";\n";
    if (is_class) {
      o << "inline constexpr Interface kId = Interface::" << i->enumerator << ";\n";
      o << "inline constexpr std::string_view kClassName = " << Quote(i->class_name) << ";\n";
      o << "inline constexpr std::string_view kObjectPath = "
        << Quote(model.root_path + "/" + i->class_name) << ";\n";
      o << "inline constexpr std::string_view kClsid = " << Quote(i->clsid) << ";\n";
      o << "inline constexpr std::string_view kIid = " << Quote(i->iid) << ";\n";
      o << "inline constexpr std::string_view kProgId = " << Quote(i->progid) << ";\n";
      o << "inline constexpr std::string_view kProgIdIndependent = " << Quote(i->progid_independent)
        << ";\n";
    }
    for (const std::string& p : i->properties) {
      o << "inline constexpr std::string_view k" << p << "Property = " << Quote(p) << ";\n";
    }
    for (const Method& m : i->methods) {
      o << "\nstruct " << m.name << " {\n";
      if (is_class) o << "  static constexpr Interface kInterface = kId;\n";
      o << "  static constexpr std::string_view kName = " << Quote(m.name) << ";\n";
      o << "  static constexpr std::string_view kInSignature = " << Quote(Signature(m.in)) << ";\n";
      o << "  static constexpr std::string_view kOutSignature = " << Quote(Signature(m.out))
        << ";\n";
      // The array is sized by the input count, so a method without inputs gets an empty
      // std::array.
      o << "  static constexpr std::array<std::string_view, " << m.in.size() << "> kInNames = {";
      for (std::size_t a = 0; a < m.in.size(); ++a) o << (a ? ", " : "") << Quote(m.in[a].name);
      o << "};\n";
      o << "  static constexpr std::string_view kOutName = "
        << Quote(m.out.empty() ? "" : m.out[0].name) << ";\n";
      if (!m.in.empty()) {
        o << "  struct Arg {\n";
        for (std::size_t a = 0; a < m.in.size(); ++a) {
          // Arg gives each input its position, e.g. inputs (termid, min, max) give termid = 0, min
          // = 1, max = 2; Read fetches arguments by these positions.
          o << "    static constexpr std::size_t " << m.in[a].name << " = " << a << ";\n";
        }
        o << "  };\n";
      }
      o << "  struct In {\n";
      for (const Arg& a : m.in) {
        // Strings are held by const reference, so an In must not outlive the strings it was built
        // from; 'o' never reaches this point because Parse allows object paths only as out
        // arguments.
        o << "    " << (a.type == 'i' ? "std::int32_t " : "const std::string& ") << a.name << ";\n";
      }
      o << "  };\n";
      // Interfaces given by --file get only names, Arg and In; Out and Read are written for class
      // interfaces only.
      if (!is_class) {
        o << "};\n";
        continue;
      }
      o << "  using Out = " << ResultType(m) << ";\n";
      o << "  // Args: anything with Int(position) and Text(position), as Call.\n";
      if (m.in.empty()) {
        o << "  template <class Args>\n  static In Read(const Args& /*args*/) { return {}; }\n";
      } else {
        // Read fetches each input by type and position, e.g. inputs (s text, i n) produce
        // In{args.Text(Arg::text), args.Int(Arg::n)}, in XML order so it matches In's member
        // order.
        o << "  template <class Args>\n  static In Read(const Args& args) {\n    return In{";
        for (std::size_t a = 0; a < m.in.size(); ++a) {
          o << (a ? ", " : "") << "args." << (m.in[a].type == 'i' ? "Int" : "Text")
            << "(Arg::" << m.in[a].name << ")";
        }
        o << "};\n  }\n";
      }
      o << "};\n";
    }
    o << "\n}  // namespace " << i->short_name << "\n";
  }
  o << "\n}  // namespace api\n}  // namespace orv::service\n";
  return o.str();
}

// The arguments as the method's In, written with designated initializers
// ({.termid = 1, .min = 0, .max = 9}): a renamed or reordered argument
// breaks the caller's build instead of passing a value to the wrong place.
std::string ClientParams(const Interface& i, const Method& m) {
  // A method without inputs takes no parameter at all.
  if (m.in.empty()) return "";
  return "const ::orv::service::api::" + i.short_name + "::" + m.name + "::In& in";
}

// Writes the client header: one Client class per interface. The Client holds a reference, so the
// proxy must outlive it; every call is const because it changes no member.
std::string ClientHeader(const Model& model) {
  std::ostringstream o;
  o << kHeader << R"(#pragma once

// Typed calls to the service. A Client wraps a proxy of an object that
// implements the interface (a class object, kObjectPath, or an instance the
// factory made); every call waits at most the timeout given to the Client.
// A call takes the method's In by designated initializers,
//   client.ORVGetTermXml({.termid = 1, .min = 0, .max = 9});
// so a renamed or reordered argument breaks the caller's build. Errors
// arrive as sdbus::Error, as from the proxy itself.

#include <sdbus-c++/IProxy.h>
#include <sdbus-c++/Types.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "orv/service/dbus_contract.h"

namespace orv::service::api {
)";
  for (const Interface* i : model.all) {
    o << "\nnamespace " << i->short_name << " {\n\n";
    o << "class Client {\n public:\n";
    o << "  Client(sdbus::IProxy& proxy, std::chrono::microseconds timeout)\n"
         "      : proxy_(proxy), timeout_(timeout) {}\n\n";
    for (const Method& m : i->methods) {
      // One declaration per method returning ResultType, then a Get and Set pair per property.
      o << "  " << ResultType(m) << " " << m.name << "(" << ClientParams(*i, m) << ") const;\n";
    }
    for (const std::string& p : i->properties) {
      o << "  std::string Get" << p << "() const;\n";
      o << "  void Set" << p << "(const std::string& value) const;\n";
    }
    o << "\n private:\n  sdbus::IProxy& proxy_;\n  std::chrono::microseconds timeout_;\n};\n";
    o << "\n}  // namespace " << i->short_name << "\n";
  }
  o << "\n}  // namespace orv::service::api\n";
  return o.str();
}

std::string ClientSource(const Model& model) {
  std::ostringstream o;
  o << kHeader << R"(
#include "orv/service/dbus_client.h"

#include <sdbus-c++/Message.h>

namespace orv::service::api {
)";
  for (const Interface* i : model.all) {
    o << "\nnamespace " << i->short_name << " {\n";
    for (const Method& m : i->methods) {
      o << "\n"
        << ResultType(m) << " Client::" << m.name << "(" << ClientParams(*i, m) << ") const {\n";
      o << "  auto call = proxy_.createMethodCall(std::string(kInterfaceName), " << Quote(m.name)
        << ");\n";
      // Inputs go onto the message in XML order, which is the order of kInSignature; a method with
      // a result reads exactly one value back, since Parse allows one out argument.
      for (const Arg& a : m.in) o << "  call << in." << a.name << ";\n";
      if (m.out.empty()) {
        // The timeout is passed as a count of microseconds, the unit of the Client's stored
        // duration.
        o << "  proxy_.callMethod(call, static_cast<std::uint64_t>(timeout_.count()));\n";
      } else {
        o << "  auto reply = proxy_.callMethod(call, "
             "static_cast<std::uint64_t>(timeout_.count()));\n";
        o << "  " << ResultType(m) << " out{};\n  reply >> out;\n  return out;\n";
      }
      o << "}\n";
    }
    for (const std::string& p : i->properties) {
      // Properties use the standard org.freedesktop.DBus.Properties Get and Set calls with the
      // interface and property names; the value travels as a variant holding a string, matching
      // Parse's "s"-only rule.
      o << "\nstd::string Client::Get" << p << "() const {\n"
        << "  auto call = proxy_.createMethodCall(\"org.freedesktop.DBus.Properties\", \"Get\");\n"
        << "  call << std::string(kInterfaceName) << std::string(k" << p << "Property);\n"
        << "  auto reply = proxy_.callMethod(call, "
           "static_cast<std::uint64_t>(timeout_.count()));\n"
        << "  sdbus::Variant value;\n  reply >> value;\n  return value.get<std::string>();\n}\n";
      o << "\nvoid Client::Set" << p << "(const std::string& value) const {\n"
        << "  auto call = proxy_.createMethodCall(\"org.freedesktop.DBus.Properties\", \"Set\");\n"
        << "  call << std::string(kInterfaceName) << std::string(k" << p
        << "Property) << sdbus::Variant(value);\n"
        << "  proxy_.callMethod(call, static_cast<std::uint64_t>(timeout_.count()));\n}\n";
    }
    o << "\n}  // namespace " << i->short_name << "\n";
  }
  o << "\n}  // namespace orv::service::api\n";
  return o.str();
}

// Writes interface_tables.cc: per class interface a MethodSpec array (name, in signature, in
// names, out signature, out name) and, when it has properties, a PropertySpec array, then
// kInterfaces with one InterfaceSpec per class in --class order.
std::string Tables(const Model& model) {
  std::ostringstream o;
  o << kHeader << R"(
#include "orv/service/surface.h"

namespace orv::service {
namespace {
)";
  for (const Interface* i : model.classes) {
    o << "\nconstexpr MethodSpec k" << i->short_name << "Methods[] = {\n";
    for (const Method& m : i->methods) {
      o << "    {" << Quote(m.name) << ", " << Quote(Signature(m.in)) << ", {";
      for (std::size_t a = 0; a < m.in.size(); ++a) o << (a ? ", " : "") << Quote(m.in[a].name);
      o << "}, " << Quote(Signature(m.out)) << ", " << Quote(m.out.empty() ? "" : m.out[0].name)
        << "},\n";
    }
    o << "};\n";
    if (!i->properties.empty()) {
      o << "constexpr PropertySpec k" << i->short_name << "Properties[] = {\n";
      for (const std::string& p : i->properties) o << "    {" << Quote(p) << "},\n";
      o << "};\n";
    }
  }
  o << "\nconstexpr InterfaceSpec kInterfaces[] = {\n";
  for (const Interface* i : model.classes) {
    o << "    {Interface::" << i->enumerator << ", " << Quote(i->class_name) << ", "
      << Quote(i->short_name) << ", " << Quote(i->dbus_name) << ", " << Quote(i->clsid) << ", "
      << Quote(i->iid) << ", " << Quote(i->progid) << ", " << Quote(i->progid_independent) << ", k"
      << i->short_name << "Methods, ";
    if (i->properties.empty()) {
      // A class without properties gets {} because no properties array was written for it.
      o << "{}";
    } else {
      o << "k" << i->short_name << "Properties";
    }
    o << "},\n";
  }
  o << "};\n";
  // Each assert holds when enumerator n sits at index n of kInterfaces; both follow classes order,
  // and the build of the generated file fails if the enum and the table ever disagree.
  for (std::size_t n = 0; n < model.classes.size(); ++n) {
    o << "static_assert(static_cast<std::size_t>(Interface::" << model.classes[n]->enumerator
      << ") == " << n << ");\n";
  }
  o << R"(
}  // namespace

std::span<const InterfaceSpec> AllInterfaces() { return kInterfaces; }

}  // namespace orv::service
)";
  return o.str();
}

// Files are sorted by name, so the embedded table's order does not depend on the command line.
std::string Embedded(const Model& model) {
  std::vector<const File*> files;
  for (const File& f : model.files) files.push_back(&f);
  std::sort(files.begin(), files.end(),
            [](const File* a, const File* b) { return a->name < b->name; });
  std::ostringstream o;
  o << kHeader << R"(
#include "orv/service/interface_descriptions.h"

namespace orv::service {
namespace {
)";
  for (std::size_t n = 0; n < files.size(); ++n) {
    o << "\nconstexpr char kFile" << n << "[] =";
    const std::string& bytes = files[n]->bytes;
    // Splits after each newline and writes one literal per line; adjacent literals concatenate, so
    // "a\nb" is written as "a\n" followed by "b".
    std::size_t start = 0;
    while (start < bytes.size()) {
      std::size_t end = bytes.find('\n', start);
      end = end == std::string::npos ? bytes.size() : end + 1;
      o << "\n    " << Quote(std::string_view(bytes).substr(start, end - start));
      start = end;
    }
    // An empty file yields no line literal, so an explicit "" keeps the declaration valid.
    if (bytes.empty()) o << " \"\"";
    o << ";\n";
  }
  o << "\nconstexpr IntrospectionFile kFiles[] = {\n";
  for (std::size_t n = 0; n < files.size(); ++n) {
    // sizeof minus one drops the NUL the literal adds, and the explicit length keeps any NUL bytes
    // inside the file, which Quote writes as \000.
    o << "    {" << Quote(files[n]->name) << ", std::string_view(kFile" << n << ", sizeof kFile"
      << n << " - 1)},\n";
  }
  o << R"(};

}  // namespace

std::span<const IntrospectionFile> IntrospectionFiles() { return kFiles; }

}  // namespace orv::service
)";
  return o.str();
}

// Each option takes the next argument as its value; a repeated --xml-dir or --out keeps the last
// one, while --class and --file accumulate in order.
int Run(int argc, char** argv) {
  fs::path xml_dir, out_dir;
  std::vector<std::pair<std::string, std::string>> inputs;  // enumerator (or ""), file
  for (int n = 1; n < argc; ++n) {
    const std::string opt = argv[n];
    if (n + 1 >= argc) Fail("orv_dbus_gen", "missing value after " + opt);
    const std::string value = argv[++n];
    if (opt == "--xml-dir") {
      xml_dir = value;
    } else if (opt == "--out") {
      out_dir = value;
    } else if (opt == "--class") {
      const auto eq = value.find('=');
      // Splits at the first '=': "XmlReg=a.xml" gives enumerator XmlReg and file a.xml; the
      // enumerator must be an identifier because it becomes a C++ enumerator.
      if (eq == std::string::npos || !IsIdentifier(value.substr(0, eq))) {
        Fail("orv_dbus_gen", "--class wants ENUMERATOR=FILE");
      }
      inputs.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (opt == "--file") {
      // An empty enumerator marks a plain, non-class file.
      inputs.emplace_back("", value);
    } else {
      Fail("orv_dbus_gen", "unknown option " + opt);
    }
  }
  if (xml_dir.empty() || out_dir.empty() || inputs.empty()) {
    Fail("orv_dbus_gen",
         "usage: --xml-dir DIR --out DIR (--class ENUMERATOR=FILE | --file FILE)...");
  }
  std::vector<File> files;
  files.reserve(inputs.size());
  // Every file is parsed and the model built before anything is written, so an error in any input
  // leaves the existing outputs untouched.
  for (const auto& [enumerator, name] : inputs) files.push_back(Parse(xml_dir / name, enumerator));
  const Model model = Build(std::move(files));
  Write(out_dir / "include/orv/service/dbus_contract.h", Contract(model));
  Write(out_dir / "include/orv/service/dbus_client.h", ClientHeader(model));
  Write(out_dir / "src/dbus_client.cc", ClientSource(model));
  Write(out_dir / "src/interface_tables.cc", Tables(model));
  Write(out_dir / "src/introspection_files.cc", Embedded(model));
  return 0;
}

}  // namespace

// Errors thrown by Fail or the filesystem calls are printed to stderr and turn into exit status 1.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
