/*
 * Builds the text of a portal error report and gives PortalRemote default batch calls that make
 * one single call per item, in input order, and keep each outcome in its slot.
 */
#include "orv/console/portal_remote.h"

namespace orv::console {

// Fields are joined by a semicolon and three blanks; the prefix is copied as given, so callers
// include their own trailing space.
std::string ErrorReport(std::string_view prefix, const PortalError& error) {
  std::string out(prefix);
  out += std::to_string(error.number);
  out += ";   Source: ";
  out += error.source;
  out += ";   Description: ";
  out += error.description;
  return out;
}

std::vector<PortalResult<std::string>> PortalRemote::ReadValues(
    std::int32_t root, const std::vector<std::string>& keys, std::string_view value_name) {
  std::vector<PortalResult<std::string>> out;
  out.reserve(keys.size());
  // A failed key keeps its error in its slot, and the keys after it are still read.
  for (const auto& key : keys) out.push_back(ReadValue(root, key, value_name));
  return out;
}

std::vector<PortalResult<bool>> PortalRemote::writeValues(std::int32_t root,
                                                          const std::vector<Write>& writes) {
  std::vector<PortalResult<bool>> out;
  out.reserve(writes.size());
  for (const auto& w : writes) out.push_back(writeValue(root, w.key, w.value_name, w.data));
  return out;
}

}  // namespace orv::console
