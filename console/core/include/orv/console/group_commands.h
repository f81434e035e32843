#pragma once

// The group commands of the Group Desktops panel. Each works on the tables,
// shows its messages through Dialogs, starts programs through Launcher, and
// returns what the window must do next, so the window stays thin. Nothing
// reaches the portal until the configuration is saved, except deleting a
// device.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv/console/device_actions.h"
#include "orv/console/group_tree.h"
#include "orv/console/portal_remote.h"
#include "orv/console/tables.h"
#include "orv/console/terminal_lists.h"
#include "orv/console/ui_seam.h"

namespace orv::console {

// The data-entry line (lblDataEntry, txtDataEntry, cmdAccept).
enum class DataEntryMode { kNone, kGroup, kAddManagedDevice };
struct DataEntryRequest {
  DataEntryMode mode = DataEntryMode::kNone;
  std::string prompt;
  std::size_t max_length = 0;  // characters the text box takes
  friend bool operator==(const DataEntryRequest&, const DataEntryRequest&) = default;
};
inline constexpr std::size_t kGroupNameMaxLength = 30;
inline constexpr std::size_t kMacEntryMaxLength = 12;

// "Add": ask for a group name.
DataEntryRequest StartAddGroup();
// "Add Managed Device": ask for a MAC address; the device goes to the
// node's group (NodeGroupName), which the window keeps as MenuGroupName.
DataEntryRequest StartAddManagedDevice();

// What the window does after a command, in this order:
//   1. show_report / show_group_desktops (legend and BuildGroupTree) /
//      rebuild_tree (BuildGroupTree only);
//   2. clear_selected_index: TreeViewState::selected_node_index = none and
//      selected_node_key = the key of the tree's selected node, if any;
//   3. refill_group_list: refill listGroup for the tree's selected node, if
//      any, and select it;
//   4. reset_data_entry (hide the line, show the status box) or
//      select_entry_text (caret to the start, select all of txtDataEntry,
//      focus it).
struct CommandOutcome {
  std::vector<Message> messages;  // shown through Dialogs, in order
  bool tables_changed = false;
  bool show_report = false;
  bool show_group_desktops = false;
  bool rebuild_tree = false;
  bool clear_selected_index = false;
  bool refill_group_list = false;
  bool reset_data_entry = false;
  bool select_entry_text = false;
  std::vector<long> started;  // ids of the processes started
};

// The refusal message for a group name, or none when it may be used. Title
// "Add New Group", exclamation icon.
std::optional<Message> GroupNameRefusal(std::string_view name);
// Shows the refusal, if any; true when the name may be used.
bool ValidateGroupName(std::string_view name, Dialogs& dialogs);

// Accept in group mode. A refused name keeps the line open with its text
// selected; an empty name does nothing; a name that exists (case-sensitive,
// or any spelling of "Unassigned") is refused; otherwise the name fills the
// table's single empty entry or is appended.
CommandOutcome AcceptGroupName(PortalData* data, std::string_view name, Dialogs& dialogs);

// "Remove" for the selected node (a group node; the button is disabled for
// the others). After OK in "Remove Group": the group's terminals go to
// "Unassigned" (and lose their reference flag), the remaining groups keep
// their order.
CommandOutcome RemoveGroup(PortalData* data, const GroupTree& tree,
                           std::optional<std::size_t> selected_node, Dialogs& dialogs);

// "Reference Terminal" for the item selected in listGroup (its MAC column).
// Setting the flag clears it on every other terminal of the same group and
// model.
CommandOutcome ToggleReferenceTerminal(PortalData* data,
                                       std::optional<std::string_view> selected_item_mac,
                                       Dialogs& dialogs);

// Moves the terminals with these MAC addresses (the items selected in
// listGroup, in list order) into the target node's group. A terminal whose
// model is not in Models stays. Every moved terminal loses its reference
// flag. The number moved.
std::size_t AssignSelectedTerminals(PortalData* data, const GroupTree& tree, std::size_t target,
                                    const std::vector<std::string>& selected_macs);

// A drop on the tree: `target` is the highlighted node, none when the
// pointer was over no node.
CommandOutcome DropOnTree(PortalData* data, const GroupTree& tree,
                          std::optional<std::size_t> target,
                          const std::vector<std::string>& selected_macs, Dialogs& dialogs);

// Colons removed, upper case.
std::string NormalizeMac(std::string_view text);
// Accept in managed-device mode: appends a terminal with this MAC address in
// `group_name` (MenuGroupName). Messages titled "Add Managed Device".
CommandOutcome AcceptManagedDevice(PortalData* data, std::string_view text,
                                   std::string_view group_name, Dialogs& dialogs);

// "Restart Managed Devices": after Yes, one silent restart per terminal of
// the group and model, in table order.
CommandOutcome RestartGroup(const PortalData& data, const GroupMenuContext& menu,
                            std::string_view fathom_program, Dialogs& dialogs, Launcher& launcher);

// Which list is visible when a device is deleted.
enum class VisiblePanel { kOther, kReport, kGroupDesktops };

// "Delete Device": after Yes, removes the terminal's key on the portal at
// once and drops it from the table. A removal the portal refuses leaves the
// table as it is, silently; a failed call leaves it too and shows
// "Remove Device Error: " + the error report.
CommandOutcome RemoveDevice(PortalData* data, PortalRemote& portal, const DeviceRecord& device,
                            VisiblePanel visible, Dialogs& dialogs);

}  // namespace orv::console
