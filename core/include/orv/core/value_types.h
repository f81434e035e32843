#pragma once

// Value types of the managed store by name and number, and the text forms of
// a value. Each reader of values shows them in its own established form (the
// registry XML dialect, the portal's ReadValue, orvreg's query), so the text
// form is a parameter; the pieces they share are written once here.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orv::core {

// ------------------------------------------------------------- names ----

// The names of type codes 0..10 (store::kNone ... REG_RESOURCE_REQUIREMENTS_LIST).
inline constexpr std::array<std::string_view, 11> kValueTypeNames = {
    "REG_NONE",
    "REG_SZ",
    "REG_EXPAND_SZ",
    "REG_BINARY",
    "REG_DWORD",
    "REG_DWORD_BIG_ENDIAN",
    "REG_LINK",
    "REG_MULTI_SZ",
    "REG_RESOURCE_LIST",
    "REG_FULL_RESOURCE_DESCRIPTOR",
    "REG_RESOURCE_REQUIREMENTS_LIST",
};
inline constexpr std::string_view kUnknownTypeName = "UNKNOWN";

enum class TypeNaming {
  kAll,          // codes 0..10 by name, "UNKNOWN" above
  kRegistryXml,  // the dialect's export: codes 0..8 by name, "UNKNOWN" from 9 on
};
std::string_view ValueTypeName(std::uint32_t type, TypeNaming naming = TypeNaming::kAll);
// The code of an exact (case-sensitive) name of codes 0..10; nullopt when unknown.
std::optional<std::uint32_t> ValueTypeCode(std::string_view name);

// ----------------------------------------------------------- numbers ----

// The first four bytes as a little-endian number; shorter data is padded
// with zero bytes.
std::uint32_t DwordOf(std::string_view data);
// A number as REG_DWORD data: four bytes, little-endian.
std::string DwordData(std::uint32_t value);

// --------------------------------------------------- value -> text ----

enum class ValueTextForm {
  // The `value` attribute of the registry XML dialect (before escaping):
  // strings up to their first NUL, REG_DWORD as a signed decimal,
  // REG_MULTI_SZ with its last byte dropped and every NUL shown as "|",
  // REG_BINARY, REG_DWORD_BIG_ENDIAN, REG_LINK and REG_RESOURCE_LIST as
  // "ORV NOT IMPLEMENTED", anything else empty.
  kRegistryXml,
  // The portal's ReadValue: as kRegistryXml, but REG_LINK is a string,
  // REG_DWORD_BIG_ENDIAN a signed decimal read big-endian, REG_BINARY lower-case
  // hex, and every other type empty.
  kPortal,
  // orvreg query: strings (REG_LINK too) up to their first NUL; four-byte
  // REG_DWORD and REG_DWORD_BIG_ENDIAN as "0x%08x (%u)"; REG_MULTI_SZ as its
  // strings up to the first empty one, joined by the two characters "\0";
  // everything else (a number of another length too) as lower-case hex.
  kCommandLine,
};
std::string ValueText(std::uint32_t type, std::string_view data, ValueTextForm form);

// --------------------------------------------------- text -> value ----

// The dialect's import of a `value` attribute: REG_SZ takes the text as it
// is (no terminator added), REG_DWORD its C atol reading (leading white
// space, sign, digits; saturating; the low 32 bits kept, so "4294967295"
// reads as -1), every other type empty data.
std::string RegistryXmlValueData(std::uint32_t type, std::string_view text);

// orvreg set: strings get their terminating NUL (a NUL inside is refused);
// REG_DWORD and REG_DWORD_BIG_ENDIAN take one decimal, 0x-hex or octal
// number from -2147483648 to 0xFFFFFFFF; REG_MULTI_SZ takes one string per
// text; every other type takes hex digits (spaces, ',' and ':' ignored).
// False with *error set when the text does not fit the type.
bool ParseCommandLineValue(std::uint32_t type, std::span<const std::string_view> text,
                           std::string* data, std::string* error);

}  // namespace orv::core
