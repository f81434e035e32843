#pragma once

// What a caller of the terminal routes may touch. An enrolled terminal (a
// node-key login) acts only for itself: its own record (check-in), its own
// environment, log entries with its own id, and the configuration file of
// its own effective group. Administrators, shared terminal accounts (where
// allowed) and open routes reach everything. The decision is pure; only
// ConfigGroupOf reads the store.

#include <optional>
#include <string>
#include <string_view>

#include "orv/portal/names.h"

namespace orv::portal {

enum class TerminalRoute {
  kCheckIn,      // POST /terminal/checkin: the record's terminal key
  kUpdate,       // GET /terminal/update
  kUpdateTime,   // GET /terminal/update-time
  kEnvironment,  // GET /terminal/environment?id=
  kLog,          // POST /terminal/log: the entry's id
  kGroupConfig,  // GET /Groups/<model>/<group>/Config.dat
};

class TerminalScope {
 public:
  // No reach at all (a default scope refuses every request).
  TerminalScope() = default;
  static TerminalScope Everything();
  // An enrolled terminal; `terminal_key` as NormalizeTerminalKey gives it.
  static TerminalScope Node(std::string terminal_key);

  [[nodiscard]] bool everything() const { return kind_ == Kind::kEverything; }
  [[nodiscard]] bool node() const { return kind_ == Kind::kNode; }
  [[nodiscard]] const std::string& terminal_key() const { return key_; }

 private:
  enum class Kind { kNothing, kEverything, kNode };
  Kind kind_ = Kind::kNothing;
  std::string key_;
};

// What a request names.
struct TerminalTarget {
  // kCheckIn, kEnvironment, kLog: the terminal key as sent (any case).
  std::string terminal_key;
  // kGroupConfig: the file asked for, and the caller's own configuration
  // group (ConfigGroupOf; nullopt when it has none).
  GroupRef group;
  std::optional<GroupRef> own_group;
};

bool Allows(const TerminalScope& scope, TerminalRoute route, const TerminalTarget& target);
// The same for the routes that name only a terminal key (all but kGroupConfig).
bool Allows(const TerminalScope& scope, TerminalRoute route, std::string_view terminal_key);

// The group folder a terminal's configuration comes from: its effective
// group (as GetTerminalData's elements 1 and 10 give it) below the model
// key whose "Model" under "Managed Models" is the terminal's "Model".
// nullopt when the terminal is unknown, unassigned or of no known model.
std::optional<GroupRef> ConfigGroupOf(std::string_view terminal_key);

// Allows() for a Config.dat request, with the caller's own group read from
// the store only when the scope needs it.
bool MayReadGroupConfig(const TerminalScope& scope, const GroupRef& requested);

}  // namespace orv::portal
