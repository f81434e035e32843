/*
 * Decides what an unprivileged caller may reach. A fixed table lists each open method by interface
 * and name, with the scope its arguments must pass and the form a refusal takes; FindOpenMethod
 * looks rows up by both keys. Caller::OfUid marks root and this process's own effective uid as
 * privileged. WithinOrvKey serves the Orv-key scopes: it accepts a root, path and key only when
 * the joined path, read name by name, begins with the names of kOrvKeyPath.
 */
#include "orv/service/caller_access.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "orv/base/text.h"

#include "orv/core/registry_xml.h"

namespace orv::service {
namespace {

// One row per interface and method, and FindOpenMethod matches both, so the shared status methods
// appear once under each interface. The scope names what must pass a check before the body runs.
// The refusal form sets how a refused call answers: a status number, empty text, a failure or
// access denied.
constexpr OpenMethod kOpenMethods[] = {
    // What the portal calls (portal/src/tidewater.cc).
    {Interface::kXmlReg, "ORVXmlUpdateManagedTerminalList", Scope::kAnyArguments,
     RefusalForm::kAccessDenied},
    {Interface::kXmlReg, "ORVGetUpdateXMLByModel", Scope::kAnyArguments,
     RefusalForm::kAccessDenied},
    {Interface::kXmlReg, "ORVGetUpdateTime", Scope::kAnyArguments, RefusalForm::kAccessDenied},
    {Interface::kGroup, "ORVGroupGetEnvironment", Scope::kAnyArguments, RefusalForm::kAccessDenied},
    {Interface::kGroup, "ORVGroupCheckForReferenceTerminal", Scope::kAnyArguments,
     RefusalForm::kAccessDenied},
    {Interface::kLog, "ORVLogWriteEntry", Scope::kAnyArguments, RefusalForm::kAccessDenied},

    // Service control on the units root lists, and the two status texts.
    {Interface::kScm, "ORVGetStatus", Scope::kListedUnit, RefusalForm::kDeniedStatus},
    {Interface::kScm, "ORVStartService", Scope::kListedUnit, RefusalForm::kDeniedStatus},
    {Interface::kScm, "ORVStopService", Scope::kListedUnit, RefusalForm::kDeniedStatus},
    {Interface::kScm, "ORVGetStatusString", Scope::kAnyArguments, RefusalForm::kAccessDenied},
    {Interface::kScm, "ORVGetLastErrorString", Scope::kAnyArguments, RefusalForm::kAccessDenied},
    {Interface::kXmlReg, "ORVGetStatus", Scope::kListedUnit, RefusalForm::kDeniedStatus},
    {Interface::kXmlReg, "ORVStartService", Scope::kListedUnit, RefusalForm::kDeniedStatus},
    {Interface::kXmlReg, "ORVStopService", Scope::kListedUnit, RefusalForm::kDeniedStatus},
    {Interface::kXmlReg, "ORVGetStatusString", Scope::kAnyArguments, RefusalForm::kAccessDenied},
    {Interface::kXmlReg, "ORVGetLastErrorString", Scope::kAnyArguments, RefusalForm::kAccessDenied},

    // Registry XML below HKEY_LOCAL_MACHINE\Software\Orv. ORVUpdateRegistryKey
    // answers success whatever the import did, so it has no failure form.
    {Interface::kXmlReg, "ORVGetRegistryXmlKey", Scope::kOrvKeyInArguments,
     RefusalForm::kEmptyText},
    {Interface::kXmlReg, "ORVUpdateRegistryKey", Scope::kOrvKeyInArguments,
     RefusalForm::kAccessDenied},
    {Interface::kXmlReg, "ORVGetRegistryXml", Scope::kOrvKeyInProperties, RefusalForm::kEmptyText},
    {Interface::kXmlReg, "ORVUpdateRegistry", Scope::kOrvKeyInProperties, RefusalForm::kFail},
};

using base::EqualsIgnoreCase;

// The names of a store path one by one, empty ones included.
class NameWalk {
 public:
  // Splits on backslashes only and yields empty names as it meets them: "a\\\\b" gives "a", "",
  // "b", a trailing separator gives a final empty name, and an empty path gives one empty name.
  explicit NameWalk(std::string_view path) : rest_(path) {}
  // Returns false only after the text following the last backslash has been handed out.
  bool Next(std::string_view* name) {
    if (done_) return false;
    const std::size_t cut = rest_.find('\\');
    *name = rest_.substr(0, cut);
    if (cut == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(cut + 1);
    }
    return true;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

}  // namespace

// Privileged means uid 0 or the current process's effective uid; every other uid is held to the
// open table.
Caller Caller::OfUid(std::uint32_t uid) {
  return {uid, uid == 0 || uid == static_cast<std::uint32_t>(::geteuid())};
}

std::span<const OpenMethod> OpenMethods() { return kOpenMethods; }

// Linear scan with exact, case-sensitive name comparison; nullptr means the method is not open to
// unprivileged callers.
const OpenMethod* FindOpenMethod(Interface iface, std::string_view method) {
  for (const auto& m : kOpenMethods) {
    if (m.iface == iface && m.method == method) return &m;
  }
  return nullptr;
}

bool WithinOrvKey(std::string_view root_name, std::string_view path, std::string_view key_name) {
  // Exact comparison, so a lower-case or abbreviated root name is refused.
  if (root_name != kOrvKeyRoot) return false;
  const std::string full = core::JoinStorePath(path, key_name);
  // A NUL or forward slash anywhere refuses the path outright.
  if (full.find('\0') != std::string::npos || full.find('/') != std::string::npos) return false;
  NameWalk names(full);
  NameWalk orv(kOrvKeyPath);
  std::string_view name, orv_name;
  bool more_orv = orv.Next(&orv_name);
  while (names.Next(&name)) {
    // Empty and dot names are refused, not resolved, so "Software\\Orv\\..\\.." fails although its
    // first two names match.
    if (name.empty() || name == "." || name == "..") return false;
    if (more_orv) {
      // Leading names must equal those of kOrvKeyPath ignoring case: "software\\ORV" passes,
      // "Software\\Orvx" fails here.
      if (!EqualsIgnoreCase(name, orv_name)) return false;
      more_orv = orv.Next(&orv_name);
    }
  }
  // Names of kOrvKeyPath still left mean the path stopped above it, as "Software" alone does.
  return !more_orv;
}

}  // namespace orv::service
