/*
 * Implements DockRemote's service calls over the store's local-machine tree: reading and writing
 * values under the management key, listing and removing keys, building flat lists of software
 * modules and terminals, and the group file operations under the installation directory. Each
 * store call first checks the root with CheckRoot, then the key path with CheckManagementKeyPath.
 * Refusals come back as a Result fault flagged as the caller's error or the server's. Batch calls
 * check every item and the kMaxBatchItems limit before touching the store. The list calls return
 * flat string vectors with a fixed number of fields per row, five per module and eleven per
 * terminal.
 */
#include "orv/portal/dock_remote.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include <fmt/format.h>

#include "orv/base/text.h"
#include "orv/core/schema.h"
#include "orv/core/value_types.h"
#include "orv/portal/group_files.h"
#include "orv/portal/names.h"
#include "orv/store/store.h"

namespace orv::portal {

namespace schema = core::schema;
namespace fs = std::filesystem;

namespace {

using Fault = DockRemote::Fault;

// Capacity of the text values the lists report: the database's limit.
constexpr std::size_t kListTextCapacity = schema::kTextCapacity;

// Returns nullopt for any status other than kOk. The text is cut at its first NUL, so a stored
// terminator does not reach the caller.
std::optional<std::string> ReadString(const store::Key& key, std::string_view name,
                                      std::size_t capacity) {
  std::uint32_t type = 0;
  std::string data;
  if (key.ReadValue(name, capacity, &type, &data) != store::Status::kOk) return std::nullopt;
  const auto nul = data.find('\0');
  if (nul != std::string::npos) data.resize(nul);
  return data;
}

// A 32-bit number as stored (little-endian), or a number some writer left
// as text.
std::optional<std::int32_t> NumberOfStoreValue(std::uint32_t type, std::string data) {
  if (type == store::kString || type == store::kExpandString) {
    const auto nul = data.find('\0');
    if (nul != std::string::npos) data.resize(nul);
    std::int32_t v = 0;
    const auto [ptr, ec] = std::from_chars(data.data(), data.data() + data.size(), v);
    // Leading digits are enough: "12abc" gives 12, while text with no leading number gives
    // nullopt.
    if (ec != std::errc() || ptr == data.data()) return std::nullopt;
    return v;
  }
  // Any other type is read through core::DwordOf as the stored 32-bit number.
  return static_cast<std::int32_t>(core::DwordOf(data));
}

std::optional<std::int32_t> ReadInt32(const store::Key& key, std::string_view name) {
  std::uint32_t type = 0;
  std::string data;
  // 64 bytes is enough for a stored number or its text form.
  if (key.ReadValue(name, 64, &type, &data) != store::Status::kOk) return std::nullopt;
  return NumberOfStoreValue(type, std::move(data));
}

// Only HKEY_LOCAL_MACHINE's code is served. Any other root is refused as the caller's error, with
// the code shown in hex.
std::optional<Fault> CheckRoot(std::uint32_t root) {
  if (root == kLocalMachineRoot) return std::nullopt;
  return Fault{
      true, fmt::format("root &H{:X} is not served; only &H80000002 (HKEY_LOCAL_MACHINE)", root)};
}

// The n characters at i if they are all in bounds and all digits, else an empty string, which
// InRange treats as out of range.
std::string Digits(std::string_view s, std::size_t i, std::size_t n) {
  if (i + n > s.size()) return {};
  const auto part = s.substr(i, n);
  if (part.find_first_not_of("0123456789") != std::string_view::npos) return {};
  return std::string(part);
}

// Digits only ever hands over a few decimal digits, so stoi reads them whole.
bool InRange(const std::string& digits, int lo, int hi) {
  if (digits.empty()) return false;
  const int v = std::stoi(digits);
  return v >= lo && v <= hi;
}

// "YYYY-MM-DD"; *rest is what follows.
std::optional<std::string> ParseDate(std::string_view s, std::string_view* rest) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const auto y = Digits(s, 0, 4);
  const auto m = Digits(s, 5, 2);
  const auto d = Digits(s, 8, 2);
  if (y.empty() || !InRange(m, 1, 12) || !InRange(d, 1, 31)) return std::nullopt;
  *rest = s.substr(10);
  return std::string(s.substr(0, 10));
}

// "HH:MM:SS" with an optional fraction; *rest is what follows.
std::optional<std::string> ParseTime(std::string_view s, std::string_view* rest) {
  // Hour 0-24, minute 0-59 and second 0-60. Fraction digits are consumed but left out of the
  // result: "10:20:30.5Z" gives "10:20:30" with rest "Z".
  if (s.size() < 8 || s[2] != ':' || s[5] != ':') return std::nullopt;
  if (!InRange(Digits(s, 0, 2), 0, 24) || !InRange(Digits(s, 3, 2), 0, 59) ||
      !InRange(Digits(s, 6, 2), 0, 60)) {
    return std::nullopt;
  }
  std::size_t i = 8;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const auto start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
  }
  *rest = s.substr(i);
  return std::string(s.substr(0, 8));
}

