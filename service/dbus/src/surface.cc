/*
 * Binds the interface descriptions from AllInterfaces to handler functions and property accessors,
 * and runs incoming calls through those bindings. Registration checks every method or property
 * name against its description and throws std::logic_error on an unknown name. It also throws on a
 * second method, state factory or scope check, while a property may be rebound. Invoke checks the
 * argument count and types against in_signature and, for unprivileged callers, applies
 * RefuseUnprivileged. It then runs the binding, turns exceptions into replies and checks the
 * result kind against out_signature. All per-interface tables are arrays indexed by the Interface
 * enum value.
 */
#include <algorithm>

#include "orv/base/text.h"

#include "orv/service/caller_access.h"
#include "orv/service/diag.h"
#include "orv/service/surface.h"

namespace orv::service {
namespace {

// SpecOf and every per-interface member use the enum value as an array position. The enum order
// must therefore match the order of AllInterfaces().
std::size_t Index(Interface iface) { return static_cast<std::size_t>(iface); }

using base::EqualsIgnoreCase;

}  // namespace

const InterfaceSpec& SpecOf(Interface iface) { return AllInterfaces()[Index(iface)]; }

// A linear, case-sensitive search by exact name. It returns a pointer into the static description,
// or null if the interface has no such method.
const MethodSpec* FindMethod(Interface iface, std::string_view method) {
  for (const auto& m : SpecOf(iface).methods) {
    if (m.name == method) return &m;
  }
  return nullptr;
}

std::string ClassObjectPath(Interface iface) {
  return std::string(kRootPath) + "/" + std::string(SpecOf(iface).class_name);
}

// ProgIDs, both versioned and version-independent, must match exactly, while the class ID is
// compared ignoring case. The first interface in AllInterfaces order that matches wins.
std::optional<Interface> InterfaceFromProgId(std::string_view prog_id) {
  for (const auto& spec : AllInterfaces()) {
    if (prog_id == spec.progid || prog_id == spec.progid_independent ||
        EqualsIgnoreCase(prog_id, spec.clsid)) {
      return spec.id;
    }
  }
  return std::nullopt;
}

// A reply that is not kOk passes whatever it carries. For kOk, an empty signature needs no value,
// "s" needs a string, and any other signature needs an int32. For example, an "s" method returning
// Reply::Int(3) fails this check.
bool ReplyMatches(const MethodSpec& spec, const Reply& reply) {
  if (reply.status != ReplyStatus::kOk) return true;
  if (spec.out_signature.empty()) return std::holds_alternative<std::monostate>(reply.out);
  if (spec.out_signature == "s") return std::holds_alternative<std::string>(reply.out);
  return std::holds_alternative<std::int32_t>(reply.out);
}

void MethodTable::Implement(Interface iface, std::string_view method, MethodFn fn,
                            Dispatch dispatch) {
  // The name is checked against the description before the duplicate check, so an unknown method
  // always throws "has no method" even if it was never bound.
  if (FindMethod(iface, method) == nullptr) {
    throw std::logic_error(std::string(SpecOf(iface).interface_name) + " has no method " +
                           std::string(method));
  }
  auto& methods = methods_[Index(iface)];
  if (methods.find(method) != methods.end()) {
    throw std::logic_error(std::string(method) + " implemented twice");
  }
  methods.emplace(std::string(method), Binding{std::move(fn), dispatch});
}

void MethodTable::SetInstanceStateFactory(Interface iface,
                                          std::function<std::shared_ptr<void>()> factory) {
  if (state_factories_[Index(iface)]) {
    throw std::logic_error(std::string(SpecOf(iface).class_name) + " state registered twice");
  }
  state_factories_[Index(iface)] = std::move(factory);
}

void MethodTable::ImplementProperty(Interface iface, std::string_view property, PropertyGetter get,
                                    PropertySetter set) {
  const auto& props = SpecOf(iface).properties;
  if (std::none_of(props.begin(), props.end(),
                   [&](const PropertySpec& p) { return p.name == property; })) {
    throw std::logic_error(std::string(SpecOf(iface).interface_name) + " has no property " +
                           std::string(property));
  }
  // Unlike Implement, binding the same property a second time silently replaces the first
  // accessors.
  properties_[Index(iface)].insert_or_assign(std::string(property),
                                             PropertyBinding{std::move(get), std::move(set)});
}

std::shared_ptr<Instance> MethodTable::NewInstance(Interface iface) const {
  const auto& factory = state_factories_[Index(iface)];
  // With no factory registered, the instance is built with null state.
  return std::make_shared<Instance>(iface, factory ? factory() : nullptr);
}

const MethodTable::Binding* MethodTable::Find(Interface iface, std::string_view method) const {
  const auto& methods = methods_[Index(iface)];
  const auto it = methods.find(method);
  return it == methods.end() ? nullptr : &it->second;
}

const MethodTable::PropertyBinding* MethodTable::FindProperty(Interface iface,
                                                              std::string_view property) const {
  const auto& props = properties_[Index(iface)];
  const auto it = props.find(property);
  return it == props.end() ? nullptr : &it->second;
}

// Lists "Interface.Method" for every described method without a binding, in AllInterfaces order.
std::vector<std::string> MethodTable::Unimplemented() const {
  std::vector<std::string> names;
  for (const auto& spec : AllInterfaces()) {
    for (const auto& m : spec.methods) {
      if (Find(spec.id, m.name) == nullptr) {
        names.push_back(std::string(spec.interface_name) + "." + std::string(m.name));
      }
    }
  }
  return names;
}

void MethodTable::SetScopeCheck(Scope scope, ScopeCheck check) {
  // emplace reports false when the scope already has a check, so each scope can be bound at most
  // once.
  if (!scope_checks_.emplace(scope, std::move(check)).second) {
    throw std::logic_error("scope check bound twice");
  }
}

// Returns nullopt when the call may proceed. A method missing from the open list is always refused
// with kAccessDenied. kAnyArguments passes without a check. Any other scope passes only if a check
// is bound for it and that check returns true, so a scope with no bound check refuses every call.
std::optional<Reply> MethodTable::RefuseUnprivileged(Interface iface, const MethodSpec& spec,
                                                     const Call& call) const {
  const OpenMethod* open = FindOpenMethod(iface, spec.name);
  const char* reason = "the method is not open to unprivileged callers";
  RefusalForm form = RefusalForm::kAccessDenied;
  if (open != nullptr) {
    if (open->scope == Scope::kAnyArguments) return std::nullopt;
    const auto check = scope_checks_.find(open->scope);
    if (check != scope_checks_.end() && check->second(call)) return std::nullopt;
    reason = open->scope == Scope::kListedUnit
                 ? "the unit is not on the allow-list"
                 : "the key is outside HKEY_LOCAL_MACHINE\\Software\\Orv";
    form = open->refusal;
  }
  // Names only: the arguments may carry anything.
  NoticeLine("Refused %s.%s to uid %u: %s", SpecOf(iface).interface_name.data(), spec.name.data(),
             call.caller.uid, reason);
  // The refusal takes the form the open entry names, so it can look like an ordinary result: an
  // empty text, or kAccessDeniedStatus as an integer. The return after the switch covers values
  // outside the listed enumerators.
  switch (form) {
    case RefusalForm::kAccessDenied:
      return Reply::AccessDenied(reason);
    case RefusalForm::kFail:
      return Reply::Fail(std::string("access denied: ") + reason);
    case RefusalForm::kEmptyText:
      return Reply::Text({});
    case RefusalForm::kDeniedStatus:
      return Reply::Int(kAccessDeniedStatus);
  }
  return Reply::AccessDenied(reason);
}

Reply MethodTable::Invoke(Interface iface, std::string_view method, Instance& instance,
                          std::vector<Value> args, std::string_view sender, Caller caller) const {
  const MethodSpec* spec = FindMethod(iface, method);
  if (spec == nullptr) return Reply::Fail("no such method");
  // in_signature holds one character per argument. Only 's' marks text, and every other character
  // requires a non-text value. For example, ORVGetStatus given {7} fails here because its
  // signature character is 's'.
  if (args.size() != spec->in_signature.size()) return Reply::Fail("wrong number of arguments");
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool is_text = std::holds_alternative<std::string>(args[i]);
    if (is_text != (spec->in_signature[i] == 's')) return Reply::Fail("wrong argument type");
  }
  // Call is built only after validation, so handlers may read Text(i) at every 's' position
  // without checking the type.
  const Call call{service_, instance, sender, args, caller};
  Reply reply;
  try {
    // The refusal check runs inside the try, so an exception thrown by a scope check, such as one
    // reading instance state, becomes a reply like any handler exception.
    if (!caller.privileged) {
      if (auto refusal = RefuseUnprivileged(iface, *spec, call)) return *std::move(refusal);
    }
    const Binding* binding = Find(iface, method);
    // This comes after the refusal check, so an unprivileged caller of an unbound method gets the
    // refusal, not "not implemented".
    if (binding == nullptr) return Reply::Fail("not implemented");
    reply = binding->fn(call);
  } catch (const std::bad_alloc&) {
    return Reply::OutOfMemory();
  } catch (const std::exception& e) {
    LogLine("%s failed: %s", spec->name.data(), e.what());
    return Reply::Fail(e.what());
  }
  if (!ReplyMatches(*spec, reply)) {
    LogLine("%s returned a result of the wrong kind", spec->name.data());
    return Reply::Fail("internal error: wrong result kind");
  }
  return reply;
}

}  // namespace orv::service
