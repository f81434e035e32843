#pragma once

// Case folding of key and value names. Only ASCII letters fold (a-z to A-Z);
// every other byte, including UTF-8 sequences, compares as it is. Folding
// keeps the length, so limits hold for the folded form too.

#include <string>
#include <string_view>

namespace orv::store::internal {

inline char FoldChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = FoldChar(c);
  return out;
}

inline bool EqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

}  // namespace orv::store::internal
