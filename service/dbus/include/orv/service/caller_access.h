#pragma once

// What callers other than root and the service's own user may call.
//
// On the system bus such callers are members of group orv, which the bus
// policy lets in for the portal. They get the methods the portal calls, the
// service control on the units root lists, and the registry XML below
// HKEY_LOCAL_MACHINE\Software\Orv; nothing else (not the properties, not
// the factory). The table below is the only place that says so: the bus
// policy the service installs is written from it, and MethodTable::Invoke
// applies it to every call, so a bus without that policy (session, private)
// holds them to the same rules.

#include <cstdint>
#include <span>
#include <string_view>

#include "orv/service/surface.h"

namespace orv::service {

// How a call outside its scope is answered: the method's own failure form,
// or the bus's access-denied error where the method has none.
enum class RefusalForm {
  kAccessDenied,  // org.freedesktop.DBus.Error.AccessDenied
  kFail,          // org.orv.Tidewater.Error.Fail
  kEmptyText,     // the empty string, as for a key that cannot be opened
  kDeniedStatus,  // service-control status 5, "access denied"
};

// The service-control status for a request the manager refused.
inline constexpr std::int32_t kAccessDeniedStatus = 5;

struct OpenMethod {
  Interface iface;
  std::string_view method;
  Scope scope;
  RefusalForm refusal;  // when the scope check fails
};

// Every method open to unprivileged callers.
std::span<const OpenMethod> OpenMethods();
// Its entry, or nullptr: root and the service's own user only.
const OpenMethod* FindOpenMethod(Interface iface, std::string_view method);

// The key HKEY_LOCAL_MACHINE\Software\Orv and below, the reach of the
// registry XML methods for unprivileged callers.
inline constexpr std::string_view kOrvKeyRoot = "HKEY_LOCAL_MACHINE";
inline constexpr std::string_view kOrvKeyPath = "Software\\Orv";

// Whether root `root_name` and `path` + "\" + `key_name` (empty parts left
// out, as the registry XML methods join them) name that key or one below.
// Letter case is ignored as the store ignores it. The store takes only "\"
// as separator and every name literally, so "a\..\b" is three keys to it
// and "Software/Orv" one; a path that a reader could take another way
// (".", "..", "/", empty parts, NUL) is refused instead of resolved.
bool WithinOrvKey(std::string_view root_name, std::string_view path, std::string_view key_name);

}  // namespace orv::service