// No zone, "Z", or "+HH:MM"/"-HH:MM" with an hour up to 14 and minutes up to 59.
bool IsTimeZone(std::string_view s) {
  if (s.empty() || s == "Z") return true;
  return s.size() == 6 && (s[0] == '+' || s[0] == '-') && s[3] == ':' &&
         InRange(Digits(s, 1, 2), 0, 14) && InRange(Digits(s, 4, 2), 0, 59);
}

// Trims XML whitespace from both ends; text that is all whitespace becomes empty.
std::string_view TrimXml(std::string_view s) {
  const auto ws = std::string_view(" \t\r\n");
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// One leading "+" is stripped because from_chars does not take it. Empty text, trailing characters
// and values outside int64 give nullopt.
std::optional<std::int64_t> ParseInteger(std::string_view text) {
  text = TrimXml(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// Sum of the lengths of the files a module's FileList names in "File Dir".
std::uint64_t ModuleSize(const store::Key& module) {
  const auto dir = ReadString(module, schema::kFileDir, kListTextCapacity);
  // Returns 0 when the module names no directory or no FileList, and when none of its files is a
  // regular file.
  if (!dir || dir->empty()) return 0;
  store::Key list;
  if (module.Open(schema::kFileList, store::Access::kRead, &list) != store::Status::kOk) return 0;
  std::uint64_t total = 0;
  std::string name;
  for (store::ValueWalk walk(list); walk.Next(&name, nullptr, nullptr);) {
    // Names that IsSafeName rejects are skipped rather than joined to the directory.
    if (!IsSafeName(name)) continue;
    struct stat sb {};
    const auto path = fs::path(*dir) / name;
    // Only regular files count; missing files add nothing to the total.
    if (::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) {
      total += static_cast<std::uint64_t>(sb.st_size);
    }
  }
  return total;
}

std::string TooMany(std::size_t n) {
  return fmt::format("{} items in one call; at most {} are taken", n, DockRemote::kMaxBatchItems);
}

// "InstallationDirectory" is where the service and the portal write and
// delete files as root; only the server's own administration sets it
// (tidewater-provision, orvreg), never a caller of this service.
std::optional<std::string> ProtectedValue(std::string_view path, std::string_view name) {
  // Both comparisons ignore case, so no spelling of this key and value name gets through.
  if (!EqualsIgnoreCase(path, schema::kManagementKey) ||
      !EqualsIgnoreCase(name, schema::kInstallationDirectory)) {
    return std::nullopt;
  }
  return "the value \"" + std::string(schema::kInstallationDirectory) +
         "\" is set on the server only and cannot be written through this service";
}

// Faults default to the caller's error; server-side failures pass false.
template <typename T>
DockRemote::Result<T> Refuse(std::string message, bool client = true) {
  DockRemote::Result<T> r;
  r.fault = Fault{client, std::move(message)};
  return r;
}

}  // namespace

// Group names are the subkeys of each model key under the managed groups path, merged into one set
// across models. The set is empty when that path cannot be opened, and models that fail to open
// are skipped.
std::set<std::string> ExistingGroupNames() {
  std::set<std::string> groups;
  store::Key base;
  if (store::Open(store::Root::kLocalMachine, schema::kManagedGroupsPath, store::Access::kRead,
                  &base) != store::Status::kOk) {
    return groups;
  }
  for (const auto& model : base.SubkeyNames()) {
    store::Key key;
    if (base.Open(model, store::Access::kRead, &key) != store::Status::kOk) continue;
    for (auto& g : key.SubkeyNames()) groups.insert(std::move(g));
  }
  return groups;
}

TerminalGroupElements GroupElementsOf(const std::optional<std::string>& portal_group,
                                      const std::optional<std::string>& configuration_group,
                                      const std::set<std::string>& groups) {
  // Element 1 is the group the terminal names itself, element 10 the
  // group the console assigned; the console prefers a non-empty element
  // 10. Together they give the effective group: "Portal Group" when
  // present, else "Configuration Group", "UNASSIGNED" when the chosen one
  // names no existing group.
  const auto valid = [&](const std::optional<std::string>& g) {
    // A group counts only if it is non-empty and exists.
    return g && !g->empty() && groups.count(*g) != 0;
  };
  TerminalGroupElements out{std::string(schema::kUnassigned), std::string()};
  // If "Portal Group" is present at all, even empty or naming no group, the configuration group is
  // never consulted. Example: portal "" and configuration "Lab" give own "UNASSIGNED" and assigned
  // "".
  if (portal_group) {
    if (valid(portal_group)) out.assigned = *portal_group;
  } else if (valid(configuration_group)) {
    out.own = *configuration_group;
  }
  return out;
}

// A non-empty assigned group wins. When own still holds the unassigned marker there is no
// effective group.
std::optional<std::string> EffectiveGroupOf(const TerminalGroupElements& elements) {
  if (!elements.assigned.empty()) return elements.assigned;
  if (elements.own == schema::kUnassigned) return std::nullopt;
  return elements.own;
}

// Turns one SOAP argument into a store value. An untyped or xsd:string argument becomes a string,
// with nil giving empty text. short and int become a DWORD after a range check. date, time and
// dateTime are checked and stored as text. For example, "2021-03-04T05:06:07.5+01:00" is stored as
// "2021-03-04 05:06:07", with the fraction and zone dropped.
std::optional<StoreValue> StoreValueFromArg(const SoapArg& arg, std::string* error) {
  if (arg.has_children) {
    *error = "argument " + arg.name + " holds elements; a simple value is expected";
    return std::nullopt;
  }
  if (arg.foreign_type) {
    *error = "argument " + arg.name + " has an xsi:type outside the XML Schema namespace";
    return std::nullopt;
  }
  const auto& t = arg.xsi_type;
  if (t.empty() || t == "string") return StoreValue{store::kString, arg.nil ? "" : arg.text};
  if (arg.nil) {
    *error = "argument " + arg.name + " of type " + t + " is nil";
    return std::nullopt;
  }
  if (t == "short" || t == "int") {
    const auto v = ParseInteger(arg.text);
    // short takes -32768..32767 and int takes the full int32 range; larger numbers are refused.
    const std::int64_t lo = t == "short" ? -32768 : INT32_MIN;
    const std::int64_t hi = t == "short" ? 32767 : INT32_MAX;
    if (!v || *v < lo || *v > hi) {
      *error = "argument " + arg.name + " is not a valid xsd:" + t;
      return std::nullopt;
    }
    // Negative values are stored in two's complement, so -1 is stored as 0xFFFFFFFF.
    return StoreValue{store::kDword, core::DwordData(static_cast<std::uint32_t>(*v))};
  }
  const auto text = TrimXml(arg.text);
  std::string_view rest;
  if (t == "date") {
    const auto d = ParseDate(text, &rest);
    if (d && IsTimeZone(rest)) return StoreValue{store::kString, *d};
  } else if (t == "time") {
    const auto tm = ParseTime(text, &rest);
    if (tm && IsTimeZone(rest)) return StoreValue{store::kString, *tm};
  } else if (t == "dateTime") {
    const auto d = ParseDate(text, &rest);
    if (d && !rest.empty() && rest.front() == 'T') {
      const auto tm = ParseTime(rest.substr(1), &rest);
      if (tm && IsTimeZone(rest)) return StoreValue{store::kString, *d + " " + *tm};
    }
  } else {
    *error = "argument " + arg.name + " has unsupported type xsd:" + t +
             " (expected string, short, int, date, time or dateTime)";
    return std::nullopt;
  }
  *error = "argument " + arg.name + " is not a valid xsd:" + t;
  return std::nullopt;
}

std::string ModuleVersionText(std::optional<std::int32_t> type_code,
                              std::optional<std::int32_t> major, std::int32_t minor,
                              std::int32_t major_build, std::int32_t minor_build,
                              std::optional<std::string> version) {
  if (major) {
    const bool four_numbers =
        type_code && static_cast<std::uint32_t>(*type_code) >=
                         static_cast<std::uint32_t>(schema::kFourNumberVersionTypeCode);
    return four_numbers ? fmt::format("{}.{}.{}.{}", *major, minor, major_build, minor_build)
                        : fmt::format("v{}.{} b{}.{}", *major, minor, major_build, minor_build);
  }
  if (version) return *version;
  return std::string(schema::kVersionUnavailable);
}

// Uses the stored value when present and non-empty, otherwise the built-in default directory.
fs::path DockRemote::InstallationDirectory() {
  store::Key key;
  if (store::Open(store::Root::kLocalMachine, schema::kManagementKey, store::Access::kRead, &key) ==
      store::Status::kOk) {
    auto dir =
        ReadString(key, schema::kInstallationDirectory, schema::kInstallationDirectoryCapacity);
    if (dir && !dir->empty()) return fs::path(*dir);
  }
  return fs::path(std::string(schema::kDefaultInstallationDirectory));
}

std::string DockRemote::GetVersion() const { return options_.console_version; }

// Checks run in order (root, path, NUL in the name, protected value) before a single write. A
// value the store rejects as invalid becomes a fault for the caller. Any other failed write
// returns false with no fault.
DockRemote::Result<bool> DockRemote::WriteValue(std::uint32_t root, std::string_view key,
                                                std::string_view name,
                                                const StoreValue& value) const {
  if (auto f = CheckRoot(root)) return Refuse<bool>(f->message);
  // kManagementKeyOrBelow lets the management key itself be named as well as any key under it.
  const auto path = CheckManagementKeyPath(key, KeyScope::kManagementKeyOrBelow);
  if (!path.ok()) return Refuse<bool>(path.error);
  if (name.find('\0') != std::string_view::npos) return Refuse<bool>("value name holds a NUL");
  if (auto refused = ProtectedValue(path.path, name)) return Refuse<bool>(std::move(*refused));
  const store::ValueWrite write{name, value.type, value.data};
  auto root_key = store::Key::OfRoot(store::Root::kLocalMachine);
  const auto st = root_key.WriteValues(path.path, std::span(&write, 1));
  if (st == store::Status::kInvalidArgument) {
    return Refuse<bool>("the store refused the value: " + std::string(store::StatusName(st)));
  }
  return {st == store::Status::kOk, std::nullopt};
}

// A key or value that is missing gives a default Result with no fault. A value that exists is
// turned into the portal's text form.
DockRemote::Result<std::string> DockRemote::ReadValue(std::uint32_t root, std::string_view key,
                                                      std::string_view name) const {
  if (auto f = CheckRoot(root)) return Refuse<std::string>(f->message);
  const auto path = CheckManagementKeyPath(key, KeyScope::kManagementKeyOrBelow);
  if (!path.ok()) return Refuse<std::string>(path.error);
  store::Key k;
  if (store::Open(store::Root::kLocalMachine, path.path, store::Access::kRead, &k) !=
      store::Status::kOk) {
    return {};
  }
  std::uint32_t type = 0;
  std::string data;
  if (k.ReadValue(name, store::kMaxValueDataBytes, &type, &data) != store::Status::kOk) return {};
  return {core::ValueText(type, data, core::ValueTextForm::kPortal), std::nullopt};
}

// All paths are checked before any read, and the first bad one refuses the whole call, naming its
// index. A key or value that is missing gives an empty string in its place, so out lines up with
// keys one to one.
DockRemote::Result<std::vector<std::string>> DockRemote::ReadValues(
    std::uint32_t root, const std::vector<std::string>& keys, std::string_view name) const {
  using R = std::vector<std::string>;
  if (auto f = CheckRoot(root)) return Refuse<R>(f->message);
  if (keys.size() > kMaxBatchItems) return Refuse<R>(TooMany(keys.size()));
  std::vector<std::string> paths;
  paths.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto path = CheckManagementKeyPath(keys[i], KeyScope::kManagementKeyOrBelow);
    if (!path.ok()) return Refuse<R>(fmt::format("keys[{}]: {}", i, path.error));
    paths.push_back(std::move(path.path));
  }
  R out;
  out.reserve(keys.size());
  for (const auto& path : paths) {
    store::Key k;
    std::uint32_t type = 0;
    std::string data;
    if (store::Open(store::Root::kLocalMachine, path, store::Access::kRead, &k) ==
            store::Status::kOk &&
        k.ReadValue(name, store::kMaxValueDataBytes, &type, &data) == store::Status::kOk) {
      out.push_back(core::ValueText(type, data, core::ValueTextForm::kPortal));
    } else {
      out.emplace_back();
    }
  }
  return {std::move(out), std::nullopt};
}

DockRemote::Result<std::vector<bool>> DockRemote::WriteValues(
    std::uint32_t root, const std::vector<ValueWriteItem>& items) const {
  using R = std::vector<bool>;
  if (auto f = CheckRoot(root)) return Refuse<R>(f->message);
  if (items.size() > kMaxBatchItems) return Refuse<R>(TooMany(items.size()));
  // Every item is checked before anything is written. The writes to one
  // key (paths compared ignoring case, as the store does) form one group.
  struct Group {
    std::string path;
    std::vector<std::size_t> items;
  };
  std::vector<Group> groups;
  std::map<std::string, std::size_t> group_of;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto path = CheckManagementKeyPath(items[i].key, KeyScope::kManagementKeyOrBelow);
    if (!path.ok()) return Refuse<R>(fmt::format("keys[{}]: {}", i, path.error));
    if (items[i].name.find('\0') != std::string::npos) {
      return Refuse<R>(fmt::format("valueNames[{}]: value name holds a NUL", i));
    }
    if (auto refused = ProtectedValue(path.path, items[i].name)) {
      return Refuse<R>(fmt::format("valueNames[{}]: {}", i, *refused));
    }
    // Paths that differ only in case share one group. The map finds an existing group while the
    // vector keeps groups in first-seen order: "A\x" and "a\X" become one group under the first
    // spelling.
    const auto [it, added] = group_of.emplace(base::AsciiLowered(path.path), groups.size());
    if (added) groups.push_back({std::move(path.path), {}});
    groups[it->second].items.push_back(i);
  }
  // Every item starts as false, so an item is true only once its write succeeds.
  R out(items.size(), false);
  auto root_key = store::Key::OfRoot(store::Root::kLocalMachine);
  std::vector<store::ValueWrite> writes;
  for (const auto& g : groups) {
    writes.clear();
    for (const auto i : g.items) {
      writes.push_back({items[i].name, items[i].value.type, items[i].value.data});
    }
    const auto st = root_key.WriteValues(g.path, writes);
    if (st == store::Status::kInvalidArgument) {
      // One write the store refuses must not take the others with it.
      for (const auto i : g.items) {
        const store::ValueWrite one{items[i].name, items[i].value.type, items[i].value.data};
        out[i] = root_key.WriteValues(g.path, std::span(&one, 1)) == store::Status::kOk;
      }
      continue;
    }
    // Otherwise the group's outcome applies to every item in it.
    for (const auto i : g.items) out[i] = st == store::Status::kOk;
  }
  return {std::move(out), std::nullopt};
}

