#pragma once

namespace orv::service {

class MethodTable;

// Lets every area bind its methods, caches and instance state.
void RegisterAreas(MethodTable& table);

}  // namespace orv::service
