/*
 * Carries out the console's group and managed-device commands against the in-memory PortalData.
 * These commands add, remove and validate groups, toggle reference terminals, move terminals by
 * drag and drop, add a device by MAC address, restart the devices of one group and model, and
 * delete a device through the portal. Each command returns a CommandOutcome: its flags tell the
 * caller which tables to save and which views to refresh, and it lists every message shown through
 * the Dialogs, in order. Both tables keep a single default entry when they would otherwise be
 * empty, so adding fills that blank entry and removing the last entry puts one back.
 */
#include "orv/console/group_commands.h"

#include "orv/base/text.h"

#include <algorithm>
#include <cctype>

namespace orv::console {
namespace {

// Checked only after the length and the first character. Refusal messages list the characters in
// this order.
constexpr std::string_view kForbiddenGroupCharacters = "\\/:*?\"<>|";

// Characters, not bytes: a name of 30 accented letters is 30 long.
std::size_t CharacterCount(std::string_view text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For "\xC3\xA9", 0xC3 is
  // counted and 0xA9 is skipped, so the result is 1. Thirty such pairs are 60 bytes and count as
  // 30.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Builds a message box with an OK button and no icon unless told otherwise.
Message Box(std::string text, std::string title = {}, Buttons buttons = Buttons::kOk,
            Icon icon = Icon::kNone) {
  return {std::move(text), std::move(title), buttons, icon};
}

// Shows the message and records it in the outcome.
Answer Show(Dialogs& dialogs, CommandOutcome* out, const Message& message) {
  // Recorded before it is shown, so the outcome's list follows the order in which the user saw the
  // messages.
  out->messages.push_back(message);
  return dialogs.Show(message);
}

// Records what StartOrReport may show.
class RecordingDialogs : public Dialogs {
 public:
  // Forwards each message to the inner dialogs after recording it in the outcome. It keeps
  // references, so both the inner dialogs and the outcome must outlive it.
  RecordingDialogs(Dialogs& inner, CommandOutcome* out) : inner_(inner), out_(out) {}
  Answer Show(const Message& message) override {
    out_->messages.push_back(message);
    return inner_.Show(message);
  }

 private:
  Dialogs& inner_;
  CommandOutcome* out_;
};

// Every refusal while adding a managed device shares this title, the OK button and the exclamation
// icon.
Message DeviceEntryMessage(std::string text) {
  return Box(std::move(text), "Add Managed Device", Buttons::kOk, Icon::kExclamation);
}

// Accepts uppercase letters only, because every MAC address is normalized to uppercase before this
// check.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Returns the first terminal whose address matches exactly, or nullptr if none does. The pointer
// is valid until the terminal vector is next resized.
TerminalInfo* FindTerminal(PortalData* data, std::string_view mac) {
  for (TerminalInfo& t : data->Terminals) {
    if (t.MACAddress == mac) return &t;
  }
  return nullptr;
}

// A model counts as known only if it is listed in Models. An empty model is never known.
bool KnownModel(const PortalData& data, const std::string& model) {
  if (model.empty()) return false;
  return std::any_of(data.Models.begin(), data.Models.end(),
                     [&](const ModelInfo& m) { return m.Name == model; });
}

// True for the blank placeholder table: exactly one entry, equal to a default-constructed
// TerminalInfo.
bool IsSingleEmpty(const std::vector<TerminalInfo>& terminals) {
  return terminals.size() == 1 && terminals.front() == TerminalInfo{};
}

}  // namespace

// Opens the data entry line in group mode. The line is limited to the same maximum length that
// GroupNameRefusal checks.
DataEntryRequest StartAddGroup() {
  return {DataEntryMode::kGroup, "Enter Group Name:  ", kGroupNameMaxLength};
}

// The MAC entry line is limited to twelve characters, the length that AcceptManagedDevice requires
// after normalization.
DataEntryRequest StartAddManagedDevice() {
  return {DataEntryMode::kAddManagedDevice, "Enter a 12 digit MAC Address:  ", kMacEntryMaxLength};
}

// Runs three checks in a fixed order and returns the first refusal it finds: the length, then the
// first character, then the forbidden characters. A name of 31 slashes therefore gets the length
// message. The empty name passes all three checks.
std::optional<Message> GroupNameRefusal(std::string_view name) {
  const auto refuse = [](std::string text) {
    return Box(std::move(text), "Add New Group", Buttons::kOk, Icon::kExclamation);
  };
  if (CharacterCount(name) > kGroupNameMaxLength) {
    return refuse("Group names must not exceed 30 characters.");
  }
  // Only the first character is tested, so "Sales." and "Sa les" are accepted.
  if (!name.empty() && (name.front() == '.' || name.front() == ' ')) {
    return refuse(std::string(name) +
                  " is an invalid group name.\r\nA group name cannot start with a \".\" or an "
                  "empty space.");
  }
  if (name.find_first_of(kForbiddenGroupCharacters) != std::string_view::npos) {
    std::string list;
    for (char c : kForbiddenGroupCharacters) {
      list += ' ';
      list += c;
    }
    return refuse(std::string(name) +
                  " is an invalid group name.\r\nA group name cannot contain the following "
                  "characters: " +
                  list);
  }
  return std::nullopt;
}

// Returns true when the name is accepted, including the empty name. At most one message is shown.
bool ValidateGroupName(std::string_view name, Dialogs& dialogs) {
  const auto refusal = GroupNameRefusal(name);
  if (refusal) dialogs.Show(*refusal);
  return !refusal;
}

// Refused names keep the entry line open with the text selected. An empty name returns an outcome
// with no flags set. A duplicate, checked case-sensitively, is refused just like an invalid name.
// An accepted name either fills the blank placeholder or is appended.
CommandOutcome AcceptGroupName(PortalData* data, std::string_view name, Dialogs& dialogs) {
  CommandOutcome out;
  if (const auto refusal = GroupNameRefusal(name)) {
    Show(dialogs, &out, *refusal);
    out.select_entry_text = true;
    return out;
  }
  if (name.empty()) return out;
  // A group spelt like "Unassigned" would be taken for the root everywhere
  // and could never be removed again: it counts as existing.
  const bool exists = IsUnassigned(name) || std::find(data->Groups.begin(), data->Groups.end(),
                                                      name) != data->Groups.end();
  if (exists) {
    Show(dialogs, &out,
         Box("The group '" + std::string(name) +
             " ' already exists.  Please enter a unique group name."));
    out.select_entry_text = true;
    return out;
  }
  // The placeholder table is a single empty entry: the first real group replaces it instead of
  // being stored after it.
  if (data->Groups.size() == 1 && data->Groups.front().empty()) {
    data->Groups.front() = std::string(name);
  } else {
    data->Groups.emplace_back(name);
  }
  // The new group must be saved, the group desktops shown again, and the entry line closed.
  out.tables_changed = true;
  out.show_group_desktops = true;
  out.reset_data_entry = true;
  return out;
}

// Removes the group shown at the selected tree node after an OK/Cancel confirmation, moves its
// terminals to Unassigned, and then compacts the group table. A missing or out-of-range selection
// shows a message and asks for the selection index to be cleared.
CommandOutcome RemoveGroup(PortalData* data, const GroupTree& tree,
                           std::optional<std::size_t> selected_node, Dialogs& dialogs) {
  CommandOutcome out;
  if (!selected_node || *selected_node >= tree.nodes.size()) {
    Show(dialogs, &out, Box("Please select a group to remove first."));
    out.clear_selected_index = true;
    return out;
  }
  const TreeNode& node = tree.nodes[*selected_node];
  // Only real groups: the button is disabled for the root and model nodes.
  if (node.parent || node.key == kUnassignedKey) return out;

  const Message ask = Box("Are you sure you want to remove the " + node.text + " group?",
                          "Remove Group", Buttons::kOkCancel);
  // Anything other than OK, such as Cancel, returns an outcome with no flags set and leaves the
  // data unchanged.
  if (Show(dialogs, &out, ask) != Answer::kOk) return out;

  const std::string name = node.text;
  auto entry = std::find(data->Groups.begin(), data->Groups.end(), name);
  if (entry != data->Groups.end()) {
    for (TerminalInfo& t : data->Terminals) {
      if (t.Group == name) {
        t.Group = std::string(kUnassigned);
        // Unassigned terminals are never reference terminals.
        t.IsReference = false;
      }
    }
    // The entry is first emptied and then erased together with any other empty entries. With
    // {"A","B","C"}, removing B gives {"A","C"}. With {"A"} alone the size is 1, so the entry
    // stays as the placeholder {""}.
    entry->clear();
    if (data->Groups.size() > 1) {
      std::erase_if(data->Groups, [](const std::string& g) { return g.empty(); });
      if (data->Groups.empty()) data->Groups.emplace_back();
    }
    // Only set when the group was found in the table. The views are refreshed either way.
    out.tables_changed = true;
  }
  out.show_group_desktops = true;
  out.clear_selected_index = true;
  return out;
}

// Flips the reference flag of the selected terminal. Setting it clears the flag on every other
// terminal of the same group and model. With no selection, a message is shown. An address that
// matches no terminal changes nothing, yet the list and tree are still refreshed.
CommandOutcome ToggleReferenceTerminal(PortalData* data,
                                       std::optional<std::string_view> selected_item_mac,
                                       Dialogs& dialogs) {
  CommandOutcome out;
  if (!selected_item_mac) {
    Show(dialogs, &out, Box("Please select a terminal first."));
  } else if (TerminalInfo* t = FindTerminal(data, *selected_item_mac)) {
    // IsUnassigned is not case-sensitive here: the tests refuse a terminal in "unassigned". This
    // early return leaves every refresh flag unset.
    if (IsUnassigned(t->Group)) {
      Show(dialogs, &out, Box("You cannot assign a reference terminal to the unassigned group."));
      return out;
    }
    t->IsReference = !t->IsReference;
    if (t->IsReference) {
      // One reference terminal per group and model. Compared by entry, not
      // by name: devices added by MAC address all have an empty name.
      for (TerminalInfo& other : data->Terminals) {
        // Example: if terminal 01 in A/PC is set, 00 in A/PC loses its flag. 02 keeps its flag
        // because its model differs, and 03 keeps its flag because its group differs.
        if (&other != t && other.Group == t->Group && other.Model == t->Model) {
          other.IsReference = false;
        }
      }
    }
    out.tables_changed = true;
  }
  // Set on both the no-selection and the not-found paths, not only after a change.
  out.refill_group_list = true;
  out.rebuild_tree = true;
  return out;
}

// Moves each selected terminal whose model is known into the group of the target node, and returns
// how many moved. Addresses with no terminal are skipped. A terminal with an unknown model stays
// in its group. Moving always clears the reference flag, even when the terminal lands in its own
// group.
std::size_t AssignSelectedTerminals(PortalData* data, const GroupTree& tree, std::size_t target,
                                    const std::vector<std::string>& selected_macs) {
  // A target outside the tree moves nothing and returns 0.
  if (target >= tree.nodes.size()) return 0;
  const std::string group = NodeGroupName(tree, target);
  std::size_t moved = 0;
  for (const std::string& mac : selected_macs) {
    TerminalInfo* t = FindTerminal(data, mac);
    if (t == nullptr) continue;
    if (KnownModel(*data, t->Model)) {
      t->IsReference = false;
      t->Group = group;
      ++moved;
    }
    // Also applies to terminals that were not moved, so any selected terminal already in
    // Unassigned loses its flag.
    if (IsUnassigned(t->Group)) t->IsReference = false;
  }
  return moved;
}

// A missing or out-of-range target only shows a message. Otherwise the group list is always
// refilled, while saving and rebuilding the tree happen only when at least one terminal moved.
CommandOutcome DropOnTree(PortalData* data, const GroupTree& tree,
                          std::optional<std::size_t> target,
                          const std::vector<std::string>& selected_macs, Dialogs& dialogs) {
  CommandOutcome out;
  if (!target || *target >= tree.nodes.size()) {
    Show(dialogs, &out, Box("Please select a Group."));
    return out;
  }
  if (AssignSelectedTerminals(data, tree, *target, selected_macs) > 0) {
    out.tables_changed = true;
    out.rebuild_tree = true;
  }
  out.refill_group_list = true;
  return out;
}

// Removes colons only and uppercases the rest, so "00:11:22:33:" becomes "00112233". Other
// separators remain and make the hex check fail.
std::string NormalizeMac(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ':') continue;
    out += base::AsciiUpper(c);
  }
  return out;
}

