#pragma once

// The service's D-Bus surface: the four interfaces, their methods and the
// table that binds each method to its implementation.
//
// The introspection XML in service/dbus/xml/ is the only description of the
// interfaces: the build generates from it the interface tables below
// (AllInterfaces), one struct per method in orv/service/dbus_contract.h
// (api::<Interface>::<Method>: In, Out, Arg), the client the portal calls
// with, and the embedded copies of the files.
//
// How an area adds its methods
// ----------------------------
// 1. The area's folder (service/views, service/groups, service/log,
//    service/scm) has a CMakeLists.txt that defines the static library
//    `orv_service_<area>` (linking orv_service_dbus) and, in one of its .cc
//    files, defines the area's registration function declared below:
//
//        namespace orv::service {
//        void RegisterViewsArea(MethodTable& table) {
//          using Reg = api::IOrvXmlReg;  (a namespace alias)
//          table.Implement<Reg::ORVGetTermCount>(
//              [](const Call& call, const Reg::ORVGetTermCount::In& in) {
//                return Count(in.termid);  // Out: std::int32_t
//              });
//        }
//        }  // namespace orv::service
//
//    service/CMakeLists.txt adds the folder, service/app links the library
//    into `tidewater`, and the central list (service/app/src/areas.cc)
//    calls the function. Nothing of this folder needs editing.
// 2. A method gets its inputs as In, with the XML's argument names and
//    types (std::int32_t for `i`, const std::string& for `s`), so renaming
//    an argument in the XML breaks the body that used the old name, and a
//    new order reads the arguments from their new places. Binding a method
//    twice throws std::logic_error. A method that no area implements answers
//    org.orv.Tidewater.Error.Fail "not implemented".
// 3. Text is in stored form (bytes as the store keeps them); results too:
//    the surface converts every outgoing string to valid UTF-8
//    (orv/service/text.h), so an implementation never converts text itself.
// 4. The body returns the method's Out (std::string, std::int32_t; nothing
//    for a method without out argument) or a Failure (Failure::Fail(message)
//    for E_FAIL, Failure::OutOfMemory()); Result<Out> holds either.
// 5. Service-wide state (the caches and the two flags, orv/service/caches.h)
//    is Call::service, also reachable at registration as table.service().
// 6. Per-instance state: register a factory once with
//        table.SetInstanceState<GroupInstanceState>(Interface::kGroup);
//    every new instance of that interface then owns one default-constructed
//    object, reached in a method as call.instance.State<GroupInstanceState>().
//    Methods of one instance may run at the same time on different worker
//    threads: the state object guards itself (a mutex member).
// 7. Methods run on a pool of worker threads, any number at a time. A
//    method that is trivial and never blocks (no store access, no I/O) may
//    pass Dispatch::kInline to run on the bus thread and skip the hand-over.
// 8. Tests call methods without a bus: MethodTable::Invoke(interface,
//    method, instance, args), with an Instance from MethodTable::NewInstance.
// 9. A method is open to root and the service's own user only, unless the
//    table in orv/service/caller_access.h opens it to other callers (and
//    how far); Invoke applies it to every call before the method runs.

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "orv/service/caches.h"
#include "orv/service/dbus_contract.h"

namespace orv::service {

// ------------------------------------------------------------ contract ----

// kBusName, kRootPath, kFactoryInterface, kInstanceInterface and the
// Interface enumeration come from the XML (dbus_contract.h).
inline constexpr std::string_view kErrorFail = "org.orv.Tidewater.Error.Fail";
inline constexpr std::string_view kErrorOutOfMemory = "org.orv.Tidewater.Error.OutOfMemory";
inline constexpr std::string_view kErrorAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

inline constexpr std::string_view kAppId = "{4D381932-68B6-4655-8265-10C986209267}";
inline constexpr std::string_view kTypeLibId = "{6B09D368-BEBD-48CC-A90C-D45BC68605B4}";

struct MethodSpec {
  std::string_view name;
  std::string_view in_signature;  // one 's' or 'i' per argument
  std::array<std::string_view, 4> in_names;
  std::string_view out_signature;  // "", "s" or "i"
  std::string_view out_name;
};

struct PropertySpec {
  std::string_view name;  // type "s", read and write
};

struct InterfaceSpec {
  Interface id;
  std::string_view class_name;      // "OrvXmlReg"
  std::string_view interface_name;  // "IOrvXmlReg"
  std::string_view dbus_name;       // "org.orv.Tidewater.IOrvXmlReg"
  std::string_view clsid;           // in braces
  std::string_view iid;             // in braces
  std::string_view progid;          // "Tidewater.OrvXmlReg.1"
  std::string_view progid_independent;
  std::span<const MethodSpec> methods;
  std::span<const PropertySpec> properties;
};

// Generated from the XML, in the order of Interface.
std::span<const InterfaceSpec> AllInterfaces();
const InterfaceSpec& SpecOf(Interface iface);
// The method's entry, or nullptr.
const MethodSpec* FindMethod(Interface iface, std::string_view method);
// "/org/orv/Tidewater/OrvXmlReg"
std::string ClassObjectPath(Interface iface);
// Versioned or version-independent ProgID, or the CLSID in braces (case
// ignored for the CLSID); nullopt when it names none of the four classes.
std::optional<Interface> InterfaceFromProgId(std::string_view prog_id);

// ------------------------------------------------------------- calling ----

using Value = std::variant<std::int32_t, std::string>;

enum class ReplyStatus { kOk, kFail, kOutOfMemory, kAccessDenied };

struct Reply {
  ReplyStatus status = ReplyStatus::kOk;
  std::variant<std::monostate, std::int32_t, std::string> out;
  std::string message;  // error text of a failure

