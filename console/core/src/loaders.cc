/*
 * Fills a PortalData from a PortalRemote, with one Get function per kind of management data, and
 * provides the text conversions they use for model codes, operating-system codes and byte sizes.
 * Each Get function first clears its own marker in data->incomplete and sets it again on any
 * failed read, so the marker list reflects the latest attempt of each load. The software and
 * terminal loads map model codes through data->Models, and the reference and configuration loads
 * walk Models, Groups and Terminals. These loads therefore work on whatever the earlier loads left
 * there. Per-key values are fetched in batches through detail::ReadValuesInSlices, and the results
 * are read by the same index as the keys sent.
 */
#include "orv/console/loaders.h"

#include <langinfo.h>
#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "batch_calls.h"
#include "orv/support/variant.h"

namespace orv::console {
namespace {

// Builds a key path under kManagementKey, with a backslash between the parts.
std::string Key(std::string_view tail) {
  return std::string(kManagementKey) + "\\" + std::string(tail);
}

// Drops every copy of the marker.
void Unmark(PortalData* data, std::string_view what) { std::erase(data->incomplete, what); }

// Adds the marker only once, however many reads fail, so the warning lists each kind a single
// time.
void Mark(PortalData* data, std::string_view what) {
  for (const auto& w : data->incomplete) {
    if (w == what) return;
  }
  data->incomplete.emplace_back(what);
}

// Progress is optional, and a null sink is ignored. Steps with no known count pass 0 as the total.
void Report(Progress* progress, std::string_view step, std::size_t done, std::size_t total) {
  if (progress != nullptr) progress->Report(step, done, total);
}

// Element i of a flat answer; a short answer reads as empty there.
const std::string& At(const std::vector<std::string>& v, std::size_t i) {
  // One shared empty string, so the returned reference stays valid after the call.
  static const std::string kNone;
  return i < v.size() ? v[i] : kNone;
}

}  // namespace

// On a failed listing, Models keep their previous contents and the kind is marked; an empty
// listing also leaves them as they were. Otherwise the list is replaced in full with one entry per
// key, and a model whose code could not be read is kept without it.
void GetManagedModels(PortalRemote& portal, PortalData* data, Progress* progress) {
  Unmark(data, kIncompleteModels);
  const std::string base = Key("Managed Models");
  auto names = portal.ReadAllKeys(kRoot, base);
  if (!names.ok()) {
    Mark(data, kIncompleteModels);
    return;
  }
  if (names.value->empty()) return;
  std::vector<std::string> keys;
  keys.reserve(names.value->size());
  for (const auto& n : *names.value) keys.push_back(detail::SubKey(base, n));
  // One batched read of the Model value under each model key.
  auto codes = detail::ReadValuesInSlices(portal, keys, "Model", progress, "Loading models");
  std::vector<ModelInfo> models;
  models.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ModelInfo m;
    m.Name = (*names.value)[i];
    if (codes[i].ok()) {
      m.TypeCode = *codes[i].value;
    } else {
      Mark(data, kIncompleteModels);
    }
    models.push_back(std::move(m));
  }
  data->Models = std::move(models);
}

// Five strings per module, in the order name, version, model code, policy and size.
void GetSoftware(PortalRemote& portal, PortalData* data, Progress* progress) {
  Unmark(data, kIncompleteSoftware);
  Report(progress, "Loading software modules", 0, 0);
  auto flat = portal.GetSoftware(kRoot);
  if (!flat.ok()) {
    Mark(data, kIncompleteSoftware);
    return;
  }
  const auto& v = *flat.value;
  if (v.empty()) return;
  // A partial last record is still parsed. With 12 strings, the third module takes v[10] and v[11]
  // as name and version, and its other fields are built from empty text.
  if (v.size() % 5 != 0) Mark(data, kIncompleteSoftware);  // an answer cut short
  std::vector<SoftwareInfo> modules;
  // The +1 makes room for that partial record.
  modules.reserve(v.size() / 5 + 1);
  for (std::size_t start = 0; start < v.size(); start += 5) {
    SoftwareInfo s;
    s.Name = At(v, start);
    s.Version = At(v, start + 1);
    s.Model = MapModel(data->Models, At(v, start + 2));
    s.Policy = At(v, start + 3);
    s.Size = FormatSize(At(v, start + 4));
    modules.push_back(std::move(s));
  }
  data->SoftwareModules = std::move(modules);
}

