#pragma once

namespace orv::service {

class MethodTable;

// Lets every area that is built into the program bind its methods, caches
// and instance state.
void RegisterAreas(MethodTable& table);

}  // namespace orv::service
