/*
 * Checks that TerminalList sorts on a real header click and through ColumnClick, that a second
 * click keeps the order, and that new rows keep the chosen sort. It also checks that sorting keeps
 * the selected rows, and that the drag data names the selected keys. Finally it checks that
 * NodeTree builds its hierarchy, expansion, selection and icons from a GroupTree, and reads them
 * back through Shown, ItemByKey and NodeOf.
 */
#include "orv/console/gui/views.h"

#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

#include "test_util.h"

namespace orv::console::gui {
namespace {

using Names = std::vector<std::string>;

ListRow Row(std::size_t i, const std::string& name, const std::string& mac,
            const std::string& model) {
  // Each row is keyed "TermKey<i>" and has eight columns, of which only name, MAC and model are
  // filled.
  return {"TermKey" + std::to_string(i), i, 4, {name, mac, "", "", model, "", "", ""}};
}

class ViewsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::EnsureApp(); }
};

TEST_F(ViewsTest, HeaderClickSortsAndASecondClickKeepsTheOrder) {
  TerminalList list(QStringLiteral("listTerminals"), QStringLiteral("Terminals"), nullptr);
  list.SetRows({Row(0, "delta", "00A0C9000003", "PC"), Row(1, "alpha", "00A0C9000001", "KX-21"),
                Row(2, "Charlie", "00A0C9000002", "KX-10")});
  // Before any header click the rows keep the order they were given in.
  EXPECT_EQ(testing::Column(&list, kColName), (Names{"delta", "alpha", "Charlie"}));
  list.show();
  testing::Settle();
  // Through the header itself.
  QHeaderView* header = list.header();
  // Five pixels into the MAC column's header section, so the click lands on that section.
  const int x = header->sectionViewportPosition(kColMac) + 5;
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, 5));
  // By MAC, 00A0C9000001 comes first, then 02, then 03, which gives alpha, Charlie, delta.
  EXPECT_EQ(testing::Column(&list, kColName), (Names{"alpha", "Charlie", "delta"}));
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, 5));
  // Clicking the same column again leaves the order as it was, instead of reversing it.
  EXPECT_EQ(testing::Column(&list, kColName), (Names{"alpha", "Charlie", "delta"}));
  list.ColumnClick(kColModel);
  // By model, KX-10 (Charlie) comes before KX-21 (alpha), which comes before PC (delta).
  EXPECT_EQ(testing::Column(&list, kColName), (Names{"Charlie", "alpha", "delta"}));
  // A new fill keeps sorting on.
  list.SetRows({Row(0, "b", "2", "PC"), Row(1, "a", "1", "KX-21")});
  // The sort is still by model, so KX-21 (a) comes before PC (b).
  EXPECT_EQ(testing::Column(&list, kColName), (Names{"a", "b"}));
}

TEST_F(ViewsTest, SortingKeepsTheSelection) {
  TerminalList list(QStringLiteral("listGroup"), QStringLiteral("Terminals"), nullptr);
  list.setSelectionMode(QAbstractItemView::ExtendedSelection);
  list.SetRows({Row(0, "b", "2", "PC"), Row(1, "a", "1", "KX-21"), Row(2, "c", "3", "PC")});
  // Unsorted, the list shows b, a, c, so items 0 and 2 are b and c.
  list.topLevelItem(0)->setSelected(true);  // b
  list.topLevelItem(2)->setSelected(true);  // c
  // After a sort by name the list reads a, b, c, and SelectedRows returns b and c in that list
  // order.
  list.ColumnClick(kColName);
  Names selected;
  for (const ListRow* r : list.SelectedRows()) selected.push_back(r->columns[kColName]);
  EXPECT_EQ(selected, (Names{"b", "c"}));
}

TEST_F(ViewsTest, DragDataNamesTheSelectedItems) {
  TerminalList list(QStringLiteral("listGroup"), QStringLiteral("Terminals"), nullptr);
  list.setSelectionMode(QAbstractItemView::ExtendedSelection);
  list.SetRows({Row(0, "b", "2", "PC"), Row(1, "a", "1", "KX-21")});
  // Only item 1, keyed TermKey1, is selected, so the data is that key alone with no separator.
  list.topLevelItem(1)->setSelected(true);
  std::unique_ptr<QMimeData> mime(list.DragData());
  EXPECT_EQ(mime->data(QString::fromLatin1(kTerminalDragMime)), QByteArray("TermKey1"));
}

TEST_F(ViewsTest, NodeTreeShowsNodesAndReadsTheirExpandedState) {
  NodeTree tree(QStringLiteral("treeGroups"), QStringLiteral("Groups"), nullptr);
  GroupTree nodes;
  // Each node gives its key, text, optional parent index, image and expanded flag. Nodes 0 and 2
  // have no parent and become the two top-level items, with nodes 1 and 3 as their children.
  nodes.nodes = {{"PDefault", "Unassigned", std::nullopt, 1, true},
                 {"C0", "KX-21", 0, 1, false},
                 {"P0", "Sales", std::nullopt, 3, false},
                 {"C0_1", "PC", 2, 2, false}};
  nodes.selected = 2;
  TreeViewState state;
  bool restoring_seen = false;
  // Notes whether any expansion was seen while the restore flag was set.
  QObject::connect(&tree, &QTreeWidget::itemExpanded, &tree, [&](QTreeWidgetItem*) {
    restoring_seen = restoring_seen || state.restoring_tree;
  });
  tree.SetNodes(nodes, &state);
  EXPECT_FALSE(state.restoring_tree);
  ASSERT_EQ(tree.topLevelItemCount(), 2);
  EXPECT_EQ(tree.topLevelItem(0)->childCount(), 1);
  EXPECT_TRUE(tree.topLevelItem(0)->isExpanded());
  EXPECT_EQ(tree.currentItem()->text(0), QStringLiteral("Sales"));
  // Sales has image 3, so it gets an icon.
  EXPECT_FALSE(tree.topLevelItem(1)->icon(0).isNull());
  // The expansion is done on the widget itself, so Shown has to read it back from the item rather
  // than from the stored tree.
  tree.topLevelItem(1)->setExpanded(true);
  const GroupTree shown = tree.Shown();
  EXPECT_TRUE(shown.nodes[2].expanded);
  EXPECT_EQ(shown.selected, std::optional<std::size_t>(2));
  EXPECT_EQ(tree.ItemByKey(QStringLiteral("C0_1"))->text(0), QStringLiteral("PC"));
  // C0_1 is the fourth node, so NodeOf gives index 3.
  EXPECT_EQ(tree.NodeOf(tree.ItemByKey(QStringLiteral("C0_1"))), std::optional<std::size_t>(3));
}

}  // namespace
}  // namespace orv::console::gui
