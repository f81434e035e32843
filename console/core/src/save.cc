#include <charconv>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "batch_calls.h"
#include "orv/base/text.h"
#include "orv/console/session.h"
#include "orv/support/local_settings.h"

namespace orv::console {
namespace {

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += ", ";
    out += i;
  }
  return out;
}

// A window size in twips as the settings keep it: the shortest text that
// reads back to the same single-precision number.
std::string TwipsText(double twips) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(twips));
  return std::string(buf, r.ptr);
}

class Saver {
 public:
  Saver(PortalRemote& portal, PortalData* data, std::string_view backup_name, Progress* progress)
      : portal_(portal), data_(*data), progress_(progress), backup_(!backup_name.empty()) {
    const std::string k(kManagementKey);
    const std::string base = backup_ ? k + "\\Backups\\" + std::string(backup_name) : k;
    header_ = base;
    groups_base_ = base + "\\ManagedGroups";
    terminals_base_ = base + "\\Managed Terminals";
  }

  SaveResult Run(std::string_view backup_name, std::string_view memo, LocalTime now) {
    if (backup_) Step(portal_.BackupGroups(backup_name).ok());
    Step(portal_.UpdateSWVersionCode().ok());
    if (backup_) {
      // The header is not part of the configuration: a failed write of it
      // is skipped like any failed step.
      HeaderWrite("Date", support::Variant(DateValue(now)));
      HeaderWrite("Time", support::Variant(TimeValue(now)));
      HeaderWrite("Memo", support::Variant(std::string(memo)));
    }
    Step(portal_.removekey(kRoot, groups_base_).ok());
    SaveGroups();
    SaveTerminals();
    SavePolicies();
    return result_;
  }

 private:
  void Step(bool ok) {
    if (!ok) ++result_.skipped_steps;
  }
  void Count(const PortalResult<bool>& r) {
    if (!r.ok() || !*r.value) ++result_.failed_writes;
  }
  void HeaderWrite(std::string_view name, const support::Variant& value) {
    auto r = portal_.writeValue(kRoot, header_, name, value);
    Step(r.ok() && *r.value);
  }

  // Every model and non-empty group gets its key and "ReferenceTerm", so
  // groups are rebuilt from scratch; a pair with a reference terminal has
  // its configuration cleared on the portal. One call after the other: the
  // portal's group jobs may read what was just written.
  void SaveGroups() {
    std::map<std::pair<std::string, std::string>, std::vector<const TerminalInfo*>> references;
    for (const auto& t : data_.Terminals) {
      if (t.IsReference) references[{t.Model, t.Group}].push_back(&t);
    }
    for (const auto& m : data_.Models) {
      if (m.Name.empty()) continue;  // the empty entry of an empty table
      for (const auto& g : data_.Groups) {
        if (g.empty()) continue;
        const std::string key = groups_base_ + "\\" + m.Name + "\\" + g;
        const std::string pair = m.Name + "\\" + g;
        Count(portal_.writeValue(kRoot, key, "ReferenceTerm", support::Variant("")));
        if (auto it = references.find({m.Name, g}); it != references.end()) {
          for (const TerminalInfo* t : it->second) {
            Count(portal_.writeValue(kRoot, key, "ReferenceTerm", support::Variant(t->MACAddress)));
            changed_.insert({t->Model, t->Group});
            Step(portal_.ClearGroup(pair).ok());
          }
        }
        Step(portal_.WriteGroup(pair).ok());
      }
    }
  }

  // Each terminal's "Portal Group", and "PrevSWVersionCode" where its
  // group's configuration was cleared or its group changed. Reads and
  // writes go in batches; a run holds no terminal key twice (keys compare
  // ignoring case, like the store), so every read sees what the terminals
  // before it wrote, as it would one call at a time.
  void SaveTerminals() {
    auto& terminals = data_.Terminals;
    std::vector<std::size_t> run;
    std::unordered_set<std::string> keys_in_run;
    for (std::size_t i = 0; i < terminals.size(); ++i) {
      const std::string& mac = terminals[i].MACAddress;
      if (mac.empty()) continue;  // no terminal: the empty entry of an empty table
      if (!keys_in_run.insert(base::AsciiLowered(mac)).second) {
        SaveTerminalRun(run);
        run.clear();
        keys_in_run = {base::AsciiLowered(mac)};
      }
      run.push_back(i);
    }
    SaveTerminalRun(run);
  }