// Rebuilds the terminal list from eleven strings per terminal, then reads each terminal's previous
// version code in batches. When keep_groups is set, it also puts back the groups the old list had
// for the same MAC addresses.
void GetTerminals(PortalRemote& portal, PortalData* data, bool keep_groups, Progress* progress) {
  Unmark(data, kIncompleteTerminals);
  // The old MAC and group pairs are saved first, because the reset below discards them.
  std::vector<std::pair<std::string, std::string>> kept;
  kept.reserve(data->Terminals.size());
  for (const auto& t : data->Terminals) kept.emplace_back(t.MACAddress, t.Group);
  // The list starts as one empty entry, which the first terminal overwrites; if the portal read
  // fails, the list stays that way.
  data->Terminals.assign(1, {});

  Report(progress, "Loading terminals", 0, 0);
  auto flat = portal.GetTerminalData(kRoot);
  if (!flat.ok()) {
    Mark(data, kIncompleteTerminals);
    return;
  }
  const auto& v = *flat.value;
  if (v.size() % 11 != 0) Mark(data, kIncompleteTerminals);  // an answer cut short

  auto& terminals = data->Terminals;
  bool stopped = false;
  std::size_t entry = 0;
  // entry counts records, and the vector grows by one entry each time entry runs past its end.
  for (std::size_t start = 0; start < v.size(); start += 11, ++entry) {
    if (entry >= terminals.size()) terminals.resize(entry + 1);
    TerminalInfo& t = terminals[entry];
    t.MACAddress = At(v, start);
    if (t.MACAddress.empty()) {
      // The portal's list ends at a terminal without a key; the empty
      // entry stays last, as the other views expect.
      stopped = true;
      break;
    }
    // UNASSIGNED and an empty group both become Unassigned, and a non-empty eleventh field
    // overrides either.
    const std::string& group = At(v, start + 1);
    t.Group = group == "UNASSIGNED" ? std::string("Unassigned") : group;
    if (t.Group.empty()) t.Group = "Unassigned";
    t.Name = At(v, start + 2);
    t.IPAddress = At(v, start + 3);
    // The code is first matched against the loaded models' type codes, and whatever comes back
    // then goes through the fixed code table.
    t.Model = FixedModelName(MapModel(data->Models, At(v, start + 4)));
    // An empty contact time shows as NA.
    t.ContactTime = At(v, start + 5).empty() ? std::string("NA") : At(v, start + 5);
    t.OS = OsName(At(v, start + 7));
    t.SubnetMask = At(v, start + 8);
    t.SWVersionCode = At(v, start + 9);
    if (!At(v, start + 10).empty()) t.Group = At(v, start + 10);
  }

  // Each loaded terminal's "PrevSWVersionCode", read in batches.
  const std::size_t loaded = stopped ? terminals.size() - 1 : (v.empty() ? 0 : terminals.size());
  std::vector<std::string> keys;
  keys.reserve(loaded);
  const std::string base = Key("Managed Terminals");
  for (std::size_t i = 0; i < loaded; ++i)
    keys.push_back(detail::SubKey(base, terminals[i].MACAddress));
  auto prev =
      detail::ReadValuesInSlices(portal, keys, "PrevSWVersionCode", progress, "Loading terminals");
  // A failed read leaves that terminal's previous version code as it was and marks the kind, but
  // the other terminals still get theirs.
  for (std::size_t i = 0; i < loaded; ++i) {
    if (prev[i].ok()) {
      terminals[i].PrevSWVersionCode = *prev[i].value;
    } else {
      Mark(data, kIncompleteTerminals);
    }
  }

  // Groups are restored only for a list that ended normally.
  if (!keep_groups || stopped) return;
  std::unordered_map<std::string, std::string> last_group;  // the last copy wins
  for (const auto& [mac, group] : kept) {
    if (!mac.empty()) last_group[mac] = group;
  }
  // present keeps both a reloaded MAC and a repeated old MAC from being added twice.
  std::unordered_map<std::string, bool> present;
  for (auto& t : terminals) {
    if (t.MACAddress.empty()) continue;
    present[t.MACAddress] = true;
    // A kept group replaces the one the portal just sent for the same MAC.
    if (auto it = last_group.find(t.MACAddress); it != last_group.end()) t.Group = it->second;
  }
  // Old terminals the portal no longer lists are appended with only their MAC and group.
  for (const auto& [mac, group] : kept) {
    if (mac.empty() || present.count(mac) != 0) continue;
    present[mac] = true;
    TerminalInfo t;
    t.MACAddress = mac;
    t.Group = last_group[mac];
    // An empty table is one empty entry: fill it instead of adding after it.
    if (terminals.size() == 1 && terminals[0] == TerminalInfo{}) {
      terminals[0] = std::move(t);
    } else {
      terminals.push_back(std::move(t));
    }
  }
}