// Normalizes the typed text and refuses it unless it is twelve characters, all of them hex digits,
// and not already in the table. An accepted device is added with the MAC address, the group
// (Unassigned when none is given), the version "0.0" and every other field at its default.
CommandOutcome AcceptManagedDevice(PortalData* data, std::string_view text,
                                   std::string_view group_name, Dialogs& dialogs) {
  CommandOutcome out;
  const std::string mac = NormalizeMac(text);
  // Records and shows the refusal, asks for the entry text to be selected, and returns a copy of
  // the outcome as it stands.
  const auto refuse = [&](std::string message) {
    Show(dialogs, &out, DeviceEntryMessage(std::move(message)));
    out.select_entry_text = true;
    return out;
  };
  // Counted in characters: "00112233445\xC3\xA9" is 13 bytes but 12 characters, so it passes this
  // check and is refused by the hex check instead.
  if (CharacterCount(mac) != kMacEntryMaxLength) {
    return refuse("Please enter a 12 digit MAC address for this device.");
  }
  if (!std::all_of(mac.begin(), mac.end(), IsHexDigit)) {
    return refuse("Please enter a valid MAC address for this device.");
  }
  // Compared after normalization, so "0a0b0c0d0e0f" matches the stored "0A0B0C0D0E0F".
  if (FindTerminal(data, mac) != nullptr) {
    return refuse("This MAC address already exists.  Please enter a unique MAC address.");
  }
  TerminalInfo t;
  t.MACAddress = mac;
  t.Group = group_name.empty() ? std::string(kUnassigned) : std::string(group_name);
  t.SWVersionCode = "0.0";
  // The empty table's blank entry would otherwise stay in front of it.
  if (IsSingleEmpty(data->Terminals)) {
    data->Terminals.front() = std::move(t);
  } else {
    data->Terminals.push_back(std::move(t));
  }
  out.tables_changed = true;
  out.reset_data_entry = true;
  out.refill_group_list = true;
  return out;
}

