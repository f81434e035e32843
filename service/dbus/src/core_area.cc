// IOrvXmlReg: ORVSayHello, the three registry properties and the registry
// XML methods.

#include "orv/core/registry_xml.h"
#include "orv/service/caller_access.h"
#include "orv/service/diag.h"
#include "orv/service/surface.h"

namespace orv::service {
namespace {

// BaseKey is a snapshot of the three registry properties. Export and Import work on this copy and
// not on the live instance state, so a property set by another thread during the call does not
// change the key they use.
struct BaseKey {
  std::string sys_key, path, name;
};

// Load copies all three fields under one lock. A concurrent property setter therefore cannot leave
// the caller with a mix of old and new values.
BaseKey Load(const Call& call) {
  const auto& props = call.instance.State<XmlRegProperties>();
  const std::lock_guard lock(props.mutex);
  return {props.base_sys_key, props.base_key_path, props.reg_key_name};
}

// Store writes all three fields under the same lock that Load and the property accessors take.
// Readers see either the old key or the new one, never part of each.
void Store(const Call& call, const std::string& sys_key, const std::string& path,
           const std::string& name) {
  auto& props = call.instance.State<XmlRegProperties>();
  const std::lock_guard lock(props.mutex);
  props.base_sys_key = sys_key;
  props.base_key_path = path;
  props.reg_key_name = name;
}

std::string Export(const Call& call) {
  const BaseKey base = Load(call);
  return core::ExportRegistryXml(base.sys_key, base.path, base.name);
}

// Import returns an empty success only for kOk. Any other status is logged and returned as a
// failure whose message is the status name. The log line names ORVUpdateRegistry even when
// ORVUpdateRegistryKey is the caller.
Result<void> Import(const Call& call, const std::string& xml) {
  const BaseKey base = Load(call);
  const core::ImportStatus status =
      core::ImportRegistryXml(base.sys_key, base.path, base.name, xml);
  if (status == core::ImportStatus::kOk) return {};
  LogLine("ORVUpdateRegistry failed: %s", core::ImportStatusName(status).data());
  return Failure::Fail(std::string(core::ImportStatusName(status)));
}

// Property binds one string member through a pointer-to-member, so the three properties share one
// getter and one setter body. Both lock the instance's XmlRegProperties mutex, the same lock Load
// and Store use.
void Property(MethodTable& table, std::string_view name, std::string XmlRegProperties::*member) {
  table.ImplementProperty(
      Interface::kXmlReg, name,
      [member](Instance& instance) {
        const auto& props = instance.State<XmlRegProperties>();
        const std::lock_guard lock(props.mutex);
        return props.*member;
      },
      [member](Instance& instance, const std::string& value) {
        auto& props = instance.State<XmlRegProperties>();
        const std::lock_guard lock(props.mutex);
        props.*member = value;
      });
}

}  // namespace

namespace Reg = api::IOrvXmlReg;

// The scope kOrvKeyInArguments reads root, path and key name at the places
// both *Key methods have them.
static_assert(Reg::ORVGetRegistryXmlKey::Arg::sysReg == 0 &&
              Reg::ORVGetRegistryXmlKey::Arg::regPath == 1 &&
              Reg::ORVGetRegistryXmlKey::Arg::regKey == 2);
static_assert(Reg::ORVUpdateRegistryKey::Arg::sysKey == 0 &&
              Reg::ORVUpdateRegistryKey::Arg::regPath == 1 &&
              Reg::ORVUpdateRegistryKey::Arg::regKey == 2);

void RegisterCoreArea(MethodTable& table) {
  // Gives each instance made for kXmlReg its own XmlRegProperties. The property accessors, Load
  // and Store all reach it through State<XmlRegProperties>().
  table.SetInstanceState<XmlRegProperties>(Interface::kXmlReg);
  Property(table, Reg::kORVBaseSysKeyProperty, &XmlRegProperties::base_sys_key);
  Property(table, Reg::kORVBaseKeyPathProperty, &XmlRegProperties::base_key_path);
  Property(table, Reg::kORVRegKeyNameProperty, &XmlRegProperties::reg_key_name);

  // Unprivileged callers cannot set the properties; their only writers are
  // the two *Key methods, which are checked first, so the values read here
  // are the ones the method then uses.
  table.SetScopeCheck(Scope::kOrvKeyInArguments, [](const Call& call) {
    // Text(0), Text(1) and Text(2) are root, path and key name, by the argument positions that the
    // static_asserts above fix.
    return WithinOrvKey(call.Text(0), call.Text(1), call.Text(2));
  });
  table.SetScopeCheck(Scope::kOrvKeyInProperties, [](const Call& call) {
    const BaseKey base = Load(call);
    return WithinOrvKey(base.sys_key, base.path, base.name);
  });

  table.Implement<Reg::ORVSayHello>(
      [](const Call&, const Reg::ORVSayHello::In& in) { return in.inStr; }, Dispatch::kInline);
  table.Implement<Reg::ORVGetRegistryXml>(
      [](const Call& call, const Reg::ORVGetRegistryXml::In&) { return Export(call); });
  table.Implement<Reg::ORVGetRegistryXmlKey>(
      [](const Call& call, const Reg::ORVGetRegistryXmlKey::In& in) {
        // Store runs before Export, so the export reads the arguments just passed. They also stay
        // as the instance's properties, so a later ORVGetRegistryXml on the same instance uses the
        // same key.
        Store(call, in.sysReg, in.regPath, in.regKey);
        return Export(call);
      });
  table.Implement<Reg::ORVUpdateRegistry>(
      [](const Call& call, const Reg::ORVUpdateRegistry::In& in) {
        return Import(call, in.xmlReg);
      });
  // Success whatever the import did.
  table.Implement<Reg::ORVUpdateRegistryKey>(
      [](const Call& call, const Reg::ORVUpdateRegistryKey::In& in) {
        // The key is stored before Import reads it back through Load. An import failure is still
        // logged inside Import, but the reply stays a success.
        Store(call, in.sysKey, in.regPath, in.regKey);
        (void)Import(call, in.xmlReg);
      });
}

}  // namespace orv::service
