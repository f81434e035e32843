#pragma once

// A key's values in the compact registry XML layout (one line, no subkeys):
// the terminal records of the paged terminal view.

#include <cstdint>
#include <string>
#include <string_view>

#include "value_bag.h"

namespace orv::service::views {

void AppendCompactRecord(std::string& out, std::string_view key_name, const ValueBag& values);

}  // namespace orv::service::views
