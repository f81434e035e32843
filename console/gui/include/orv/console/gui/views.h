#pragma once

// The list and tree widgets of the panels: terminal lists with columns,
// header sorting and multiple selection; the group tree as the drop target
// of a drag from listGroup, with its drop highlight.

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTreeWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orv/console/group_tree.h"
#include "orv/console/terminal_lists.h"

namespace orv::console::gui {

// What a drag from listGroup carries. The drop itself moves the list's
// selection; the data only tells the tree that the drag is one of ours.
inline constexpr const char* kTerminalDragMime = "application/x-orv-terminal-keys";

// A list view with column headers (listGroup, listTerminals). It shows rows
// the core computed and sorts them by the core's rule when a header is
// clicked.
class TerminalList : public QTreeWidget {
 public:
  TerminalList(const QString& object_name, const QString& accessible_name, QWidget* parent);

  // Replaces the rows; sorted when sorting is on.
  void SetRows(std::vector<ListRow> rows);
  [[nodiscard]] const std::vector<ListRow>& rows() const { return rows_; }
  // The row shown by an item (items are created in row order).
  [[nodiscard]] const ListRow* RowOf(const QTreeWidgetItem* item) const;
  [[nodiscard]] QTreeWidgetItem* ItemByKey(const QString& key) const;
  [[nodiscard]] std::vector<const ListRow*> SelectedRows() const;
  [[nodiscard]] const ListSort& sort() const { return sort_; }
  // What dragging the selected items carries.
  [[nodiscard]] QMimeData* DragData() const { return mimeData(selectedItems()); }
  // A header click (also reached by the tests).
  void ColumnClick(int column);

  // The last mouse button pressed on the list (2: right), as the menus need.
  [[nodiscard]] int last_mouse_button() const { return last_button_; }
  void clear_last_mouse_button() { last_button_ = 0; }

  // A left click on an item; a right click or the menu key on an item.
  std::function<void(QTreeWidgetItem*)> on_item_click;
  std::function<void(QTreeWidgetItem*)> on_item_menu;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  [[nodiscard]] QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
  [[nodiscard]] QStringList mimeTypes() const override;

 private:
  void Fill();

  std::vector<ListRow> rows_;
  ListSort sort_;
  int last_button_ = 0;
};

// A tree view (treeGroups, treeSW) filled from the core's flat node list.
class NodeTree : public QTreeWidget {
 public:
  NodeTree(const QString& object_name, const QString& accessible_name, QWidget* parent);

  // Replaces the nodes. Items carry their key; expanded states are applied
  // while `state->restoring_tree` is held so the tree's own expand and
  // collapse events are ignored.
  void SetNodes(const GroupTree& tree, TreeViewState* state);
  // The nodes as shown now, with the expanded states read from the widget.
  [[nodiscard]] GroupTree Shown() const;
  [[nodiscard]] const GroupTree& tree() const { return tree_; }
  [[nodiscard]] QTreeWidgetItem* ItemAt(std::size_t node) const;
  [[nodiscard]] std::optional<std::size_t> NodeOf(const QTreeWidgetItem* item) const;
  [[nodiscard]] QTreeWidgetItem* ItemByKey(const QString& key) const;

  [[nodiscard]] int last_mouse_button() const { return last_button_; }
  void clear_last_mouse_button() { last_button_ = 0; }

  // A click on a node (the mouse or the keyboard moving to it); `right` for
  // the right button or the menu key.
  std::function<void(std::size_t node, bool right)> on_node_click;

  // Dropping a listGroup drag: called with the highlighted node, or none.
  std::function<void(std::optional<std::size_t> node)> on_drop;
  [[nodiscard]] QTreeWidgetItem* drop_highlight() const { return drop_highlight_; }
  void SetDropHighlight(QTreeWidgetItem* item);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  [[nodiscard]] bool Accepts(const QMimeData* mime) const;

  GroupTree tree_;
  std::vector<QTreeWidgetItem*> items_;
  QTreeWidgetItem* drop_highlight_ = nullptr;
  QTreeWidgetItem* pressed_ = nullptr;
  int last_button_ = 0;
};

}  // namespace orv::console::gui
