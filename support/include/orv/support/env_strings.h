#pragma once

// %NAME% references to variables of the process environment.

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::support {

// Only the first entries of the environment are looked at when deciding
// whether a text refers to a variable.
inline constexpr std::size_t kEnvReferenceScanLimit = 100;

// True when the text holds two "%" at different places and one of the first
// kEnvReferenceScanLimit environment entries (stopping at the first empty
// one) has a name that occurs in the text as "%NAME%", ignoring case.
bool HasEnvReference(std::string_view text);

// Replaces every %NAME% naming a variable of the process environment with
// its value. A name matches exactly, else ignoring case (the first such
// variable). Unknown names, "%%" and a lone "%" stay as they are. The
// result is never cut: expansions past kExpandBufferChars - 1 characters are
// returned whole.
inline constexpr std::size_t kExpandBufferChars = 1024;
std::string ExpandEnvStrings(std::string_view text);

}  // namespace orv::support
