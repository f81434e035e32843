/*
 * Builds the terminal list for a group-tree node or for the report, sorts it by a clicked column,
 * and decides which group buttons, device menus and group menu items a click enables. One helper
 * makes every row: it keys the row by its terminal's index in PortalData::Terminals and copies
 * eight fields in a fixed order, so the column numbers used by sorting and the device menu index
 * into that order. GroupListRows treats a node with a parent as a model node. Such a node lists
 * the terminals its parent would list that also match its text as model. Menus are static tables,
 * looked up by id or chosen from a model name.
 */
#include "orv/console/terminal_lists.h"

#include "orv/base/text.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace orv::console {
namespace {

// The key's number is the terminal's index, not the row's position, so keys stay the same when
// earlier terminals are filtered out.
ListRow Row(const TerminalInfo& t, std::size_t index, int icon) {
  ListRow row;
  row.key = "TermKey" + std::to_string(index);
  row.terminal = index;
  row.icon = icon;
  row.columns = {t.Name,  t.MACAddress, t.IPAddress, t.SubnetMask,
                 t.Model, t.OS,         t.Group,     t.ContactTime};
  return row;
}

// Whether a terminal belongs to a top-level node: the root takes every
// spelling of "Unassigned", a group node its exact name.
bool InTopLevelNode(const TreeNode& top, const TerminalInfo& t) {
  // Group names otherwise match byte for byte, so a terminal in "sales" never appears under a
  // "Sales" node.
  if (top.key == kUnassignedKey) return IsUnassigned(t.Group);
  return t.Group == top.text;
}

int IconOf(const TerminalInfo& t) {
  const bool unassigned = IsUnassigned(t.Group);
  // A pending reference wins over the version check, but only outside Unassigned.
  if (t.IsReference && !unassigned) return kImagePendingReference;
  // Version codes compare as text, as they always have: "9.0" > "10.0".
  if (!t.PrevSWVersionCode.empty() && t.SWVersionCode > t.PrevSWVersionCode && t.Model == "PC" &&
      !unassigned) {
    return kImageConfigured;
  }
  // Every other terminal, including any non-PC model and any Unassigned one, gets the plain
  // terminal icon.
  return kImageTerminal;
}

std::string Lower(std::string_view text) { return base::AsciiLowered(text); }

const std::string& Column(const ListRow& row, int column) {
  static const std::string kEmpty;
  // Out-of-range columns yield a shared empty string so callers still get a valid reference; the
  // negative check comes first because the cast to size_t would wrap it.
  if (column < 0 || static_cast<std::size_t>(column) >= row.columns.size()) return kEmpty;
  return row.columns[static_cast<std::size_t>(column)];
}

// Entries whose third field is true are separators with empty captions; each device menu here ends
// with Delete Device.
constexpr MenuItem kKestrelItems[] = {
    {"mnuKXMirror", "Mirror Remote Device"}, {"mnuKXPing", "Ping"},
    {"mnuRegDump", "Registry Dump"},         {"mnuRunningProcesses", "Running Processes"},
    {"mnuDiag", "Show Diagnostic Log"},      {"mnuKXSep1", "", true},
    {"mnuKXDelete", "Delete Device"},
};
constexpr MenuItem kPcItems[] = {
    {"mnuPCMirror", "Mirror Remote Device"},
    {"mnuPCPing", "Ping"},
    {"mnuPCReboot", "Restart Remote Device"},
    {"mnuPCLogORVSRV", "Show Diagnostic Log"},
    {"mnuPCLogUpdate", "Show Software Update Log"},
    {"mnuPCSep1", "", true},
    {"mnuPCDelete", "Delete Device"},
};
constexpr MenuItem kDotNetItems[] = {
    {"mnuHWConfig", "Hardware Config"},
    {"mnuDotNetMirror", "Mirror Remote Device"},
    {"mnuDotNetPing", "Ping"},
    {"mnuReboot", "Restart Remote Device"},
    {"mnuLog", "Show Diagnostic Log"},
    {"mnuORVverInfo", "Software Package Information"},
    {"mnuVerInfo", "Version Information"},
    {"mnuDotNetSep1", "", true},
    {"mnuDotNetDelete", "Delete Device"},
};
constexpr MenuItem kUnknownItems[] = {
    {"mnuUnkDelete", "Delete Device"},
};
constexpr MenuItem kGroupItems[] = {
    {"mnuAddManagedDevice", "Add Managed Device"},
    {"mnuRestartGroup", "Restart Managed Devices"},
};

// Unknown must stay at index 3, because Menu falls back to kMenus[3] for an id not found.
constexpr std::array<MenuDef, 5> kMenus = {{
    {MenuId::kKestrel, "mnuKestrel", "Kestrel", kKestrelItems},
    {MenuId::kPC, "mnuPC", "PC", kPcItems},
    {MenuId::kDotNet, "mnuDotNet", "DotNet", kDotNetItems},
    {MenuId::kUnknown, "mnuUnknown", "Unknown", kUnknownItems},
    {MenuId::kGroup, "mnuGroup", "Group", kGroupItems},
}};

// Exact, case-sensitive names that get the Kestrel menu; KX-41 is matched before this list.
constexpr std::string_view kKestrelModels[] = {"KX-10", "KX-20", "KX-30", "KX-21",
                                               "KX-40", "KX-12", "KX-22", "KX-23"};

}  // namespace

