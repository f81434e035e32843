#include "orv/console/tables.h"

namespace orv::console {

void ClearPortalData(PortalData* data) {
  data->Models.assign(1, {});
  data->Terminals.assign(1, {});
  data->Groups.assign(1, {});
  data->SoftwareModules.assign(1, {});
  data->ConfiguredGroups.assign(1, {});
  // Nothing is half-loaded any more; BackupEntries keeps its rows and its
  // state only matters for the list, never for a save.
  data->incomplete.clear();
}

}  // namespace orv::console
