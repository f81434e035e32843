/*
 * Reads the list from the store at each call and turns each listed name into a full unit name, so
 * UnitAllowed compares like with like. Any failure to open or read the value, or a type other than
 * REG_MULTI_SZ or REG_SZ, yields an empty list, which allows nothing.
 */
#include "orv/service/scm/allow_list.h"

#include <algorithm>

#include "orv/service/scm/status_text.h"

namespace orv::service::scm {
namespace {

// Far more than any list of unit names; a longer value allows nothing.
constexpr std::size_t kAllowListCapacity = 64 * 1024;

}  // namespace

std::vector<std::string> AllowedUnits() {
  std::vector<std::string> units;
  store::Key key;
  if (store::Open(kAllowListRoot, kAllowListKey, store::Access::kRead, &key) !=
      store::Status::kOk) {
    return units;
  }
  std::uint32_t type = 0;
  std::string data;
  if (key.ReadValue(kAllowListValue, kAllowListCapacity, &type, &data) != store::Status::kOk ||
      (type != store::kMultiString && type != store::kString)) {
    return units;
  }
  // Splits on NUL: REG_MULTI_SZ data "a\0b\0\0" yields "a.service" and "b.service", empty pieces
  // such as the final terminator are skipped, and a REG_SZ with no NUL is one name.
  std::string_view rest = data;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view name = rest.substr(0, end);
    if (!name.empty()) units.push_back(UnitName(name));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return units;
}

bool UnitAllowed(std::string_view service_name) {
  if (service_name.empty()) return false;
  const std::string unit = UnitName(service_name);
  const auto units = AllowedUnits();
  return std::find(units.begin(), units.end(), unit) != units.end();
}

}  // namespace orv::service::scm