// Groups are read as the subkeys of the first model key under ManagedGroups. On any failure or
// empty listing, Groups keep their previous contents.
void GetGroups(PortalRemote& portal, PortalData* data, Progress* progress) {
  Unmark(data, kIncompleteGroups);
  Report(progress, "Loading groups", 0, 0);
  const std::string base = Key("ManagedGroups");
  auto models = portal.ReadAllKeys(kRoot, base);
  if (!models.ok()) {
    Mark(data, kIncompleteGroups);
    return;
  }
  if (models.value->empty()) return;  // no groups yet
  // Every model key holds the same groups.
  auto groups = portal.ReadAllKeys(kRoot, base + "\\" + models.value->front());
  if (!groups.ok()) {
    Mark(data, kIncompleteGroups);
    return;
  }
  if (groups.value->empty()) return;
  data->Groups = std::move(*groups.value);
}

// Three batched reads over the same backup keys, one per value. A failed value leaves that field
// as constructed and marks the kind, but the entry is still listed.
void GetBackupData(PortalRemote& portal, PortalData* data, Progress* progress) {
  Unmark(data, kIncompleteBackups);
  const std::string base = "SOFTWARE\\Orv\\Kestrel Management\\Backups";
  auto names = portal.ReadAllKeys(kRoot, base);
  if (!names.ok()) {
    Mark(data, kIncompleteBackups);
    return;
  }
  if (names.value->empty()) return;
  std::vector<std::string> keys;
  keys.reserve(names.value->size());
  for (const auto& n : *names.value) keys.push_back(detail::SubKey(base, n));
  auto dates = detail::ReadValuesInSlices(portal, keys, "Date", progress, "Loading backups");
  auto times = detail::ReadValuesInSlices(portal, keys, "Time", progress, "Loading backups");
  auto memos = detail::ReadValuesInSlices(portal, keys, "Memo", progress, "Loading backups");
  std::vector<BackupInfo> entries;
  entries.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    BackupInfo b;
    b.Name = (*names.value)[i];
    for (auto [result, field] : {std::pair{&dates[i], &b.Date}, std::pair{&times[i], &b.Time},
                                 std::pair{&memos[i], &b.Memo}}) {
      if (result->ok()) {
        *field = *result->value;
      } else {
        Mark(data, kIncompleteBackups);
      }
    }
    entries.push_back(std::move(b));
  }
  data->BackupEntries = std::move(entries);
}

