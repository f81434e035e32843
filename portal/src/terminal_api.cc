/*
 * Checks the XML that terminals send before it is passed on. CheckTerminalRecord parses one
 * orvRegKey record, accepts only a fixed set of value names, and rebuilds the XML from the checked
 * values. CheckLogEntry does the same for one orvLogWriteEntry with five required attributes. Both
 * parse through Load and vet every value with HasControlCharacter and IsCleanUtf8 under a 254-byte
 * cap. Output is written through AppendXmlEscaped, so the returned xml is built rather than copied
 * from the input. On any refusal they return with error set and xml left empty.
 */
#include "orv/portal/terminal_api.h"

#include <charconv>
#include <cstdint>
#include <set>

#include <pugixml.hpp>

#include "orv/portal/names.h"
#include "orv/portal/xml_text.h"

namespace orv::portal {

namespace {

// Byte cap for every record value and log attribute; a value of exactly 254 bytes passes, 255 is
// refused.
constexpr std::size_t kMaxText = 254;

// Value names accepted as REG_SZ text; "Model" is handled apart as a number, and a name in neither
// set is refused.
constexpr std::string_view kTextValues[] = {
    "Terminal Name", "IP addr",           "Subnet Mask",         "Domain Suffix",
    "Serial Number", "Customer Reserved", "Terminal Comment",    "OS",
    "ContactTime",   "SWVersionCD",       "Configuration Group",
};
constexpr std::string_view kModel = "Model";
constexpr std::string_view kContactTime = "ContactTime";
// Addresses end up in commands and connections on the console's side.
constexpr std::string_view kAddressValues[] = {"IP addr", "Subnet Mask"};

bool IsAddressValue(std::string_view name) {
  for (const auto v : kAddressValues) {
    if (v == name) return true;
  }
  return false;
}

bool IsTextValue(std::string_view name) {
  for (const auto v : kTextValues) {
    if (v == name) return true;
  }
  return false;
}

// Parses the whole body as UTF-8; on failure error receives pugixml's description of the problem
// and doc must not be used.
bool Load(pugi::xml_document* doc, std::string_view body, std::string* error) {
  const auto parsed =
      doc->load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
                       pugi::encoding_utf8);
  if (!parsed) {
    *error = std::string("malformed XML: ") + parsed.description();
    return false;
  }
  return true;
}

// Writes one self-closing orvRegValue element; name and value are escaped, but type is appended as
// is, so the callers here pass only fixed REG_* literals.
void AppendValue(std::string* xml, std::string_view name, std::string_view type,
                 std::string_view value) {
  xml->append("<orvRegValue name=\"");
  AppendXmlEscaped(xml, name);
  xml->append("\" type=\"").append(type).append("\" value=\"");
  AppendXmlEscaped(xml, value);
  xml->append("\" />");
}

// What goes on to the service must arrive as it was checked: malformed
// UTF-8 (surrogates included) would be rewritten on the way.
bool IsCleanUtf8(std::string_view text) { return ToXmlSafeUtf8(text) == text; }

}  // namespace

// Rejects C0 controls (tab, LF and CR included), DEL, and the C1 range, scanning byte by byte over
// the UTF-8 text.
bool HasControlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::optional<std::string> CanonicalIpv4(std::string_view text) {
  std::string out;
  int parts = 0;
  std::size_t i = 0;
  for (;;) {
    const std::size_t start = i;
    unsigned value = 0;
    // The three-digit limit ends the run, so "1.2.3.0004" reads "000" as its fourth part and is
    // then refused below because the next character is not a dot and four parts are already read.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    if (i == start || value > 255) return std::nullopt;
    out.append(std::to_string(value));
    ++parts;
    // Reaching the end after any part leaves the loop; the part count is checked afterwards, so
    // "1.2.3" is refused there.
    if (i == text.size()) break;
    if (text[i] != '.' || parts == 4) return std::nullopt;
    out.push_back('.');
    ++i;
  }
  if (parts != 4) return std::nullopt;
  return out;
}