// A key that cannot be opened gives a default Result with no fault.
DockRemote::Result<std::vector<std::string>> DockRemote::ReadAllKeys(std::uint32_t root,
                                                                     std::string_view key) const {
  using R = std::vector<std::string>;
  if (auto f = CheckRoot(root)) return Refuse<R>(f->message);
  const auto path = CheckManagementKeyPath(key, KeyScope::kManagementKeyOrBelow);
  if (!path.ok()) return Refuse<R>(path.error);
  store::Key k;
  if (store::Open(store::Root::kLocalMachine, path.path, store::Access::kRead, &k) !=
      store::Status::kOk) {
    return {};
  }
  return {k.SubkeyNames(), std::nullopt};
}

// kStrictlyBelow keeps the management key itself out of reach; any key below it is removed with
// its whole subtree.
DockRemote::Result<bool> DockRemote::RemoveKey(std::uint32_t root, std::string_view key) const {
  if (auto f = CheckRoot(root)) return Refuse<bool>(f->message);
  const auto path = CheckManagementKeyPath(key, KeyScope::kStrictlyBelow);
  if (!path.ok()) return Refuse<bool>(path.error);
  auto root_key = store::Key::OfRoot(store::Root::kLocalMachine);
  const auto st = root_key.DeleteTree(path.path);
  // A key that is already gone counts as removed.
  return {st == store::Status::kOk || st == store::Status::kNotFound, std::nullopt};
}

