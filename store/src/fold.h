#pragma once

// Case folding of key and value names. Only ASCII letters fold (a-z to A-Z);
// every other byte, including UTF-8 sequences, compares as it is. Folding
// keeps the length, so limits hold for the folded form too.

#include <string>
#include <string_view>

#include "orv/base/text.h"

namespace orv::store::internal {

inline std::string Fold(std::string_view s) { return base::AsciiUppered(s); }

inline bool EqualsFolded(std::string_view a, std::string_view b) {
  return base::EqualsIgnoreCase(a, b);
}

}  // namespace orv::store::internal
