/*
 * Converts registry value data between stored bytes and text for three readers: the registry XML
 * export and import, the portal's ReadValue and a command line. ValueText dispatches by form to
 * DecimalText or CommandLineText, which read DWORDs through DwordOf. The parsers write DWORDs back
 * with DwordData in the same little-endian layout. Type codes map to names by their position in
 * kValueTypeNames.
 */
#include "orv/core/value_types.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "orv/store/store.h"

namespace orv::core {
namespace {

constexpr std::string_view kNotImplemented = "ORV NOT IMPLEMENTED";

// Text before the first NUL; with no NUL, find gives npos and the whole data is kept.
std::string UpToNul(std::string_view data) { return std::string(data.substr(0, data.find('\0'))); }

std::string Hex(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (const char c : data) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reverses the four bytes, turning a big-endian DWORD read by DwordOf into its value: 0x01000000
// becomes 1.
std::uint32_t SwapBytes(std::uint32_t u) {
  return ((u & 0xFFU) << 24) | ((u & 0xFF00U) << 8) | ((u >> 8) & 0xFF00U) | (u >> 24);
}

std::string SignedDecimal(std::uint32_t u) { return std::to_string(static_cast<std::int32_t>(u)); }

// The last byte (the list's terminator) dropped, every NUL shown as "|".
std::string MultiStringBars(std::string_view data) {
  // Empty data has no terminator to drop; without this check size() - 1 would wrap around.
  if (data.empty()) return {};
  std::string text(data.substr(0, data.size() - 1));
  for (char& c : text) {
    if (c == '\0') c = '|';
  }
  return text;
}

// The strings up to the first empty one, joined by the two characters "\0".
std::string MultiStringJoined(std::string_view data) {
  std::string out;
  bool first = true;
  // Stops at an empty string (a NUL at the front), so data a, NUL, b, NUL, NUL yields a and b,
  // joined as a\0b.
  while (!data.empty() && data.front() != '\0') {
    const std::size_t end = data.find('\0');
    if (!first) out += "\\0";
    first = false;
    out += data.substr(0, end);
    // Data without a final NUL: substr already took the rest, and remove_prefix(npos + 1) must not
    // run.
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  return out;
}

// The registry XML export and the portal's ReadValue: the portal shows the
// types the dialect leaves out.
std::string DecimalText(std::uint32_t type, std::string_view data, bool portal) {
  // Strings read the same in both readers. Link, big-endian DWORD, binary and resource-list text
  // is given only to the portal, and the export gets the marker instead. Any other type gives
  // empty text.
  switch (type) {
    case store::kString:
    case store::kExpandString:
      return UpToNul(data);
    case store::kLink:
      return portal ? UpToNul(data) : std::string(kNotImplemented);
    case store::kDword:
      // DwordOf pads short data with zeros, so empty data shows as "0".
      return SignedDecimal(DwordOf(data));
    case store::kDwordBigEndian:
      return portal ? SignedDecimal(SwapBytes(DwordOf(data))) : std::string(kNotImplemented);
    case store::kMultiString:
      return MultiStringBars(data);
    case store::kBinary:
      return portal ? Hex(data) : std::string(kNotImplemented);
    case store::kResourceList:
      return portal ? std::string() : std::string(kNotImplemented);
    default:
      return {};
  }
}

std::string CommandLineText(std::uint32_t type, std::string_view data) {
  switch (type) {
    case store::kString:
    case store::kExpandString:
    case store::kLink:
      return UpToNul(data);
    case store::kDword:
    case store::kDwordBigEndian: {
      // Data of any other length is shown as hex rather than padded, so the single byte 2a shows
      // as "2a".
      if (data.size() != 4) return Hex(data);
      std::uint32_t v = DwordOf(data);
      if (type == store::kDwordBigEndian) v = SwapBytes(v);
      char text[32];
      std::snprintf(text, sizeof text, "0x%08x (%u)", v, v);
      return text;
    }
    case store::kMultiString:
      return MultiStringJoined(data);
    default:
      return Hex(data);
  }
}

// C atol: white space, a sign, digits; saturates on overflow, keeps the low
// 32 bits.
std::uint32_t Atol(std::string_view text) {
  // Leading white space is a space or any character from tab through carriage return.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Once value reaches LLONG_MAX / 10, further digits are ignored, so the product never
    // overflows long long. A long run of nines stops growing at 999999999999999999.
    if (value < LLONG_MAX / 10) value = value * 10 + (text[i] - '0');  // saturates like strtol
  }
  if (negative) value = -value;
  // Negative values wrap through the unsigned cast, so "-1" becomes 0xFFFFFFFF, and only the low
  // 32 bits of large values survive.
  return static_cast<std::uint32_t>(static_cast<unsigned long long>(value));
}

}  // namespace

std::string_view ValueTypeName(std::uint32_t type, TypeNaming naming) {
  // Registry XML naming stops at code 8, while the other naming covers the whole table. Codes past
  // the limit, 0xFFFFFFFF included, give kUnknownTypeName.
  const std::uint32_t last = naming == TypeNaming::kRegistryXml ? 8 : kValueTypeNames.size() - 1;
  return type <= last ? kValueTypeNames[type] : kUnknownTypeName;
}

std::optional<std::uint32_t> ValueTypeCode(std::string_view name) {
  for (std::size_t i = 0; i < kValueTypeNames.size(); ++i) {
    if (kValueTypeNames[i] == name) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

std::uint32_t DwordOf(std::string_view data) {
  std::uint32_t u = 0;
  // Little-endian over at most the first four bytes; missing bytes count as zero and extra bytes
  // are ignored.
  for (std::size_t i = 0; i < 4 && i < data.size(); ++i) {
    u |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  }
  return u;
}

std::string DwordData(std::uint32_t value) {
  std::string data(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xFFU);
  return data;
}

std::string ValueText(std::uint32_t type, std::string_view data, ValueTextForm form) {
  switch (form) {
    case ValueTextForm::kRegistryXml:
      return DecimalText(type, data, false);
    case ValueTextForm::kPortal:
      return DecimalText(type, data, true);
    case ValueTextForm::kCommandLine:
      return CommandLineText(type, data);
  }
  return {};
}

std::string RegistryXmlValueData(std::uint32_t type, std::string_view text) {
  // String text is kept as is, without a NUL terminator. DWORD text goes through Atol, so junk
  // becomes 0. Every other type gives empty data.
  if (type == store::kString) return std::string(text);
  if (type == store::kDword) return DwordData(Atol(text));
  return {};
}

bool ParseCommandLineValue(std::uint32_t type, std::span<const std::string_view> text,
                           std::string* data, std::string* error) {
  // Cleared first. On failure it may still hold bytes appended before the error, and error is
  // written only on failure.
  data->clear();
  switch (type) {
    case store::kString:
    case store::kExpandString:
    case store::kLink:
      if (text.size() != 1) {
        *error = "expected one text";
        return false;
      }
      if (text[0].find('\0') != std::string_view::npos) {
        *error = "text contains NUL";
        return false;
      }
      *data = std::string(text[0]);
      // Stored strings end with a NUL, so "" becomes one zero byte.
      data->push_back('\0');
      return true;
    case store::kDword:
    case store::kDwordBigEndian: {
      if (text.size() != 1 || text[0].empty()) {
        *error = "expected one number";
        return false;
      }
      const std::string s(text[0]);
      char* end = nullptr;
      errno = 0;
      // Base 0 takes decimal, 0x hex and leading-0 octal. The end pointer must reach the string's
      // end, so "12abc" fails. The range admits -2147483648 through 4294967295.
      const long long v = std::strtoll(s.c_str(), &end, 0);
      if (errno != 0 || *end != '\0' || v < -2147483648LL || v > 0xFFFFFFFFLL) {
        *error = "\"" + s + "\" is not a 32-bit number";
        return false;
      }
      const auto u = static_cast<std::uint32_t>(v);
      *data = DwordData(type == store::kDword ? u : SwapBytes(u));
      return true;
    }
    case store::kMultiString:
      for (std::string_view s : text) {
        if (s.find('\0') != std::string_view::npos) {
          *error = "text contains NUL";
          return false;
        }
        *data += s;
        data->push_back('\0');
      }
      data->push_back('\0');
      return true;
    default: {
      if (text.size() != 1) {
        *error = "expected one hex string";
        return false;
      }
      int high = -1;
      for (char c : text[0]) {
        // Blanks, commas and colons are skipped, so "de ad:BE,ef" gives four bytes, and REG_NONE
        // takes this path too.
        if (c == ' ' || c == ',' || c == ':') continue;
        const int d = HexDigit(c);
        if (d < 0) {
          *error = std::string("'") + c + "' is not a hex digit";
          return false;
        }
        // high holds a pending first digit, or -1 when there is none; the second digit completes
        // the byte.
        if (high < 0) {
          high = d;
        } else {
          data->push_back(static_cast<char>(high * 16 + d));
          high = -1;
        }
      }
      if (high >= 0) {
        *error = "odd number of hex digits";
        return false;
      }
      return true;
    }
  }
}

}  // namespace orv::core