// Five strings per module, in this order: subkey name, version text, model, upgrade policy
// (kAbsentNumber when unset), and total file size.
DockRemote::Result<std::vector<std::string>> DockRemote::GetSoftware(std::uint32_t root) const {
  using R = std::vector<std::string>;
  if (auto f = CheckRoot(root)) return Refuse<R>(f->message);
  R out;
  store::Key software;
  if (store::Open(store::Root::kLocalMachine, schema::kManagedSoftwarePath, store::Access::kRead,
                  &software) != store::Status::kOk) {
    return {};
  }
  for (const auto& name : software.SubkeyNames()) {
    store::Key module;
    if (software.Open(name, store::Access::kRead, &module) != store::Status::kOk) continue;
    const auto model = ReadInt32(module, schema::kModel);
    if (!model) continue;  // a module for no model is offered to nobody
    const auto major = ReadInt32(module, schema::kMajorVersion);
    const auto version = ModuleVersionText(
        model, major, ReadInt32(module, schema::kMinorVersion).value_or(0),
        ReadInt32(module, schema::kMajorBuild).value_or(0),
        ReadInt32(module, schema::kMinorBuild).value_or(0),
        major ? std::nullopt : ReadString(module, schema::kVersion, kListTextCapacity));
    out.push_back(name);
    out.push_back(version);
    out.push_back(std::to_string(*model));
    out.push_back(
        std::to_string(ReadInt32(module, schema::kUpgradePolicy).value_or(schema::kAbsentNumber)));
    out.push_back(std::to_string(ModuleSize(module)));
  }
  return {std::move(out), std::nullopt};
}

