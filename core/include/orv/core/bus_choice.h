#pragma once

// Which bus tidewater serves on and which bus its systemd client uses: one
// choice for both, so a process put on the session bus (tests, demo) can
// never reach the machine's own service manager. The portal calls the
// service on the bus this names.

#include <cstdlib>
#include <string_view>

namespace orv::core {

enum class Bus { kSystem, kSession };

// TIDEWATER_BUS=session: the session bus (and the manager on it); anything
// else, or unset: the system bus.
inline Bus ChosenBus() {
  const char* bus = std::getenv("TIDEWATER_BUS");
  return bus != nullptr && std::string_view(bus) == "session" ? Bus::kSession : Bus::kSystem;
}

}  // namespace orv::core