// Each value is checked in this order: element name, presence of name and value, duplicate name,
// length, control characters, UTF-8, then the rule for its name; the first failure returns.
// terminal_key is set as soon as the root name is accepted, so a refused record may still carry
// it.
TerminalRecord CheckTerminalRecord(std::string_view body, std::string_view contact_time) {
  TerminalRecord out;
  pugi::xml_document doc;
  if (!Load(&doc, body, &out.error)) return out;
  const auto root = doc.document_element();
  if (std::string_view(root.name()) != "orvRegKey") {
    out.error = "the record must be one orvRegKey element";
    return out;
  }
  const auto key = NormalizeTerminalKey(root.attribute("name").value());
  if (!key) {
    out.error = "the record's name must be the terminal key: 12 hexadecimal digits";
    return out;
  }
  out.terminal_key = *key;
  std::string values;
  std::set<std::string, std::less<>> seen;
  for (auto child : root.children()) {
    // Comments and processing instructions fall through to the next test and are dropped too.
    if (child.type() == pugi::node_pcdata) continue;  // white space between values
    if (child.type() != pugi::node_element) continue;
    if (std::string_view(child.name()) != "orvRegValue") {
      out.error = std::string("unexpected element ") + child.name() + " in the record";
      return out;
    }
    const std::string_view name = child.attribute("name").value();
    const auto type_attr = child.attribute("type");
    // A missing type counts as REG_SZ, so text values may omit it.
    const std::string_view type = type_attr ? type_attr.value() : "REG_SZ";
    const std::string_view value = child.attribute("value").value();
    // pugixml returns an empty string for an absent attribute, so the reads above need no guard;
    // the refusal happens here.
    if (!child.attribute("name") || !child.attribute("value")) {
      out.error = "every orvRegValue needs name and value";
      return out;
    }
    // Names compare by exact bytes: "OS" twice is refused, while "os" passes this test and is
    // later refused as an unknown name.
    if (!seen.insert(std::string(name)).second) {
      out.error = "value \"" + std::string(name) + "\" appears twice";
      return out;
    }
    if (value.size() > kMaxText) {
      out.error = "value \"" + std::string(name) + "\" is longer than 254 bytes";
      return out;
    }
    if (HasControlCharacter(value)) {
      out.error = "value \"" + std::string(name) + "\" holds a control character";
      return out;
    }
    if (!IsCleanUtf8(value)) {
      out.error = "value \"" + std::string(name) + "\" is not valid UTF-8";
      return out;
    }
    if (name == kModel) {
      std::int32_t number = 0;
      // from_chars takes an optional minus but no plus sign or space, and the whole value must be
      // consumed; "ten" fails, "007" parses as 7.
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
      if ((type != "REG_DWORD" && type != "REG_SZ") || value.empty() || ec != std::errc() ||
          ptr != value.data() + value.size()) {
        out.error = "\"Model\" must be a decimal type code";
        return out;
      }
      // Model is always stored as REG_DWORD in plain decimal, whichever of the two types was sent.
      AppendValue(&values, name, "REG_DWORD", std::to_string(number));
    } else if (IsTextValue(name)) {
      if (type != "REG_SZ") {
        out.error = "value \"" + std::string(name) + "\" must be REG_SZ";
        return out;
      }
      if (IsAddressValue(name)) {
        const auto address = CanonicalIpv4(value);
        if (!address) {
          out.error = "value \"" + std::string(name) + "\" must be a dotted IPv4 address";
          return out;
        }
        AppendValue(&values, name, "REG_SZ", *address);
      } else {
        AppendValue(&values, name, "REG_SZ", value);
      }
    } else {
      out.error = "value \"" + std::string(name) + "\" is not one a terminal reports";
      return out;
    }
  }
  // The caller's contact_time is added only when the terminal sent no ContactTime; it is escaped
  // but does not go through the value checks.
  if (seen.count(kContactTime) == 0) AppendValue(&values, kContactTime, "REG_SZ", contact_time);
  // The key goes in unescaped, in the form NormalizeTerminalKey returned.
  out.xml = "<orvRegKey name=\"" + out.terminal_key + "\" >" + values + "</orvRegKey>";
  return out;
}

// Attributes are read and written in the fixed order task, dir, term, ip, id, whatever their order
// in the input; other attributes and any child content are dropped.
LogEntry CheckLogEntry(std::string_view body) {
  LogEntry out;
  pugi::xml_document doc;
  if (!Load(&doc, body, &out.error)) return out;
  const auto root = doc.document_element();
  if (std::string_view(root.name()) != "orvLogWriteEntry") {
    out.error = "the entry must be one orvLogWriteEntry element";
    return out;
  }
  std::string xml = "<orvLogWriteEntry";
  for (const char* attr : {"task", "dir", "term", "ip", "id"}) {
    const auto a = root.attribute(attr);
    const std::string_view v = a.value();
    if (!a) {
      out.error = std::string("the entry needs the attribute ") + attr;
      return out;
    }
    if (v.size() > kMaxText || HasControlCharacter(v) || !IsCleanUtf8(v)) {
      out.error = std::string("attribute ") + attr +
                  " must be at most 254 bytes of valid UTF-8 without control characters";
      return out;
    }
    // id is the last attribute checked, so out.id is filled only after every other attribute has
    // passed and its own checks have too.
    if (std::string_view(attr) == "id") out.id = std::string(v);
    xml.append(" ").append(attr).append("=\"");
    AppendXmlEscaped(&xml, v);
    xml.append("\"");
  }
  xml.append(" />");
  out.xml = std::move(xml);
  return out;
}

}  // namespace orv::portal