// Only runs when the restart item is both marked visible and allowed for this group and node.
// After a Yes, one restart command is started for each terminal of that group and model, in table
// order, and each pid is recorded. A terminal with an empty address is still restarted.
CommandOutcome RestartGroup(const PortalData& data, const GroupMenuContext& menu,
                            std::string_view fathom_program, Dialogs& dialogs, Launcher& launcher) {
  CommandOutcome out;
  if (!menu.restart_visible || !RestartGroupVisible(menu.group_name, menu.node_text)) return out;
  const Message ask = Box("Are you sure you want to Restart all " + menu.node_text +
                              " Devices in the " + menu.group_name + " group?",
                          "Restart Managed Devices", Buttons::kYesNo);
  if (Show(dialogs, &out, ask) != Answer::kYes) return out;
  // The failure message shown by StartOrReport also ends up in the outcome, after the
  // confirmation.
  RecordingDialogs recording(dialogs, &out);
  for (const TerminalInfo& t : data.Terminals) {
    if (t.Group != menu.group_name || t.Model != menu.node_text) continue;
    // Models for which GroupRestartCommand builds no command are skipped without a message.
    const auto command = GroupRestartCommand(t.Model, t.IPAddress, fathom_program);
    if (!command) continue;
    const long pid = StartOrReport(launcher, recording, *command);
    // The same program would fail for every device: one message is enough.
    if (pid < 0) break;
    out.started.push_back(pid);
  }
  return out;
}