DockRemote::Result<std::vector<std::string>> DockRemote::GetTerminalData(std::uint32_t root) const {
  using R = std::vector<std::string>;
  if (auto f = CheckRoot(root)) return Refuse<R>(f->message);
  store::Key terminals;
  if (store::Open(store::Root::kLocalMachine, schema::kManagedTerminalsPath, store::Access::kRead,
                  &terminals) != store::Status::kOk) {
    return {};
  }
  // Read once for all terminals and used by GroupElementsOf to check each terminal's groups.
  const auto groups = ExistingGroupNames();
  const auto names = terminals.SubkeyNames();
  // The values a row needs, in the order they are asked for below.
  static constexpr std::string_view kWanted[] = {
      schema::kPortalGroup, schema::kConfigurationGroup, schema::kTerminalName, schema::kIpAddr,
      schema::kModel,       schema::kContactTime,        schema::kSerialNumber, schema::kOs,
      schema::kSubnetMask,  schema::kSwVersionCd,
  };
  // These indexes name positions in kWanted and must stay in the same order.
  enum { kPortal, kConfig, kName, kIp, kModelValue, kContact, kSerial, kOsValue, kMask, kSw };
  R out;
  out.reserve(names.size() * 11);
  for (const auto& mac : names) {
    store::Key t;
    if (terminals.Open(mac, store::Access::kRead, &t) != store::Status::kOk) continue;
    // One pass over the key's values (the store loads them at once)
    // instead of a lookup per value.
    std::optional<std::string> found[std::size(kWanted)];
    std::optional<std::int32_t> model;
    std::string name;
    std::uint32_t type = 0;
    std::string data;
    // A value too long for a list field is passed over.
    store::ValueWalk walk(t, store::kMaxValueNameBytes + 1, kListTextCapacity);
    while (walk.Next(&name, &type, &data)) {
      for (std::size_t w = 0; w < std::size(kWanted); ++w) {
        // Names match ignoring case; once a value matches one wanted name, the search stops.
        if (!EqualsIgnoreCase(name, kWanted[w])) continue;
        if (w == kModelValue) {
          model = NumberOfStoreValue(type, data);
        } else {
          // Text is cut at its first NUL.
          found[w] = data.substr(0, data.find('\0'));
        }
        break;
      }
    }
    // A value the terminal lacks becomes an empty field.
    auto text = [&](int w) { return found[w].value_or(std::string()); };
    auto elements = GroupElementsOf(found[kPortal], found[kConfig], groups);
    out.push_back(mac);                                             // 0
    out.push_back(std::move(elements.own));                         // 1
    out.push_back(text(kName));                                     // 2
    out.push_back(text(kIp));                                       // 3
    out.push_back(model ? std::to_string(*model) : std::string());  // 4
    out.push_back(text(kContact));                                  // 5
    out.push_back(text(kSerial));                                   // 6
    out.push_back(text(kOsValue));                                  // 7
    out.push_back(text(kMask));                                     // 8
    out.push_back(text(kSw));                                       // 9
    out.push_back(std::move(elements.assigned));                    // 10
  }
  return {std::move(out), std::nullopt};
}