std::vector<ListRow> GroupListRows(const PortalData& data, const GroupTree& tree,
                                   std::size_t node) {
  std::vector<ListRow> rows;
  // An out-of-range node yields an empty list.
  if (node >= tree.nodes.size()) return rows;
  const TreeNode& n = tree.nodes[node];
  // For a model node, membership is tested against its parent: C0_0 under Sales, for example,
  // lists only Sales terminals whose model is PC.
  const bool model_node = n.parent && *n.parent < tree.nodes.size();
  const TreeNode& top = model_node ? tree.nodes[*n.parent] : n;
  for (std::size_t i = 0; i < data.Terminals.size(); ++i) {
    const TerminalInfo& t = data.Terminals[i];
    if (!InTopLevelNode(top, t)) continue;
    if (model_node && t.Model != n.text) continue;
    rows.push_back(Row(t, i, IconOf(t)));
  }
  return rows;
}

std::vector<ListRow> ReportRows(const PortalData& data) {
  std::vector<ListRow> rows;
  for (std::size_t i = 0; i < data.Terminals.size(); ++i) {
    // The report stops at the first nameless terminal instead of skipping it, so no later terminal
    // is listed.
    if (data.Terminals[i].Name.empty()) break;
    rows.push_back(Row(data.Terminals[i], i, 0));
  }
  return rows;
}

void ColumnClick(ListSort* sort, int column) {
  // A click only records the column and always means ascending; clicking the same column again
  // does not reverse the order.
  sort->sorted = true;
  sort->column = column;
}

bool RowLess(const ListRow& a, const ListRow& b, int column) {
  const std::string& x = Column(a, column);
  const std::string& y = Column(b, column);
  const std::string lx = Lower(x);
  const std::string ly = Lower(y);
  // Lowercased texts decide first, giving "alpha" < "Bravo" < "charlie"; only texts equal apart
  // from case fall back to byte order, which puts "Bravo" before "bravo".
  if (lx != ly) return lx < ly;
  return x < y;
}

void SortRows(std::vector<ListRow>* rows, const ListSort& sort) {
  if (!sort.sorted) return;
  // Stable, so rows equal in this column keep their previous relative order.
  std::stable_sort(rows->begin(), rows->end(),
                   [&](const ListRow& a, const ListRow& b) { return RowLess(a, b, sort.column); });
}

GroupButtons ButtonsAfterNodeClick(const GroupTree& tree, std::size_t node) {
  GroupButtons b;
  if (node >= tree.nodes.size()) return b;
  // Add is enabled for every valid node.
  b.add = true;
  // A model node can be removed only when it has children of its own.
  b.remove = !IsModelNode(tree, node) || HasChildren(tree, node);
  // Nodes of the Unassigned group take neither Remove nor Reference.
  if (IsUnassigned(NodeGroupName(tree, node))) {
    b.remove = false;
    b.reference = false;
  } else {
    b.reference = true;
  }
  return b;
}

// A click in the list enables only Reference, in field order add, remove, reference.
GroupButtons ButtonsAfterListClick() { return {false, false, true}; }

std::span<const MenuDef> AllMenus() { return kMenus; }

const MenuDef& Menu(MenuId id) {
  for (const MenuDef& m : kMenus) {
    if (m.id == id) return m;
  }
  // Index 3 is the Unknown menu.
  return kMenus[3];
}

MenuId MenuForModel(std::string_view model) {
  // Matches are exact, so "pc" or "KX-42" falls through to the Unknown menu.
  if (model == "PC") return MenuId::kPC;
  if (model == "KX-41") return MenuId::kDotNet;
  for (std::string_view kx : kKestrelModels) {
    if (model == kx) return MenuId::kKestrel;
  }
  return MenuId::kUnknown;
}

std::optional<DeviceMenuRequest> DeviceMenuForItem(const ListRow& item,
                                                   std::size_t selected_count) {
  // Several selected rows open no device menu; with zero or one selected, the record is filled
  // from this row's model, IP and MAC columns.
  if (selected_count > 1) return std::nullopt;
  DeviceMenuRequest r;
  r.menu = MenuForModel(Column(item, kColModel));
  r.device.IPAddress = Column(item, kColIp);
  r.device.MACAddress = Column(item, kColMac);
  return r;
}

GroupMenuContext GroupMenuFor(const GroupTree& tree, std::size_t node) {
  GroupMenuContext c;
  if (node >= tree.nodes.size()) return c;
  c.group_name = NodeGroupName(tree, node);
  c.node_text = tree.nodes[node].text;
  // Only a model node stands for devices of one model; a group that happens
  // to be called "PC" is not one.
  c.restart_visible = IsModelNode(tree, node) && RestartGroupVisible(c.group_name, c.node_text);
  return c;
}

// Only PC and KX-41 node texts qualify, and never in an Unassigned group.
bool RestartGroupVisible(std::string_view group_name, std::string_view node_text) {
  return (node_text == "PC" || node_text == "KX-41") && !IsUnassigned(group_name);
}

}  // namespace orv::console
