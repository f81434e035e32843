/*
 * Tests the terminal lists against group trees built from small PortalData fixtures. They cover
 * which terminals each node lists, each row's column order and icon, where the report list stops,
 * how column clicks sort, which buttons a click enables, and which device and group menus open.
 * Nodes are found by key through FindNode, so the tests rely on the tree's key scheme. PDefault is
 * the Unassigned root and P<n> is the nth group. C0 is the first model under the root, and
 * C<n>_<m> is a model under group n. Terminal builds a TerminalInfo from MAC, name, model and
 * group, plus an optional IP and reference flag.
 */
#include "orv/console/terminal_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv/console/device_actions.h"
#include "scripted_ui.h"

namespace orv::console {
namespace {

using testing::Data;
using testing::Terminal;

std::vector<std::string> Keys(const std::vector<ListRow>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const ListRow& r : rows) out.push_back(r.key);
  return out;
}

// Each call builds the tree with an empty second argument and a fresh view state, so every test
// starts from the same tree.
GroupTree Tree(const PortalData& data) {
  TreeViewState state;
  return BuildGroupTree(data, {}, &state);
}

// A missing key returns a sentinel text, so the comparison fails and names the key instead of
// dereferencing an empty optional.
std::vector<std::string> ListFor(const PortalData& data, std::string_view node_key) {
  const GroupTree tree = Tree(data);
  const auto node = FindNode(tree, node_key);
  if (!node) return {"no node " + std::string(node_key)};
  return Keys(GroupListRows(data, tree, *node));
}

TEST(GroupListTest, NodesListTheirTerminals) {
  // "Sales" and "sales" become P0 and P1; ZX-9 is not in the model table, and terminals 4 and 5
  // use two spellings of Unassigned.
  const PortalData data =
      Data({"PC", "KX-41"}, {"Sales", "sales"},
           {Terminal("00", "a", "PC", "Sales"), Terminal("01", "b", "KX-41", "Sales"),
            Terminal("02", "c", "ZX-9", "Sales"), Terminal("03", "d", "PC", "sales"),
            Terminal("04", "e", "PC", "UNASSIGNED"), Terminal("05", "f", "PC", "Unassigned")});
  using V = std::vector<std::string>;
  // The group node lists all of its terminals, unknown model included.
  EXPECT_EQ(ListFor(data, "P0"), (V{"TermKey0", "TermKey1", "TermKey2"}));
  // A model node only that model's.
  EXPECT_EQ(ListFor(data, "C0_0"), (V{"TermKey0"}));
  // C0_1 is KX-41, the second model, under Sales.
  EXPECT_EQ(ListFor(data, "C0_1"), (V{"TermKey1"}));
  // Groups differing in case stay apart.
  EXPECT_EQ(ListFor(data, "P1"), (V{"TermKey3"}));
  // The root takes every spelling of Unassigned.
  EXPECT_EQ(ListFor(data, "PDefault"), (V{"TermKey4", "TermKey5"}));
  // C0 is the PC model node under the root and lists both Unassigned PCs.
  EXPECT_EQ(ListFor(data, "C0"), (V{"TermKey4", "TermKey5"}));
}

TEST(GroupListTest, RowsCarryTheColumnsInOrder) {
  // Arguments are MAC, name, model, group and IP; the row must show the name first and the MAC
  // second.
  TerminalInfo t = Terminal("0A0B0C0D0E0F", "Desk 1", "PC", "Sales", "10.0.0.7");
  t.SubnetMask = "255.255.255.0";
  t.OS = "Linux";
  t.ContactTime = "NA";
  const PortalData data = Data({"PC"}, {"Sales"}, {t});
  const GroupTree tree = Tree(data);
  const auto rows = GroupListRows(data, tree, 1);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].columns,
            (std::vector<std::string>{"Desk 1", "0A0B0C0D0E0F", "10.0.0.7", "255.255.255.0", "PC",
                                      "Linux", "Sales", "NA"}));
  // The row's terminal field is the index into data.Terminals.
  EXPECT_EQ(rows[0].terminal, 0U);
}

// One case of the icon table: a terminal's model, group, version codes and reference flag, with
// the icon expected.
struct IconCase {
  const char* model;
  const char* group;
  const char* version;
  const char* previous;
  bool reference;
  int icon;
};

class IconTest : public ::testing::TestWithParam<IconCase> {};

TEST_P(IconTest, IconOfAListedTerminal) {
  const IconCase& c = GetParam();
  TerminalInfo t = Terminal("01", "a", c.model, c.group, "", c.reference);
  t.SWVersionCode = c.version;
  t.PrevSWVersionCode = c.previous;
  const PortalData data = Data({"PC", "KX-41"}, {"Sales"}, {t});
  const GroupTree tree = Tree(data);
  // Unassigned terminals are listed only under the root, the others under their group P0.
  const auto node = FindNode(tree, IsUnassigned(c.group) ? "PDefault" : "P0");
  ASSERT_TRUE(node);
  const auto rows = GroupListRows(data, tree, *node);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].icon, c.icon);
}

