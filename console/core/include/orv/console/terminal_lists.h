#pragma once

// The terminal lists (listGroup of the Group Desktops panel, listTerminals
// of the Report panel), their sorting, the enabled states of the group
// command buttons, and the popup menus as data.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv/console/group_tree.h"
#include "orv/console/tables.h"

namespace orv::console {

// Columns of both terminal lists, in order; column 0 is the item's text.
inline constexpr std::string_view kTerminalColumns[] = {"Name",  "MAC", "IP",    "Subnet Mask",
                                                        "Model", "OS",  "Group", "Contact Time"};
enum TerminalColumn : int {
  kColName = 0,
  kColMac,
  kColIp,
  kColSubnetMask,
  kColModel,
  kColOs,
  kColGroup,
  kColContactTime,
};

inline constexpr std::string_view kGroupListHint =
    "Select the terminals you wish to move and drag them to a group.";

struct ListRow {
  std::string key;                   // "TermKey" + index in Terminals
  std::size_t terminal = 0;          // index in Terminals
  int icon = 0;                      // image index (large and small); 0: none
  std::vector<std::string> columns;  // kTerminalColumns order
  friend bool operator==(const ListRow&, const ListRow&) = default;
};

// listGroup for a clicked node. The Unassigned root lists the terminals
// whose group is "Unassigned" in any letter case; a group node lists its
// group's terminals (exact name, so "Sales" and "sales" stay apart); a model
// node narrows that to the model (exact). Icons: 3 reference terminal, 1 a
// PC whose software version code is greater (as text) than the one recorded
// before, 4 any other; never 1 or 3 in Unassigned.
std::vector<ListRow> GroupListRows(const PortalData& data, const GroupTree& tree, std::size_t node);

// listTerminals: every terminal in table order up to the first one without
// a name; no icons.
std::vector<ListRow> ReportRows(const PortalData& data);

// A column click turns sorting on and picks the key column; the order is
// always ascending, so clicking the same header again changes nothing.
struct ListSort {
  bool sorted = false;
  int column = 0;
  friend bool operator==(const ListSort&, const ListSort&) = default;
};
void ColumnClick(ListSort* sort, int column);
// Ascending order of one column's text, letter case ignored (ties broken by
// the exact text).
bool RowLess(const ListRow& a, const ListRow& b, int column);
// Sorts stably when sorting is on; leaves table order otherwise.
void SortRows(std::vector<ListRow>* rows, const ListSort& sort);

// Enabled states of the Group Commands buttons.
struct GroupButtons {
  bool add = false;        // chkAddNewGroup
  bool remove = false;     // chkRemoveGroup
  bool reference = false;  // chkReferenceTerminal
  friend bool operator==(const GroupButtons&, const GroupButtons&) = default;
};
// After a click on a node (node click and tree click together).
GroupButtons ButtonsAfterNodeClick(const GroupTree& tree, std::size_t node);
// After a click in listGroup.
GroupButtons ButtonsAfterListClick();

// The device last right-clicked: what the device actions and Delete Device
// read.
struct DeviceRecord {
  std::string IPAddress;
  std::string MACAddress;
  friend bool operator==(const DeviceRecord&, const DeviceRecord&) = default;
};

enum class MenuId { kKestrel, kPC, kDotNet, kUnknown, kGroup };

struct MenuItem {
  std::string_view name;  // objectName; separators have a name and no caption
  std::string_view caption;
  bool separator = false;
};

struct MenuDef {
  MenuId id;
  std::string_view name;
  std::string_view caption;
  std::span<const MenuItem> items;  // in order
};

// Every popup menu: mnuKestrel, mnuPC, mnuDotNet, mnuUnknown, mnuGroup.
std::span<const MenuDef> AllMenus();
const MenuDef& Menu(MenuId id);

// The device menu for a terminal's "Model" column.
MenuId MenuForModel(std::string_view model);

struct DeviceMenuRequest {
  MenuId menu;
  DeviceRecord device;
  friend bool operator==(const DeviceMenuRequest&, const DeviceMenuRequest&) = default;
};
// A right click on a list item: the menu to pop up and the device record to
// fill, or nothing when more than one item is selected.
std::optional<DeviceMenuRequest> DeviceMenuForItem(const ListRow& item, std::size_t selected_count);

// A right click on a tree node.
struct GroupMenuContext {
  std::string group_name;        // MenuGroupName
  std::string node_text;         // MenuNodeText
  bool restart_visible = false;  // "Restart Managed Devices"
  friend bool operator==(const GroupMenuContext&, const GroupMenuContext&) = default;
};
GroupMenuContext GroupMenuFor(const GroupTree& tree, std::size_t node);
// "Restart Managed Devices" is offered on a "PC" or "KX-41" node of a real
// group only.
bool RestartGroupVisible(std::string_view group_name, std::string_view node_text);

}  // namespace orv::console
