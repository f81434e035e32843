#pragma once

// The units that callers other than root may query, start and stop.
//
// Kept in the service's own user store (HKEY_CURRENT_USER of the service,
// which runs as root: root's own store, a file only root can read or
// write). Not in the machine store: group orv may write that file, and its
// members are the very callers this list holds back. Neither the registry
// XML methods (for unprivileged callers) nor the portal reach this root.
//
//   orvreg set 'HKCU\Software\Orv\Tidewater\Service Control' 'Allowed Units'
//              REG_MULTI_SZ kestrel-sync.service kestrel-backup   (one line, as root)
//
// Each string names a unit the way the methods take it ("foo" is
// "foo.service"). Missing or unreadable: no unit is allowed. Read at each
// call, so a change counts from the next call on.

#include <string>
#include <string_view>
#include <vector>

#include "orv/store/store.h"

namespace orv::service::scm {

inline constexpr store::Root kAllowListRoot = store::Root::kCurrentUser;
inline constexpr std::string_view kAllowListKey = "Software\\Orv\\Tidewater\\Service Control";
inline constexpr std::string_view kAllowListValue = "Allowed Units";

// The unit names on the list (REG_MULTI_SZ, or one REG_SZ).
std::vector<std::string> AllowedUnits();
// Whether the unit `service_name` names is on the list.
bool UnitAllowed(std::string_view service_name);

}  // namespace orv::service::scm