// Sets IsReference on each terminal whose MAC is the ReferenceTerm stored for a model and group
// pair, and whose own group and model match that pair.
void GetRefTerm(PortalRemote& portal, PortalData* data, Progress* progress) {
  Unmark(data, kIncompleteReferences);
  // Model and group pairs with a name on both sides; the empty entry of an
  // empty table names no key.
  std::vector<std::pair<const ModelInfo*, const std::string*>> pairs;
  std::vector<std::string> keys;
  const std::string base = Key("ManagedGroups");
  for (const auto& m : data->Models) {
    if (m.Name.empty()) continue;
    for (const auto& g : data->Groups) {
      if (g.empty()) continue;
      pairs.emplace_back(&m, &g);
      keys.push_back(detail::SubKey(detail::SubKey(base, m.Name), g));
    }
  }
  auto refs = detail::ReadValuesInSlices(portal, keys, "ReferenceTerm", progress,
                                         "Loading reference terminals");
  // A multimap, because the list may hold the same MAC more than once. The pointers stay valid
  // because Terminals is not resized below.
  std::unordered_multimap<std::string, TerminalInfo*> by_mac;
  for (auto& t : data->Terminals) by_mac.emplace(t.MACAddress, &t);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (!refs[i].ok()) {
      Mark(data, kIncompleteReferences);
      return;  // the flags set so far stay
    }
    const std::string& r = *refs[i].value;
    // An empty value means that pair has no reference terminal.
    if (r.empty()) continue;
    auto [b, e] = by_mac.equal_range(r);
    for (auto it = b; it != e; ++it) {
      TerminalInfo& t = *it->second;
      if (t.Group == *pairs[i].second && t.Model == pairs[i].first->Name) t.IsReference = true;
    }
  }
}

// Rebuilds ConfiguredGroups as one empty first entry, plus a {group, model} entry for each pair
// the portal reports as configured.
void GetConfig(PortalRemote& portal, PortalData* data, Progress* progress) {
  Unmark(data, kIncompleteConfigurations);
  data->ConfiguredGroups.assign(1, {});
  std::size_t done = 0;
  const std::size_t total = data->Models.size() * data->Groups.size();
  for (const auto& m : data->Models) {
    for (const auto& g : data->Groups) {
      // Progress counts every pair, skipped ones included, so done runs from 0 to total - 1.
      Report(progress, "Loading group configurations", done++, total);
      if (m.Name.empty() || g.empty()) continue;
      // The key is the model name and the group joined by a backslash.
      auto has = portal.CheckForConfig(m.Name + "\\" + g);
      if (!has.ok()) {
        // Unknown is not "configured": the pair stays out and saving waits
        // for a load that can tell.
        Mark(data, kIncompleteConfigurations);
        continue;
      }
      if (*has.value) data->ConfiguredGroups.push_back({g, m.Name});
    }
  }
}

// Empty when everything loaded; otherwise the markers joined by commas, in the order they were
// marked.
std::string IncompleteWarning(const PortalData& data) {
  if (data.complete()) return {};
  std::string what;
  for (const auto& w : data.incomplete) {
    if (!what.empty()) what += ", ";
    what += w;
  }
  return "Warning: the management data could not be loaded completely (" + what +
         "); saving is disabled until a login loads everything.";
}

// The first model whose TypeCode equals the text gives its Name. An unknown code is returned as it
// came, so it still shows.
std::string MapModel(const std::vector<ModelInfo>& models, std::string_view text) {
  for (const auto& m : models) {
    if (m.TypeCode == text) return m.Name;
  }
  return std::string(text);
}

// Exact match on the code; text not in the table is returned unchanged.
std::string FixedModelName(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"0", "KX-10"},  {"1", "KX-20"}, {"2", "KX-30"},   {"3", "KX-21"},
      {"6", "KX-40"},  {"7", "KX-12"}, {"8", "KX-22"},   {"9", "KX-23"},
      {"10", "KX-41"}, {"32", "PC"},   {"200", "KX-42"}, {"", "UNKNOWN"},
  };
  for (const auto& [code, name] : kTable) {
    if (code == text) return std::string(name);
  }
  return std::string(text);
}

