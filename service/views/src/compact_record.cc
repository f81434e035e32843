#include "compact_record.h"

#include <fmt/format.h>

#include "xml_text.h"

namespace orv::service::views {
namespace {
constexpr std::string_view kNotImplemented = "ORV NOT IMPLEMENTED";
}  // namespace

std::string_view ExportTypeName(std::uint32_t type) {
  switch (type) {
    case store::kNone:
      return "REG_NONE";
    case store::kString:
      return "REG_SZ";
    case store::kExpandString:
      return "REG_EXPAND_SZ";
    case store::kBinary:
      return "REG_BINARY";
    case store::kDword:
      return "REG_DWORD";
    case store::kDwordBigEndian:
      return "REG_DWORD_BIG_ENDIAN";
    case store::kLink:
      return "REG_LINK";
    case store::kMultiString:
      return "REG_MULTI_SZ";
    case store::kResourceList:
      return "REG_RESOURCE_LIST";
    default:
      return "UNKNOWN";
  }
}

std::string ExportValueText(std::uint32_t type, std::string_view data) {
  switch (type) {
    case store::kString:
    case store::kExpandString:
      return std::string(data.substr(0, data.find('\0')));
    case store::kDword:
      return fmt::format("{}", NumberOf(data));
    case store::kMultiString: {
      if (data.empty()) return {};
      std::string joined(data.substr(0, data.size() - 1));
      for (char& c : joined) {
        if (c == '\0') c = '|';
      }
      return joined;
    }
    case store::kBinary:
    case store::kDwordBigEndian:
    case store::kLink:
    case store::kResourceList:
      return std::string(kNotImplemented);
    default:
      return {};
  }
}

void AppendCompactRecord(std::string& out, std::string_view key_name, const ValueBag& values) {
  out += "<orvRegKey name=\"";
  AppendXmlAttr(out, key_name);
  out += "\" >";
  for (const StoredValue& v : values.values()) {
    out += "<orvRegValue name=\"";
    AppendXmlAttr(out, v.name);
    out += "\" type=\"";
    out += ExportTypeName(v.type);
    out += "\" value=\"";
    AppendXmlValueText(out, ExportValueText(v.type, v.data));
    out += "\" />";
  }
  out += "</orvRegKey>";
}

}  // namespace orv::service::views
