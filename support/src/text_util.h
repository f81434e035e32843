/*
 * Brings three case-insensitive text helpers from the base library into this namespace and adds
 * whitespace trimming.
 */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "orv/base/text.h"

namespace orv::support {

using base::AsciiLower;
using base::EqualsIgnoreCase;
using base::FindIgnoreCase;

// Empty or all-blank input returns an empty string.
inline std::string Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace orv::support
