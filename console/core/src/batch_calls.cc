/*
 * Runs many reads or writes of the portal as consecutive slices of kBatchSlice items, one remote
 * call per slice. Each result vector is padded or cut to the slice's length, so result i always
 * answers input i, even when the remote answers short. After each slice, progress reports how many
 * items are done and the total. For example, 5000 keys take three calls, reporting 2048, 4096 and
 * 5000. Empty input makes no call and no report.
 */
#include "batch_calls.h"

#include <algorithm>
#include <iterator>

namespace orv::console::detail {

std::vector<PortalResult<std::string>> ReadValuesInSlices(PortalRemote& portal,
                                                          const std::vector<std::string>& keys,
                                                          std::string_view value_name,
                                                          Progress* progress,
                                                          std::string_view step) {
  std::vector<PortalResult<std::string>> out;
  out.reserve(keys.size());
  for (std::size_t begin = 0; begin < keys.size(); begin += kBatchSlice) {
    const std::size_t end = std::min(keys.size(), begin + kBatchSlice);
    const std::vector<std::string> slice(keys.begin() + static_cast<std::ptrdiff_t>(begin),
                                         keys.begin() + static_cast<std::ptrdiff_t>(end));
    // One remote call for the whole slice; the reads in a slice are independent of each other.
    auto got = portal.ReadValues(kRoot, slice, value_name);
    // A remote that answers short counts the missing answers as failed.
    got.resize(slice.size(), PortalResult<std::string>::Fail(
                                 {0, "Ridgeview", "The portal gave too few answers."}));
    std::move(got.begin(), got.end(), std::back_inserter(out));
    // end is the count done so far, not the slice size.
    if (progress != nullptr) progress->Report(step, end, keys.size());
  }
  return out;
}

std::vector<PortalResult<bool>> WriteValuesInSlices(PortalRemote& portal,
                                                    const std::vector<PortalRemote::Write>& writes,
                                                    Progress* progress, std::string_view step) {
  std::vector<PortalResult<bool>> out;
  out.reserve(writes.size());
  for (std::size_t begin = 0; begin < writes.size(); begin += kBatchSlice) {
    const std::size_t end = std::min(writes.size(), begin + kBatchSlice);
    const std::vector<PortalRemote::Write> slice(
        writes.begin() + static_cast<std::ptrdiff_t>(begin),
        writes.begin() + static_cast<std::ptrdiff_t>(end));
    // Same slicing as the reads; a failed write fails only its own entry.
    auto got = portal.writeValues(kRoot, slice);
    got.resize(slice.size(),
               PortalResult<bool>::Fail({0, "Ridgeview", "The portal gave too few answers."}));
    std::move(got.begin(), got.end(), std::back_inserter(out));
    if (progress != nullptr) progress->Report(step, end, writes.size());
  }
  return out;
}

}  // namespace orv::console::detail