// Textual order makes "9.0" newer than "10.0". An empty previous code, equal codes or a KX-41 give
// the plain icon. A reference outranks the version test outside Unassigned, and in either spelling
// of Unassigned a PC gets neither the configured nor the reference icon.
INSTANTIATE_TEST_SUITE_P(
    Cases, IconTest,
    ::testing::Values(IconCase{"PC", "Sales", "2.0", "1.0", false, kImageConfigured},
                      // Version codes compare as text.
                      IconCase{"PC", "Sales", "9.0", "10.0", false, kImageConfigured},
                      IconCase{"PC", "Sales", "10.0", "9.0", false, kImageTerminal},
                      IconCase{"PC", "Sales", "2.0", "", false, kImageTerminal},
                      IconCase{"PC", "Sales", "1.0", "1.0", false, kImageTerminal},
                      IconCase{"KX-41", "Sales", "2.0", "1.0", false, kImageTerminal},
                      IconCase{"PC", "Sales", "2.0", "1.0", true, kImagePendingReference},
                      IconCase{"KX-41", "Sales", "", "", true, kImagePendingReference},
                      // A PC in Unassigned never gets icon 1 or 3.
                      IconCase{"PC", "Unassigned", "2.0", "1.0", true, kImageTerminal},
                      IconCase{"PC", "unassigned", "2.0", "1.0", false, kImageTerminal}));

TEST(ReportListTest, StopsAtTheFirstTerminalWithoutAName) {
  // The third terminal has no name, so the fourth is never reached.
  const PortalData data =
      Data({"PC"}, {},
           {Terminal("00", "a", "PC", "Unassigned"), Terminal("01", "b", "PC", "Sales"),
            Terminal("0A0B0C0D0E0F", "", "", "Sales"), Terminal("03", "d", "PC", "Sales")});
  const auto rows = ReportRows(data);
  EXPECT_EQ(Keys(rows), (std::vector<std::string>{"TermKey0", "TermKey1"}));
  // Report rows carry icon 0 even for a grouped PC.
  EXPECT_EQ(rows[1].icon, 0);
  EXPECT_TRUE(ReportRows(PortalData{}).empty());
}

std::vector<std::string> Texts(const std::vector<ListRow>& rows, int column) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const ListRow& r : rows) out.push_back(r.columns[static_cast<std::size_t>(column)]);
  return out;
}

TEST(ListSortTest, AColumnClickSortsAscendingAndASecondClickChangesNothing) {
  const PortalData data = Data(
      {"PC"}, {},
      {Terminal("03", "delta", "PC", "Unassigned"), Terminal("01", "Bravo", "PC", "Unassigned"),
       Terminal("02", "alpha", "PC", "Unassigned"), Terminal("04", "charlie", "PC", "Unassigned")});
  const auto rows = ReportRows(data);
  // A default ListSort is unsorted and leaves the rows in terminal order.
  ListSort sort;
  auto unsorted = rows;
  SortRows(&unsorted, sort);
  EXPECT_EQ(unsorted, rows);

  ColumnClick(&sort, kColName);
  auto once = rows;
  SortRows(&once, sort);
  // Case-insensitive order puts "Bravo" between "alpha" and "charlie".
  EXPECT_EQ(Texts(once, kColName),
            (std::vector<std::string>{"alpha", "Bravo", "charlie", "delta"}));

  ColumnClick(&sort, kColName);
  auto twice = once;
  SortRows(&twice, sort);
  // A second click on the same column keeps the ascending order.
  EXPECT_EQ(twice, once);

  ColumnClick(&sort, kColMac);
  auto by_mac = once;
  SortRows(&by_mac, sort);
  // Switching columns re-sorts the name-sorted rows by MAC text.
  EXPECT_EQ(Texts(by_mac, kColMac), (std::vector<std::string>{"01", "02", "03", "04"}));
}

TEST(GroupButtonsTest, EnabledStatesAfterClicks) {
  const PortalData data =
      Data({"PC"}, {"Sales", "Empty"},
           {Terminal("00", "a", "PC", "Unassigned"), Terminal("01", "b", "PC", "Sales")});
  const GroupTree tree = Tree(data);
  struct Case {
    const char* key;
    GroupButtons expected;
  };
  // Fields are add, remove, reference. Unassigned nodes allow only Add, and the group "Empty",
  // which has no terminals, gets the same buttons as Sales.
  const Case cases[] =
      {
          {"PDefault", {true, false, false}}, {"C0", {true, false, false}},
          {"P0", {true, true, true}},         {"P1", {true, true, true}},
          {"C0_0", {true, false, true}},  // no Remove on a model node
      };
  for (const Case& c : cases) {
    const auto node = FindNode(tree, c.key);
    ASSERT_TRUE(node) << c.key;
    EXPECT_EQ(ButtonsAfterNodeClick(tree, *node), c.expected) << c.key;
  }
  EXPECT_EQ(ButtonsAfterListClick(), (GroupButtons{false, false, true}));
}