  void SaveTerminalRun(const std::vector<std::size_t>& run) {
    if (run.empty()) return;
    auto& terminals = data_.Terminals;
    std::vector<std::string> keys;
    keys.reserve(run.size());
    for (std::size_t i : run)
      keys.push_back(detail::SubKey(terminals_base_, terminals[i].MACAddress));
    const auto current =
        detail::ReadValuesInSlices(portal_, keys, "Portal Group", progress_, "Saving terminals");

    std::vector<PortalRemote::Write> writes;
    writes.reserve(run.size() * 2);
    const bool cleared = !changed_.empty();
    for (std::size_t n = 0; n < run.size(); ++n) {
      TerminalInfo& t = terminals[run[n]];
      const std::string key = keys[n] + "\\";
      if (cleared && changed_.count({t.Model, t.Group}) != 0) {
        // The group's configuration was cleared: its terminals start over
        // from their current version. One write however often the pair
        // was named; the value is the same each time.
        writes.push_back(
            {key, "PrevSWVersionCode",
             support::Variant(t.SWVersionCode.empty() ? std::string("0.0") : t.SWVersionCode)});
        t.PrevSWVersionCode = t.SWVersionCode;
      }
      if (!current[n].ok()) {
        // Unknown stored group: no change can be told, so none is acted on.
        Step(false);
      } else if (base::AsciiUppered(t.Group) != base::AsciiUppered(*current[n].value)) {
        writes.push_back({key, "PrevSWVersionCode", support::Variant(t.SWVersionCode)});
        t.PrevSWVersionCode = t.SWVersionCode;
      }
      writes.push_back({key, "Portal Group", support::Variant(t.Group)});
    }
    for (const auto& r :
         detail::WriteValuesInSlices(portal_, writes, progress_, "Saving terminals")) {
      Count(r);
    }
  }

  // Policies always go to the live modules, also with a backup.
  void SavePolicies() {
    std::vector<PortalRemote::Write> writes;
    const std::string base = std::string(kManagementKey) + "\\Managed Software\\";
    for (const auto& s : data_.SoftwareModules) {
      if (s.Name.empty()) continue;
      const auto code = support::Variant(s.Policy).ToInt32();
      if (!code.ok() || code.value < INT16_MIN || code.value > INT16_MAX) {
        Step(false);  // not a 16-bit number: nothing to write
        continue;
      }
      writes.push_back({base + s.Name, "Upgrade Policy",
                        support::Variant(static_cast<std::int16_t>(code.value))});
    }
    for (const auto& r :
         detail::WriteValuesInSlices(portal_, writes, progress_, "Saving policies")) {
      Count(r);
    }
  }

  PortalRemote& portal_;
  PortalData& data_;
  Progress* progress_;
  bool backup_;
  std::string header_;
  std::string groups_base_;
  std::string terminals_base_;
  std::set<std::pair<std::string, std::string>> changed_;  // (model, group)
  SaveResult result_;
};

}  // namespace

std::string SaveErrorText(std::size_t failed_writes) {
  return std::string(kSaveErrorMessage) + "\r\n(" + std::to_string(failed_writes) +
         (failed_writes == 1 ? " value" : " values") + " could not be written.)";
}

std::string SaveRefusedText(const PortalData& data) {
  return "The management data could not be loaded completely (" + Joined(data.incomplete) +
         "), so nothing was saved. Please log in again to load everything before saving.";
}

SaveResult SaveConfiguration(PortalRemote& portal, PortalData* data, std::string_view backup_name,
                             std::string_view memo, Dialogs& dialogs, LocalTime now,
                             Progress* progress) {
  if (!data->complete()) {
    // Writing back tables that could not be read would remove from the
    // store what they lack.
    SaveResult refused;
    refused.refused = true;
    dialogs.Show(
        {SaveRefusedText(*data), std::string(kSaveTitle), Buttons::kOk, Icon::kExclamation});
    return refused;
  }
  SaveResult result = Saver(portal, data, backup_name, progress).Run(backup_name, memo, now);
  if (result.failed_writes != 0) {
    dialogs.Show({SaveErrorText(result.failed_writes), "", Buttons::kOk, Icon::kExclamation});
  }
  return result;
}

bool SaveConfigurationButton(PortalRemote& portal, PortalData* data, Dialogs& dialogs,
                             LocalTime now, WindowSize size, Progress* progress) {
  const Answer answer = dialogs.Show(
      {std::string(kSaveQuestion), std::string(kSaveTitle), Buttons::kYesNo, Icon::kQuestion});
  if (answer != Answer::kYes) return false;
  SaveConfiguration(portal, data, "", "", dialogs, now, progress);
  const support::CLocalSettings settings;
  (void)settings.RidgeviewHeight(TwipsText(size.height_twips));
  (void)settings.RidgeviewWidth(TwipsText(size.width_twips));
  return true;
}

}  // namespace orv::console
