// The central list of areas. service/CMakeLists.txt defines
// ORV_SERVICE_HAVE_<AREA> once an area's library exists.

#include "orv/service/areas.h"

#include "orv/service/surface.h"

namespace orv::service {

void RegisterAreas(MethodTable& table) {
  RegisterCoreArea(table);
#ifdef ORV_SERVICE_HAVE_VIEWS
  RegisterViewsArea(table);
#endif
#ifdef ORV_SERVICE_HAVE_GROUPS
  RegisterGroupsArea(table);
#endif
#ifdef ORV_SERVICE_HAVE_LOG
  RegisterLogArea(table);
#endif
#ifdef ORV_SERVICE_HAVE_SCM
  RegisterScmArea(table);
#endif
}

}  // namespace orv::service
