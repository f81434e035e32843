/*
 * Decides which terminal-facing routes a caller's scope allows. A scope is either everything or
 * one node tied to a terminal key. Node scopes may use the update routes freely, the check-in,
 * environment and log routes only for their own key, and group configuration only for the group
 * ConfigGroupOf resolves for their own terminal. That lookup reads the managed terminal's group
 * values and model type code from the store, then maps the code to a model key.
 */
#include "orv/portal/terminal_scope.h"

#include "orv/core/schema.h"
#include "orv/portal/dock_remote.h"
#include "orv/store/store.h"

namespace orv::portal {

namespace schema = core::schema;

namespace {

// Reads at most kTextCapacity and cuts at the first NUL; any read failure gives nullopt.
std::optional<std::string> ReadText(const store::Key& key, std::string_view name) {
  std::uint32_t type = 0;
  std::string data;
  if (key.ReadValue(name, schema::kTextCapacity, &type, &data) != store::Status::kOk) {
    return std::nullopt;
  }
  return data.substr(0, data.find('\0'));
}

// The model key of a type code, as the service picks it: the last key below
// "Managed Models" (in enumeration order) whose "Model" is the code, read as
// the first four bytes, little-endian, whatever the stored type.
std::optional<std::string> ModelKeyOf(std::int32_t type_code) {
  store::Key models;
  if (store::Open(store::Root::kLocalMachine, schema::kManagedModelsPath, store::Access::kRead,
                  &models) != store::Status::kOk) {
    return std::nullopt;
  }
  std::optional<std::string> found;
  // Like the service, a name too long for the capacity ends the listing.
  models.ForEachSubkey(
      store::Access::kRead,
      [&](const std::string& name, store::Key& model) {
        const auto code =
            schema::ReadNumber(model, schema::kModel, schema::kModelTableValueCapacity);
        // found is overwritten on every match, so the last matching key wins; nullopt when none
        // matches or the models key cannot be opened.
        if (code && *code == type_code) found = name;
      },
      schema::kNameCapacity, store::Oversize::kStop);
  return found;
}

}  // namespace

TerminalScope TerminalScope::Everything() {
  TerminalScope s;
  s.kind_ = Kind::kEverything;
  return s;
}

TerminalScope TerminalScope::Node(std::string terminal_key) {
  TerminalScope s;
  s.kind_ = Kind::kNode;
  s.key_ = std::move(terminal_key);
  return s;
}

bool Allows(const TerminalScope& scope, TerminalRoute route, const TerminalTarget& target) {
  if (scope.everything()) return true;
  // A node scope with an empty key allows nothing.
  if (!scope.node() || scope.terminal_key().empty()) return false;
  switch (route) {
    case TerminalRoute::kUpdate:
    case TerminalRoute::kUpdateTime:
      return true;
    case TerminalRoute::kCheckIn:
    case TerminalRoute::kEnvironment:
    case TerminalRoute::kLog: {
      // Only the target key is normalized; the scope key is compared as stored, so a node scope
      // built from an unnormalized key never matches.
      const auto key = NormalizeTerminalKey(target.terminal_key);
      return key && *key == scope.terminal_key();
    }
    case TerminalRoute::kGroupConfig:
      // Both model key and group must be equal; with no own group the request is refused.
      return target.own_group && target.own_group->model == target.group.model &&
             target.own_group->group == target.group.group;
  }
  // Reached only for a route value outside the listed cases.
  return false;
}

// Builds a target with only a terminal key, so kGroupConfig through this overload is always
// refused: own_group stays empty.
bool Allows(const TerminalScope& scope, TerminalRoute route, std::string_view terminal_key) {
  TerminalTarget target;
  target.terminal_key = std::string(terminal_key);
  return Allows(scope, route, target);
}

// Gives nullopt when any step fails: a malformed key, a terminal key that cannot be opened, no
// effective group, no readable Model, or no model key with that type code.
std::optional<GroupRef> ConfigGroupOf(std::string_view terminal_key) {
  const auto key = NormalizeTerminalKey(terminal_key);
  if (!key) return std::nullopt;
  store::Key terminal;
  if (store::Open(store::Root::kLocalMachine,
                  std::string(schema::kManagedTerminalsPath) + "\\" + *key, store::Access::kRead,
                  &terminal) != store::Status::kOk) {
    return std::nullopt;
  }
  const auto group = EffectiveGroupOf(
      GroupElementsOf(ReadText(terminal, schema::kPortalGroup),
                      ReadText(terminal, schema::kConfigurationGroup), ExistingGroupNames()));
  if (!group) return std::nullopt;
  const auto type_code = schema::ReadNumber(terminal, schema::kModel, schema::kTextCapacity);
  if (!type_code) return std::nullopt;
  auto model = ModelKeyOf(*type_code);
  if (!model) return std::nullopt;
  return GroupRef{std::move(*model), *group};
}

bool MayReadGroupConfig(const TerminalScope& scope, const GroupRef& requested) {
  TerminalTarget target;
  target.group = requested;
  // Only node scopes need their own group looked up; an everything scope is allowed without
  // reading the store.
  if (scope.node()) target.own_group = ConfigGroupOf(scope.terminal_key());
  return Allows(scope, TerminalRoute::kGroupConfig, target);
}

}  // namespace orv::portal
