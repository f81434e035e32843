/*
 * Tests the group tree builder. Table-driven cases compare a one-line-per-node dump of the built
 * tree, listing key, text, parent key and image number. Other tests rebuild a tree after changing
 * the group list and check that the expanded states and the selection carry over. Most builds
 * start from a fresh TreeViewState, but the state tests pass one state through several rebuilds so
 * the saved entries and selection index are carried over.
 */
#include "orv/console/group_tree.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "scripted_ui.h"

namespace orv::console {
namespace {

using testing::Data;
using testing::Terminal;

// A node as "key text parent image", parent "-" for a top-level node.
std::string Describe(const GroupTree& tree) {
  std::string out;
  for (const TreeNode& n : tree.nodes) {
    // The parent is printed by key rather than index, so expected strings stay readable.
    out += n.key + " " + n.text + " " + (n.parent ? tree.nodes[*n.parent].key : "-") + " " +
           std::to_string(n.image) + "\n";
  }
  return out;
}

// A fresh state and no shown tree make this a first build, so every node starts collapsed.
GroupTree Build(const PortalData& data) {
  TreeViewState state;
  return BuildGroupTree(data, {}, &state);
}

// The name becomes the test suffix through the generator lambda at the end of the instantiation.
struct ShapeCase {
  const char* name;
  PortalData data;
  const char* expected;
};

class TreeShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(TreeShapeTest, NodesKeysAndImages) {
  EXPECT_EQ(Describe(Build(GetParam().data)), GetParam().expected);
}

// Each appended (group, model) pair makes that model node configured.
PortalData WithConfigured(PortalData d, std::vector<ConfiguredGroup> pairs) {
  for (auto& p : pairs) d.ConfiguredGroups.push_back(std::move(p));
  return d;
}

// In the expected strings the root always has image 1, the kImageConfigured value it is built
// with. An unconfigured group or model has 2, and one with a reference terminal has 3. A group
// without model children reads 2 unless a reference terminal makes it 3. Keys keep the data
// indices, so an emptied or case-differing group shifts no key.
INSTANTIATE_TEST_SUITE_P(
    Cases, TreeShapeTest,
    ::testing::Values(
        ShapeCase{"NoGroupsNoTerminals", PortalData{}, "PDefault Unassigned - 1\n"},
        // Unconfigured is the image of a group that has no model children.
        ShapeCase{"GroupWithoutTerminals", Data({"PC"}, {"Empty"}, {}),
                  "PDefault Unassigned - 1\nP0 Empty - 2\n"},
        ShapeCase{"ModelNodesOnlyForModelsWithTerminals",
                  Data({"KX-10", "PC", "KX-41"}, {"Sales"},
                       {Terminal("01", "a", "PC", "Sales"), Terminal("02", "b", "KX-41", "Sales")}),
                  "PDefault Unassigned - 1\nP0 Sales - 2\nC0_1 PC P0 2\nC0_2 KX-41 P0 2\n"},
        // Listed under the group, but no node for a model not in Models.
        ShapeCase{"UnknownModelHasNoNode",
                  Data({"PC"}, {"Sales"}, {Terminal("01", "a", "ZX-9", "Sales")}),
                  "PDefault Unassigned - 1\nP0 Sales - 2\n"},
        ShapeCase{"UnassignedInAnyCaseUnderTheRoot",
                  Data({"PC", "KX-10"}, {},
                       {Terminal("01", "a", "KX-10", "unassigned"),
                        Terminal("02", "b", "PC", "UNASSIGNED")}),
                  "PDefault Unassigned - 1\nC0 PC PDefault 1\nC1 KX-10 PDefault 1\n"},
        ShapeCase{"ConfiguredChildrenMakeAConfiguredGroup",
                  WithConfigured(Data({"PC"}, {"Sales"}, {Terminal("01", "a", "PC", "Sales")}),
                                 {{"Sales", "PC"}}),
                  "PDefault Unassigned - 1\nP0 Sales - 1\nC0_0 PC P0 1\n"},
        ShapeCase{"OneUnconfiguredChildMakesTheGroupUnconfigured",
                  WithConfigured(Data({"PC", "KX-10"}, {"Sales"},
                                      {Terminal("01", "a", "PC", "Sales"),
                                       Terminal("02", "b", "KX-10", "Sales")}),
                                 {{"Sales", "PC"}}),
                  "PDefault Unassigned - 1\nP0 Sales - 2\nC0_0 PC P0 1\nC0_1 KX-10 P0 2\n"},
        ShapeCase{"AReferenceTerminalMarksItsModelAndGroup",
                  WithConfigured(Data({"PC", "KX-10"}, {"Sales"},
                                      {Terminal("01", "a", "PC", "Sales", "", true),
                                       Terminal("02", "b", "KX-10", "Sales")}),
                                 {{"Sales", "KX-10"}}),
                  "PDefault Unassigned - 1\nP0 Sales - 3\nC0_0 PC P0 3\nC0_1 KX-10 P0 1\n"},
        ShapeCase{"ReferenceWithoutModelNodeMarksTheGroup",
                  Data({"PC"}, {"Sales"}, {Terminal("01", "a", "ZX-9", "Sales", "", true)}),
                  "PDefault Unassigned - 1\nP0 Sales - 3\n"},
        // Group names compare exactly: "sales" terminals are not Sales's.
        ShapeCase{"GroupNamesAreCaseSensitive",
                  Data({"PC"}, {"Sales", "sales"}, {Terminal("01", "a", "PC", "sales")}),
                  "PDefault Unassigned - 1\nP0 Sales - 2\nP1 sales - 2\nC1_0 PC P1 2\n"},
        // An emptied group entry has no node; the index keeps its place.
        ShapeCase{"EmptyGroupEntriesAreSkipped",
                  Data({"PC"}, {"", "B"}, {Terminal("01", "a", "PC", "B")}),
                  "PDefault Unassigned - 1\nP1 B - 2\nC1_0 PC P1 2\n"},
        // A device added by MAC address has no model; the empty Models
        // table's blank entry must not give it a nameless node.
        ShapeCase{"NoNodeForTheBlankModelEntry",
                  Data({}, {"Sales"},
                       {Terminal("0A0B0C0D0E0F", "", "", "Sales"),
                        Terminal("0A0B0C0D0E10", "", "", "Unassigned")}),
                  "PDefault Unassigned - 1\nP0 Sales - 2\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// Thirteen models and twelve groups give two-digit indices on both sides of the underscore, where
// keys written without it would collide.
TEST(GroupTreeTest, KeysAreUniqueWithTwoDigitIndices) {
  std::vector<std::string> models;
  std::vector<std::string> groups;
  std::vector<TerminalInfo> terminals;
  models.reserve(13);
  groups.reserve(12);
  for (int m = 0; m < 13; ++m) models.push_back("M" + std::to_string(m));
  for (int g = 0; g < 12; ++g) groups.push_back("G" + std::to_string(g));
  // A running counter gives each terminal a distinct first argument.
  int mac = 0;
  for (const std::string& model : models) {
    // One terminal per model in Unassigned gives the root all thirteen model children, keyed C0 to
    // C12.
    terminals.push_back(Terminal(std::to_string(mac++), "t", model, "Unassigned"));
    for (const std::string& group : groups) {
      terminals.push_back(Terminal(std::to_string(mac++), "t", model, group));
    }
  }
  const GroupTree tree = Build(Data(models, groups, terminals));
  // One root, thirteen root children, and twelve groups each with thirteen children: 1 + 13 + 12 ×
  // 14 = 182.
  ASSERT_EQ(tree.nodes.size(), 1 + 13 + 12 * (1 + 13));
  std::set<std::string> keys;
  for (const TreeNode& n : tree.nodes) EXPECT_TRUE(keys.insert(n.key).second) << n.key;
  // The pairs that would collide written digit after digit.
  for (const char* key : {"C1_12", "C11_2", "C12", "C1_2"}) EXPECT_EQ(keys.count(key), 1U) << key;
  // C11_2 is group index 11 and model index 2, so its text and group name come from those
  // positions.
  const auto node = FindNode(tree, "C11_2");
  ASSERT_TRUE(node);
  EXPECT_EQ(tree.nodes[*node].text, "M2");
  EXPECT_EQ(NodeGroupName(tree, *node), "G11");
}

// Only top-level nodes are marked, as those are the only ones SaveTreeState records.
GroupTree Expand(GroupTree tree, const std::set<std::string>& texts) {
  for (TreeNode& n : tree.nodes) {
    if (!n.parent && texts.count(n.text) != 0) n.expanded = true;
  }
  return tree;
}

std::set<std::string> ExpandedTopLevel(const GroupTree& tree) {
  std::set<std::string> out;
  for (const TreeNode& n : tree.nodes) {
    if (!n.parent && n.expanded) out.insert(n.text);
  }
  return out;
}

// The groups change between two builds, and expected lists the top-level texts still expanded
// after the second build.
struct RestoreCase {
  const char* name;
  std::vector<std::string> groups_before;
  std::set<std::string> expanded;
  std::vector<std::string> groups_after;
  std::set<std::string> expected;
};

class TreeStateTest : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(TreeStateTest, ExpandedStatesSurviveTheRebuild) {
  const RestoreCase& c = GetParam();
  TreeViewState state;
  PortalData data = Data({"PC"}, c.groups_before, {});
  // The first build captures the blank state for groups_before.
  const GroupTree first = BuildGroupTree(data, {}, &state);
  data.Groups = c.groups_after;
  // The expanded copy of the first tree is passed as the shown tree, so its states are read
  // against groups_after.
  const GroupTree second = BuildGroupTree(data, Expand(first, c.expanded), &state);
  EXPECT_EQ(ExpandedTopLevel(second), c.expected);
}

// GroupRemovedInTheMiddle: A and C are recorded, and B is dropped because the current name at its
// place is C. GroupAddedAtTheEndStartsCollapsed: New meets the blank last entry.
// FirstGroupIntoTheEmptyEntry: the saved list grows from one entry to two, and only the root is
// carried. EmptiedEntryIsPassedOver: the empty name is skipped, and B keeps its state.
INSTANTIATE_TEST_SUITE_P(
    Cases, TreeStateTest,
    ::testing::Values(
        RestoreCase{"Unchanged",
                    {"A", "B", "C"},
                    {"Unassigned", "B"},
                    {"A", "B", "C"},
                    {"Unassigned", "B"}},
        RestoreCase{"GroupRemovedInTheMiddle", {"A", "B", "C"}, {"A", "C"}, {"A", "C"}, {"A", "C"}},
        RestoreCase{"GroupAddedAtTheEndStartsCollapsed", {"A"}, {"A"}, {"A", "New"}, {"A"}},
        RestoreCase{"FirstGroupIntoTheEmptyEntry", {""}, {"Unassigned"}, {"A"}, {"Unassigned"}},
        RestoreCase{"EmptiedEntryIsPassedOver", {"A", "B"}, {"B"}, {"", "B"}, {"B"}}),
    [](const auto& p) { return std::string(p.param.name); });

// One entry per top-level node, in tree order, all collapsed.
TEST(GroupTreeTest, FirstBuildCapturesTheNewTree) {
  TreeViewState state;
  BuildGroupTree(Data({"PC"}, {"A", "B"}, {}), {}, &state);
  EXPECT_EQ(state.tree_state,
            (std::vector<NodeState>{{"Unassigned", false}, {"A", false}, {"B", false}}));
}

TEST(GroupTreeTest, AModelNodeNeverTakesTheStateOfTheGroupItIsNamedLike) {
  // Group "PC" and a "PC" model node under Unassigned just before it.
  const PortalData data = Data(
      {"PC"}, {"PC"}, {Terminal("01", "a", "PC", "Unassigned"), Terminal("02", "b", "PC", "PC")});
  TreeViewState state;
  GroupTree shown = BuildGroupTree(data, {}, &state);
  // The root's model children come before any group, so index 1 is the PC model under Unassigned,
  // and P0 follows it.
  ASSERT_EQ(shown.nodes[1].key, "C0");
  shown.nodes[1].expanded = true;
  const GroupTree rebuilt = BuildGroupTree(data, shown, &state);
  // The expanded model node is passed over, and group PC records its own collapsed state.
  EXPECT_EQ(state.tree_state, (std::vector<NodeState>{{"Unassigned", false}, {"PC", false}}));
  EXPECT_EQ(ExpandedTopLevel(rebuilt), std::set<std::string>{});
}

// The tree has three nodes (root, A, B), so index 2 is in range and 7 is not.
TEST(GroupTreeTest, SelectionIsRestoredByPosition) {
  const PortalData data = Data({"PC"}, {"A", "B"}, {});
  TreeViewState state;
  GroupTree shown = BuildGroupTree(data, {}, &state);
  EXPECT_FALSE(shown.selected);

  shown.selected = 2;
  EXPECT_EQ(BuildGroupTree(data, shown, &state).selected, std::optional<std::size_t>(2));
  // Nothing selected now: the index of the last rebuild still holds.
  shown.selected.reset();
  EXPECT_EQ(BuildGroupTree(data, shown, &state).selected, std::optional<std::size_t>(2));
  // Cleared by a command, or beyond the new tree: no selection.
  state.selected_node_index.reset();
  EXPECT_FALSE(BuildGroupTree(data, shown, &state).selected);
  state.selected_node_index = 7;
  EXPECT_FALSE(BuildGroupTree(data, shown, &state).selected);
}

TEST(GroupTreeTest, NodeHelpers) {
  const GroupTree tree = Build(Data({"PC"}, {"Sales"}, {Terminal("01", "a", "PC", "Sales")}));
  ASSERT_EQ(Describe(tree), "PDefault Unassigned - 1\nP0 Sales - 2\nC0_0 PC P0 2\n");
  EXPECT_EQ(NodeGroupName(tree, 2), "Sales");
  EXPECT_EQ(NodeGroupName(tree, 1), "Sales");
  EXPECT_TRUE(IsModelNode(tree, 2));
  EXPECT_FALSE(IsModelNode(tree, 1));
  EXPECT_TRUE(HasChildren(tree, 1));
  // The root has no children here because no terminal is unassigned.
  EXPECT_FALSE(HasChildren(tree, 0));
  // C0 would be a child of the root, and no such node exists.
  EXPECT_FALSE(FindNode(tree, "C0"));
}

// The scope sets restoring_tree for its lifetime and clears it on exit.
TEST(GroupTreeTest, RestoringTreeScopeHoldsTheFlag) {
  TreeViewState state;
  {
    RestoringTreeScope scope(&state);
    EXPECT_TRUE(state.restoring_tree);
  }
  EXPECT_FALSE(state.restoring_tree);
}

}  // namespace
}  // namespace orv::console
