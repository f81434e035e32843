#pragma once

// The two grouped terminal views, read from the store on every call.

#include <string>

#include "orv/core/schema.h"

namespace orv::service::views {

// ORVGroupGetManagementGroups: one orvMgmtGroupName per distinct group name.
std::string ManagementGroupsXml();

// ORVGroupGetManagedModelsByGroup: orvMgmtGrp elements of the groups that
// have terminals, each with one orvMgmtMT per type code. Refreshes the
// caller's (per-instance) model table, and writes "Portal Group" =
// "UNASSIGNED" into every terminal whose effective group is invalid.
std::string ManagedModelsByGroupXml(core::schema::ModelTable* model_table);

}  // namespace orv::service::views
