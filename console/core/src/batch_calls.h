#pragma once

// Many independent reads or writes of the portal in slices, so a long run
// can report how far it got while the remote still batches each slice.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "orv/console/portal_remote.h"
#include "orv/console/ui_seam.h"

namespace orv::console::detail {

inline constexpr std::size_t kBatchSlice = 2048;

// base + "\\" + name, built in one allocation.
inline std::string SubKey(std::string_view base, std::string_view name) {
  std::string key;
  key.reserve(base.size() + 1 + name.size());
  key.append(base).append(1, '\\').append(name);
  return key;
}

std::vector<PortalResult<std::string>> ReadValuesInSlices(PortalRemote& portal,
                                                          const std::vector<std::string>& keys,
                                                          std::string_view value_name,
                                                          Progress* progress,
                                                          std::string_view step);

std::vector<PortalResult<bool>> WriteValuesInSlices(PortalRemote& portal,
                                                    const std::vector<PortalRemote::Write>& writes,
                                                    Progress* progress, std::string_view step);

}  // namespace orv::console::detail