TEST(DeviceMenuTest, MenuByModelColumn) {
  // "KX-42" and lower-case "pc" show that the lookup is exact.
  const std::pair<const char*, MenuId> cases[] = {
      {"PC", MenuId::kPC},         {"KX-41", MenuId::kDotNet},  {"KX-10", MenuId::kKestrel},
      {"KX-20", MenuId::kKestrel}, {"KX-30", MenuId::kKestrel}, {"KX-21", MenuId::kKestrel},
      {"KX-40", MenuId::kKestrel}, {"KX-12", MenuId::kKestrel}, {"KX-22", MenuId::kKestrel},
      {"KX-23", MenuId::kKestrel}, {"KX-42", MenuId::kUnknown}, {"UNKNOWN", MenuId::kUnknown},
      {"", MenuId::kUnknown},      {"pc", MenuId::kUnknown},
  };
  for (const auto& [model, menu] : cases) EXPECT_EQ(MenuForModel(model), menu) << model;
}

TEST(DeviceMenuTest, RightClickFillsTheDeviceRecordUnlessTwoAreSelected) {
  const PortalData data =
      Data({"PC"}, {}, {Terminal("0A0B0C0D0E0F", "a", "KX-41", "Unassigned", "10.0.0.9")});
  const ListRow row = ReportRows(data).at(0);
  const auto one = DeviceMenuForItem(row, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->menu, MenuId::kDotNet);
  // DeviceRecord holds the IP first, then the MAC.
  EXPECT_EQ(one->device, (DeviceRecord{"10.0.0.9", "0A0B0C0D0E0F"}));
  // With two rows selected, no menu is offered.
  EXPECT_FALSE(DeviceMenuForItem(row, 2));
}

TEST(DeviceMenuTest, EveryDeviceItemHasAnActionAndEveryMenuEndsWithDelete) {
  for (const MenuDef& menu : AllMenus()) {
    ASSERT_FALSE(menu.items.empty());
    // Menu must return the table entry itself, which is checked by address.
    EXPECT_EQ(&Menu(menu.id), &menu);
    for (const MenuItem& item : menu.items) {
      // Every non-separator item of a device menu must map to an action; separators and group-menu
      // items map to none.
      const bool needs_action = !item.separator && menu.id != MenuId::kGroup;
      EXPECT_EQ(ActionForMenuItem(item.name).has_value(), needs_action) << item.name;
    }
    if (menu.id != MenuId::kGroup) {
      EXPECT_EQ(menu.items.back().caption, "Delete Device") << menu.name;
      EXPECT_EQ(ActionForMenuItem(menu.items.back().name), DeviceAction::kDelete);
    }
  }
}

TEST(GroupMenuTest, RestartIsOfferedOnPcAndDotNetModelNodesOfRealGroups) {
  // A group named "PC" lets P1 check that a group's name alone does not make a PC node.
  const PortalData data =
      Data({"PC", "KX-41", "KX-10"}, {"Sales", "PC"},
           {Terminal("00", "a", "PC", "Unassigned"), Terminal("01", "b", "PC", "Sales"),
            Terminal("02", "c", "KX-41", "Sales"), Terminal("03", "d", "KX-10", "Sales"),
            Terminal("04", "e", "KX-10", "PC")});
  const GroupTree tree = Tree(data);
  struct Case {
    const char* key;
    GroupMenuContext expected;
  };
  // Each context reads group name, node text, restart visible.
  const Case cases[] = {
      {"C0_0", {"Sales", "PC", true}},
      {"C0_1", {"Sales", "KX-41", true}},
      {"C0_2", {"Sales", "KX-10", false}},
      {"C0", {"Unassigned", "PC", false}},
      {"P0", {"Sales", "Sales", false}},
      // A group called "PC" is no PC node.
      {"P1", {"PC", "PC", false}},
      {"PDefault", {"Unassigned", "Unassigned", false}},
  };
  for (const Case& c : cases) {
    const auto node = FindNode(tree, c.key);
    ASSERT_TRUE(node) << c.key;
    EXPECT_EQ(GroupMenuFor(tree, *node), c.expected) << c.key;
  }
}

}  // namespace
}  // namespace orv::console
