// IOrvXmlReg: ORVSayHello, the three registry properties and the registry
// XML methods.

#include "orv/core/registry_xml.h"
#include "orv/service/caller_access.h"
#include "orv/service/diag.h"
#include "orv/service/surface.h"

namespace orv::service {
namespace {

struct BaseKey {
  std::string sys_key, path, name;
};

BaseKey Load(const Call& call) {
  const auto& props = call.instance.State<XmlRegProperties>();
  const std::lock_guard lock(props.mutex);
  return {props.base_sys_key, props.base_key_path, props.reg_key_name};
}

void Store(const Call& call, std::size_t first) {
  auto& props = call.instance.State<XmlRegProperties>();
  const std::lock_guard lock(props.mutex);
  props.base_sys_key = call.Text(first);
  props.base_key_path = call.Text(first + 1);
  props.reg_key_name = call.Text(first + 2);
}

Reply Export(const Call& call) {
  const BaseKey base = Load(call);
  return Reply::Text(core::ExportRegistryXml(base.sys_key, base.path, base.name));
}

Reply Import(const Call& call, const std::string& xml) {
  const BaseKey base = Load(call);
  const core::ImportStatus status =
      core::ImportRegistryXml(base.sys_key, base.path, base.name, xml);
  if (status == core::ImportStatus::kOk) return Reply::Ok();
  LogLine("ORVUpdateRegistry failed: %s", core::ImportStatusName(status).data());
  return Reply::Fail(std::string(core::ImportStatusName(status)));
}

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

void RegisterCoreArea(MethodTable& table) {
  table.SetInstanceState<XmlRegProperties>(Interface::kXmlReg);
  Property(table, "ORVBaseSysKey", &XmlRegProperties::base_sys_key);
  Property(table, "ORVBaseKeyPath", &XmlRegProperties::base_key_path);
  Property(table, "ORVRegKeyName", &XmlRegProperties::reg_key_name);

  // Unprivileged callers cannot set the properties; their only writers are
  // the two *Key methods, which are checked first, so the values read here
  // are the ones the method then uses.
  table.SetScopeCheck(Scope::kOrvKeyInArguments, [](const Call& call) {
    return WithinOrvKey(call.Text(0), call.Text(1), call.Text(2));
  });
  table.SetScopeCheck(Scope::kOrvKeyInProperties, [](const Call& call) {
    const BaseKey base = Load(call);
    return WithinOrvKey(base.sys_key, base.path, base.name);
  });

  table.Implement(
      Interface::kXmlReg, "ORVSayHello", [](const Call& call) { return Reply::Text(call.Text(0)); },
      Dispatch::kInline);
  table.Implement(Interface::kXmlReg, "ORVGetRegistryXml", Export);
  table.Implement(Interface::kXmlReg, "ORVGetRegistryXmlKey", [](const Call& call) {
    Store(call, 0);
    return Export(call);
  });
  table.Implement(Interface::kXmlReg, "ORVUpdateRegistry",
                  [](const Call& call) { return Import(call, call.Text(0)); });
  table.Implement(Interface::kXmlReg, "ORVUpdateRegistryKey", [](const Call& call) {
    Store(call, 0);
    Import(call, call.Text(3));
    return Reply::Ok();
  });
}

}  // namespace orv::service
