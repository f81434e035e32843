#pragma once

// Checks on the names that callers hand to the portal: store key paths of the
// registry-style operations, "<model key>\<group name>" pairs and backup
// names. Everything here is pure, so it runs before any store or file call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv/base/text.h"
#include "orv/core/schema.h"
#include "orv/store/store.h"

namespace orv::portal {

inline constexpr std::string_view kManagementKeyPath = core::schema::kManagementKey;
// The only root the remote interface takes: HKEY_LOCAL_MACHINE.
inline constexpr std::uint32_t kLocalMachineRoot =
    static_cast<std::uint32_t>(store::Root::kLocalMachine);

enum class KeyScope {
  kManagementKeyOrBelow,  // reads and writes: the management key itself is fine
  kStrictlyBelow,         // removal: never the management key itself
};

struct KeyPathCheck {
  // The path as the store takes it, one trailing "\" dropped; empty on error.
  std::string path;
  // Why the path was refused; empty when accepted.
  std::string error;
  [[nodiscard]] bool ok() const { return error.empty(); }
};

// A store path below HKEY_LOCAL_MACHINE that must lie in the management key.
// Components are compared with the management key ignoring ASCII case; no
// component may be empty, "." or "..", or hold a NUL. One trailing "\" is
// accepted, since the console names some keys that way.
KeyPathCheck CheckManagementKeyPath(std::string_view key, KeyScope scope);

// A file-system name component that stays in its folder: not empty, not "."
// or "..", no "/" or "\", no NUL, at most 255 bytes.
bool IsSafeName(std::string_view name);

struct GroupRef {
  std::string model;
  std::string group;
};
// "<model key>\<group name>": exactly one backslash and two safe names.
std::optional<GroupRef> ParseGroupRef(std::string_view text);

// A backup name: a safe name that is also a valid store key name.
bool IsSafeBackupName(std::string_view name);

// A terminal key as the store keeps it: 12 hexadecimal digits, upper case.
// Lower-case digits are accepted and raised; anything else is refused.
std::optional<std::string> NormalizeTerminalKey(std::string_view text);

// Splits on "\" (no filtering).
std::vector<std::string_view> SplitKeyPath(std::string_view path);

using base::EqualsIgnoreCase;

}  // namespace orv::portal