// Exact match on the code; any code not in the table gets the fallback name instead of itself.
std::string OsName(std::string_view code) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"1", "Windows 3x"},    {"2", "Windows 95"}, {"3", "Windows 95 OSR2"}, {"4", "Windows 98"},
      {"5", "Windows 98 SE"}, {"6", "Windows ME"}, {"7", "Windows NT"},      {"8", "Windows 2000"},
      {"9", "Windows XP"},    {"1000", "CE 2.12"}, {"1001", "Windows E-NT"}, {"1002", "CE.NET"},
      {"2000", "Linux"},
  };
  for (const auto& [c, name] : kTable) {
    if (c == code) return std::string(name);
  }
  return "Legacy CE 2.12";
}

// Read once, on first use, from the environment's numeric locale through a separate locale object,
// so later locale changes are not seen. A missing or empty separator becomes a comma.
const std::string& ThousandsSeparator() {
  static const std::string separator = [] {
    std::string s;
    // The user's numeric conventions without touching the process locale.
    if (locale_t loc = newlocale(LC_NUMERIC_MASK, "", nullptr); loc != nullptr) {
      if (const char* t = nl_langinfo_l(THOUSEP, loc); t != nullptr) s = t;
      freelocale(loc);
    }
    return s.empty() ? std::string(",") : s;
  }();
  return separator;
}

std::string FormatSize(std::string_view text) { return FormatSize(text, ThousandsSeparator()); }

// With a comma, "1234567" gives "1,234,567". Text that does not parse, or is not finite, is
// returned unchanged.
std::string FormatSize(std::string_view text, std::string_view separator) {
  const auto number = support::ParseNumber(text);
  // 2^63 and beyond have no whole-number form here; such a text stays.
  if (!number || !std::isfinite(*number) || std::fabs(*number) >= 9.2e18) {
    return std::string(text);
  }
  return FormatSize(static_cast<std::int64_t>(std::llround(*number)), separator);
}

// A separator goes before each digit whose count of remaining digits is a multiple of three; for 7
// digits, that is before positions 1 and 4.
std::string FormatSize(std::int64_t bytes, std::string_view separator) {
  const bool negative = bytes < 0;
  // The magnitude as unsigned, so the smallest number has one too.
  std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(bytes) + 1 : static_cast<std::uint64_t>(bytes);
  std::string digits = std::to_string(magnitude);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

std::optional<std::int64_t> ParseSize(std::string_view formatted) {
  return ParseSize(formatted, ThousandsSeparator());
}

// Accepts an optional leading minus and digits, with single separators only between digits. Groups
// of three are not checked, so "12,34" reads as 1234, while ",1", "1," and "1,,2" are rejected. An
// empty separator accepts digits only.
std::optional<std::int64_t> ParseSize(std::string_view formatted, std::string_view separator) {
  std::string digits;
  bool negative = false;
  std::size_t i = 0;
  if (!formatted.empty() && formatted[0] == '-') {
    negative = true;
    i = 1;
  }
  // An empty text or a lone minus sign has no digits.
  if (i == formatted.size()) return std::nullopt;
  bool after_digit = false;
  while (i < formatted.size()) {
    if (!separator.empty() && formatted.substr(i, separator.size()) == separator) {
      // A separator only between digits.
      if (!after_digit || i + separator.size() >= formatted.size()) return std::nullopt;
      i += separator.size();
      after_digit = false;
      continue;
    }
    const char c = formatted[i];
    if (c < '0' || c > '9') return std::nullopt;
    digits += c;
    after_digit = true;
    ++i;
  }
  // More than 19 digits cannot fit in int64.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Guards the unsigned accumulation before the signed limit is applied.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  // The negative limit is one larger, so "-9223372036854775808" maps to INT64_MIN, which cannot be
  // made by negating a positive int64.
  const std::uint64_t limit =
      negative ? static_cast<std::uint64_t>(INT64_MAX) + 1 : static_cast<std::uint64_t>(INT64_MAX);
  if (value > limit) return std::nullopt;
  if (negative) return value == limit ? INT64_MIN : -static_cast<std::int64_t>(value);
  return static_cast<std::int64_t>(value);
}

}  // namespace orv::console