DockRemote::Result<bool> DockRemote::CheckForConfig(std::string_view group_ref) const {
  const auto ref = ParseGroupRef(group_ref);
  // The reference is checked before any file is touched; a bad one is the caller's error.
  if (!ref) return Refuse<bool>("expected \"<model key>\\<group name>\" with two plain names");
  return {GroupFiles(InstallationDirectory()).HasConfig(*ref), std::nullopt};
}

DockRemote::Result<bool> DockRemote::ClearGroup(std::string_view group_ref) const {
  const auto ref = ParseGroupRef(group_ref);
  if (!ref) return Refuse<bool>("expected \"<model key>\\<group name>\" with two plain names");
  std::string error;
  // File failures are server faults, carrying GroupFiles' error text.
  if (!GroupFiles(InstallationDirectory()).Clear(*ref, &error)) return Refuse<bool>(error, false);
  return {true, std::nullopt};
}

DockRemote::Result<bool> DockRemote::WriteGroup(std::string_view group_ref) const {
  const auto ref = ParseGroupRef(group_ref);
  if (!ref) return Refuse<bool>("expected \"<model key>\\<group name>\" with two plain names");
  std::string error;
  if (!GroupFiles(InstallationDirectory()).Ensure(*ref, &error)) return Refuse<bool>(error, false);
  return {true, std::nullopt};
}

