#pragma once

// A key's values in the compact registry XML layout (one line, no subkeys):
// the terminal records of the paged terminal view.

#include <cstdint>
#include <string>
#include <string_view>

#include "value_bag.h"

namespace orv::service::views {

// "REG_SZ" and so on; "UNKNOWN" for codes 9 and above.
std::string_view ExportTypeName(std::uint32_t type);
// The value text of the export table, not yet escaped.
std::string ExportValueText(std::uint32_t type, std::string_view data);

void AppendCompactRecord(std::string& out, std::string_view key_name, const ValueBag& values);

}  // namespace orv::service::views