  static Reply Ok() { return {}; }
  static Reply Text(std::string text) { return {ReplyStatus::kOk, std::move(text), {}}; }
  static Reply Int(std::int32_t number) { return {ReplyStatus::kOk, number, {}}; }
  static Reply Fail(std::string message) { return {ReplyStatus::kFail, {}, std::move(message)}; }
  static Reply OutOfMemory() { return {ReplyStatus::kOutOfMemory, {}, "out of memory"}; }
  static Reply AccessDenied(std::string message) {
    return {ReplyStatus::kAccessDenied, {}, std::move(message)};
  }
};

// A typed body's failure.
struct Failure {
  Reply reply;
  static Failure Fail(std::string message) { return {Reply::Fail(std::move(message))}; }
  static Failure OutOfMemory() { return {Reply::OutOfMemory()}; }
};

// What a typed body returns: the method's out value (T), or a failure.
template <class T>
class Result {
 public:
  // Implicit both: a body returns its value or a Failure as it is.
  // NOLINTNEXTLINE(google-explicit-constructor)
  Result(T value) : reply_(Make(std::move(value))) {}
  // NOLINTNEXTLINE(google-explicit-constructor)
  Result(Failure failure) : reply_(std::move(failure.reply)) {}
  Reply TakeReply() && { return std::move(reply_); }

 private:
  static Reply Make(std::string text) { return Reply::Text(std::move(text)); }
  static Reply Make(std::int32_t number) { return Reply::Int(number); }
  Reply reply_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  // NOLINTNEXTLINE(google-explicit-constructor)
  Result(Failure failure) : reply_(std::move(failure.reply)) {}
  Reply TakeReply() && { return std::move(reply_); }

 private:
  Reply reply_;
};

// Who calls: the user the bus daemon knows the connection by. Root and the
// service's own user are privileged and call everything; anyone else only
// what caller_access.h opens to them.
struct Caller {
  std::uint32_t uid = 0;
  bool privileged = true;

  static Caller OfUid(std::uint32_t uid);
  // The bus could not say: held to the rules for unprivileged callers.
  static Caller Unknown() { return {static_cast<std::uint32_t>(-1), false}; }
};

// How far a method is open to unprivileged callers (caller_access.h).
enum class Scope {
  kAnyArguments,
  kListedUnit,          // the unit named by argument 0 is on the allow-list
  kOrvKeyInArguments,   // root, path and key name (arguments 0..2) below the Orv key
  kOrvKeyInProperties,  // the instance's three properties name a key below it
};

// One instance of a class: made for a connection at its first call on a
// class object, or by the factory.
class Instance {
 public:
  Instance(Interface iface, std::shared_ptr<void> state)
      : iface_(iface), state_(std::move(state)) {}
  [[nodiscard]] Interface interface() const { return iface_; }
  // The object made by the state factory registered for this interface.
  template <class T>
  T& State() const {
    if (!state_) throw std::logic_error("no instance state registered for this interface");
    return *static_cast<T*>(state_.get());
  }

 private:
  Interface iface_;
  std::shared_ptr<void> state_;
};

struct Call {
  ServiceState& service;
  Instance& instance;
  std::string_view sender;  // unique bus name of the caller ("" in tests)
  std::span<const Value> args;
  Caller caller;

  // Throw std::out_of_range / std::bad_variant_access only on a programming
  // error: the surface checks every call against the method's signature.
  [[nodiscard]] std::int32_t Int(std::size_t i) const { return std::get<std::int32_t>(args[i]); }
  [[nodiscard]] const std::string& Text(std::size_t i) const {
    return std::get<std::string>(args[i]);
  }
};

using MethodFn = std::function<Reply(const Call&)>;

enum class Dispatch { kPool, kInline };

// The properties of an OrvXmlReg instance (registry XML).
struct XmlRegProperties {
  mutable std::mutex mutex;
  std::string base_sys_key;   // ORVBaseSysKey
  std::string base_key_path;  // ORVBaseKeyPath
  std::string reg_key_name;   // ORVRegKeyName
};

class MethodTable {
 public:
  explicit MethodTable(ServiceState& service) : service_(service) {}
  MethodTable(const MethodTable&) = delete;
  MethodTable& operator=(const MethodTable&) = delete;