DockRemote::Result<bool> DockRemote::BackupGroups(std::string_view backup_name) const {
  // The name is checked before the installation directory is looked up.
  if (!IsSafeBackupName(backup_name)) return Refuse<bool>("bad backup name");
  std::string error;
  if (!GroupFiles(InstallationDirectory()).Backup(backup_name, &error)) {
    return Refuse<bool>(error, false);
  }
  return {true, std::nullopt};
}

DockRemote::Result<bool> DockRemote::RestoreGroups(std::string_view backup_name) const {
  if (!IsSafeBackupName(backup_name)) return Refuse<bool>("bad backup name");
  std::string error;
  // Unlike BackupGroups, a failed restore gives false with no fault, and the error text is not
  // returned.
  const bool ok = GroupFiles(InstallationDirectory()).Restore(backup_name, &error);
  return {ok, std::nullopt};
}

DockRemote::Result<bool> DockRemote::UpdateSwVersionCode() const {
  // Terminals that reported a software version but never got a baseline
  // from a save get one now, so the console's comparison has a start.
  store::Key terminals;
  if (store::Open(store::Root::kLocalMachine, schema::kManagedTerminalsPath, store::Access::kFull,
                  &terminals) != store::Status::kOk) {
    // No terminals key means there is nothing to update, which counts as success.
    return {true, std::nullopt};
  }
  for (const auto& mac : terminals.SubkeyNames()) {
    store::Key t;
    if (terminals.Open(mac, store::Access::kFull, &t) != store::Status::kOk) continue;
    // A terminal that already has a baseline, even an empty one, is left alone.
    if (ReadString(t, schema::kPrevSwVersionCode, kListTextCapacity)) continue;
    auto current = ReadString(t, schema::kSwVersionCd, kListTextCapacity);
    // A terminal with no reported version gets the baseline "0.0".
    if (!current || current->empty()) current = "0.0";
    t.WriteValue(schema::kPrevSwVersionCode, store::kString, *current);
  }
  return {true, std::nullopt};
}

DockRemote::Result<bool> DockRemote::ShellProgram(std::string_view command) const {
  // The command is trimmed and compared ignoring case, and it must be the single allowed command.
  const auto cmd = TrimXml(command);
  if (!EqualsIgnoreCase(cmd, "iisreset")) {
    return Refuse<bool>("command not allowed: only \"iisreset\" is served");
  }
  // With no restart callback configured, this is the server's fault, not the caller's.
  if (!options_.request_restart) return Refuse<bool>("restart is not available", false);
  options_.request_restart();
  return {true, std::nullopt};
}

}  // namespace orv::portal
