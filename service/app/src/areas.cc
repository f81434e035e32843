// The central list of areas.

#include "orv/service/areas.h"

#include "orv/service/surface.h"

namespace orv::service {

void RegisterAreas(MethodTable& table) {
  RegisterCoreArea(table);
  RegisterViewsArea(table);
  RegisterGroupsArea(table);
  RegisterLogArea(table);
  RegisterScmArea(table);
}

}  // namespace orv::service