// After a Yes, deletes the device's registry key through the portal. The terminal is removed from
// the table only when the call succeeds and reports true: a failed call is reported with a
// critical message, and a false result changes nothing without a message.
CommandOutcome RemoveDevice(PortalData* data, PortalRemote& portal, const DeviceRecord& device,
                            VisiblePanel visible, Dialogs& dialogs) {
  CommandOutcome out;
  const Message ask = Box("Are you sure you want to Remove " + device.MACAddress + " ?",
                          "Remove Device", Buttons::kYesNo);
  if (Show(dialogs, &out, ask) != Answer::kYes) return out;

  const std::string& mac = device.MACAddress;
  // An empty address would name the whole "Managed Terminals" key, one with
  // a backslash another key: never sent.
  const bool addressable = !mac.empty() && mac.find('\\') == std::string::npos;
  // The first terminal with the same address. If none matches, no portal call is made.
  auto it = std::find_if(data->Terminals.begin(), data->Terminals.end(),
                         [&](const TerminalInfo& t) { return t.MACAddress == mac; });
  if (addressable && it != data->Terminals.end()) {
    const std::string key = std::string(kManagementKey) + "\\Managed Terminals\\" + mac;
    // The key is the terminal's entry under "Managed Terminals" in the management key, read from
    // kRoot.
    const PortalResult<bool> removed = portal.removekey(kRoot, key);
    if (!removed.ok()) {
      Show(dialogs, &out,
           Box(ErrorReport("Remove Device Error: ", removed.error), "Remove Device", Buttons::kOk,
               Icon::kCritical));
    } else if (*removed.value) {
      data->Terminals.erase(it);
      // Removing the last terminal puts back the blank placeholder entry.
      if (data->Terminals.empty()) data->Terminals.emplace_back();
      out.tables_changed = true;
    }
  }
  // The views to refresh depend only on the visible panel, not on whether the removal happened.
  // Any other panel gets no view flags.
  if (visible == VisiblePanel::kReport) {
    out.show_report = true;
  } else if (visible == VisiblePanel::kGroupDesktops) {
    out.show_group_desktops = true;
    out.clear_selected_index = true;
    out.refill_group_list = true;
  }
  return out;
}

}  // namespace orv::console