  [[nodiscard]] ServiceState& service() const { return service_; }

  // Binds a body to the method M (a struct of dbus_contract.h). The body
  // is called as body(call, in) with in = M::In read from the call, and
  // returns M::Out, a Failure or a Result<M::Out> (a method without out
  // argument: nothing or a Result<void>).
  template <class M, class Fn>
  void Implement(Fn body, Dispatch dispatch = Dispatch::kPool) {
    Implement(
        M::kInterface, M::kName,
        [body = std::move(body)](const Call& call) -> Reply {
          const typename M::In in = M::Read(call);
          using Returned = std::invoke_result_t<const Fn&, const Call&, const typename M::In&>;
          if constexpr (std::is_void_v<Returned>) {
            static_assert(std::is_void_v<typename M::Out>, "the method has an out argument");
            body(call, in);
            return Reply::Ok();
          } else {
            return Result<typename M::Out>(body(call, in)).TakeReply();
          }
        },
        dispatch);
  }
  // Untyped: arguments by position (Call::Int, Call::Text); for tests.
  void Implement(Interface iface, std::string_view method, MethodFn fn,
                 Dispatch dispatch = Dispatch::kPool);
  template <class T>
  void SetInstanceState(Interface iface) {
    SetInstanceStateFactory(iface,
                            [] { return std::static_pointer_cast<void>(std::make_shared<T>()); });
  }
  void SetInstanceStateFactory(Interface iface, std::function<std::shared_ptr<void>()> factory);

  // Property accessors (only IOrvXmlReg has properties).
  using PropertyGetter = std::function<std::string(Instance&)>;
  using PropertySetter = std::function<void(Instance&, const std::string&)>;
  void ImplementProperty(Interface iface, std::string_view property, PropertyGetter get,
                         PropertySetter set);

  [[nodiscard]] std::shared_ptr<Instance> NewInstance(Interface iface) const;

  struct Binding {
    MethodFn fn;
    Dispatch dispatch = Dispatch::kPool;
  };
  struct PropertyBinding {
    PropertyGetter get;
    PropertySetter set;
  };
  // nullptr when no area implements it.
  [[nodiscard]] const Binding* Find(Interface iface, std::string_view method) const;
  [[nodiscard]] const PropertyBinding* FindProperty(Interface iface,
                                                    std::string_view property) const;
  // Names of methods of the interface table that nothing implements.
  [[nodiscard]] std::vector<std::string> Unimplemented() const;

  // Decides whether an unprivileged caller's arguments lie within `scope`;
  // bound once by the area that knows the scope. A scope nobody binds
  // refuses every such call.
  using ScopeCheck = std::function<bool(const Call&)>;
  void SetScopeCheck(Scope scope, ScopeCheck check);

  // Runs a method as the bus would (argument check, the caller's access,
  // "not implemented", result kind check); for tests and the bus surface.
  Reply Invoke(Interface iface, std::string_view method, Instance& instance,
               std::vector<Value> args, std::string_view sender = {}, Caller caller = {}) const;

 private:
  // The refusal for an unprivileged caller, or nullopt when the call may run.
  [[nodiscard]] std::optional<Reply> RefuseUnprivileged(Interface iface, const MethodSpec& spec,
                                                        const Call& call) const;

  ServiceState& service_;
  std::map<std::string, Binding, std::less<>> methods_[kInterfaceCount];
  std::map<std::string, PropertyBinding, std::less<>> properties_[kInterfaceCount];
  std::function<std::shared_ptr<void>()> state_factories_[kInterfaceCount];
  std::map<Scope, ScopeCheck> scope_checks_;
};

// Checks a reply against the method's out signature.
bool ReplyMatches(const MethodSpec& spec, const Reply& reply);

// ------------------------------------------------------- area functions ----
//
// Each defined in its area's library; called once at start-up, before the
// bus name is taken, from the central list in service/app/src/areas.cc.
void RegisterCoreArea(MethodTable& table);    // service/dbus: hello, registry XML, properties
void RegisterViewsArea(MethodTable& table);   // service/views
void RegisterGroupsArea(MethodTable& table);  // service/groups
void RegisterLogArea(MethodTable& table);     // service/log
void RegisterScmArea(MethodTable& table);     // service/scm

}  // namespace orv::service
