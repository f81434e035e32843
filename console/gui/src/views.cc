/*
 * Provides two tree widgets. TerminalList shows a flat list of ListRows; it keeps the rows in
 * rows_ and rebuilds every item on each fill, tagging each item with its index into rows_ and its
 * key, so that selection, sorting and drag data can map items back to rows. Header clicks re-sort
 * rows_ through the core's ColumnClick and SortRows, then refill. NodeTree builds a hierarchy from
 * a GroupTree, keeps items_ parallel to its nodes, and reports clicks, keys and context menus
 * through on_node_click. It also accepts drops in the terminal-drag format, highlighting the node
 * under the drag and passing that node's index to on_drop. Both widgets record the last mouse
 * button in last_button_, so their context menu handler can tell a right click from the menu key.
 */
#include "orv/console/gui/views.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPalette>

#include <algorithm>
#include <utility>

#include "orv/console/gui/images.h"

namespace orv::console::gui {

namespace {

// Both values are stored in column 0 of each item: the index into rows_ or items_, and the row's
// key. They sit above Qt::UserRole so they never clash with Qt's own roles.
constexpr int kRowIndexRole = Qt::UserRole + 1;
constexpr int kKeyRole = Qt::UserRole + 2;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// These are the two keyboard ways of asking for a context menu: the Menu key, or Shift+F10 with no
// other modifier.
bool IsMenuKey(const QKeyEvent* event) {
  return event->key() == Qt::Key_Menu ||
         (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
}

}  // namespace

// ---- TerminalList -----------------------------------------------------------

TerminalList::TerminalList(const QString& object_name, const QString& accessible_name,
                           QWidget* parent)
    : QTreeWidget(parent) {
  setObjectName(object_name);
  setAccessibleName(accessible_name);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSortingEnabled(false);  // the core's rule sorts; Qt's own would reverse on a second click
  QStringList headers;
  // One header label per entry of kTerminalColumns, converted from UTF-8.
  for (auto c : kTerminalColumns) headers << QString::fromUtf8(c.data(), c.size());
  setHeaderLabels(headers);
  header()->setSectionsClickable(true);
  // The indicator stays hidden until ColumnClick learns from sort_ that a sort is active.
  header()->setSortIndicatorShown(false);
  header()->setStretchLastSection(true);
  // Fixed starting widths for the first eight columns; the last section also stretches to fill the
  // rest of the view.
  const int widths[] = {130, 105, 100, 100, 60, 110, 100, 130};
  for (int i = 0; i < static_cast<int>(std::size(widths)); ++i) setColumnWidth(i, widths[i]);
  setContextMenuPolicy(Qt::CustomContextMenu);
  // Header clicks are routed to ColumnClick, because Qt's own sorting is switched off.
  connect(header(), &QHeaderView::sectionClicked, this, [this](int c) { ColumnClick(c); });
  connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    if (on_item_click) on_item_click(item);
  });
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QTreeWidgetItem* item = itemAt(pos);
    // After a right click (last_button_ 2), a click on empty space brings up no menu; otherwise
    // the request came from the keyboard and the menu is for the current item.
    if (item == nullptr && last_button_ != 2) item = currentItem();  // the menu key
    if (item != nullptr && on_item_menu) on_item_menu(item);
  });
}

// The rows are sorted by the current sort_ before filling, so a new set of rows keeps the order
// the user chose.
void TerminalList::SetRows(std::vector<ListRow> rows) {
  rows_ = std::move(rows);
  SortRows(&rows_, sort_);
  Fill();
}

void TerminalList::Fill() {
  // clear() deletes the old items, so any QTreeWidgetItem pointer kept from before this call must
  // not be used afterwards.
  clear();
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(rows_.size()));
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const ListRow& row = rows_[i];
    // Items are made without a parent and added in one batch by addTopLevelItems.
    auto* item = new QTreeWidgetItem();
    for (std::size_t c = 0; c < row.columns.size(); ++c) {
      item->setText(static_cast<int>(c), Q(row.columns[c]));
    }
    // An icon of 0 means the row shows no icon.
    if (row.icon != 0) item->setIcon(0, TerminalIcon(row.icon));
    // This index is only good until rows_ is sorted again, which is why every SortRows is followed
    // by a Fill.
    item->setData(0, kRowIndexRole, static_cast<qulonglong>(i));
    item->setData(0, kKeyRole, Q(row.key));
    items.push_back(item);
  }
  addTopLevelItems(items);
}

const ListRow* TerminalList::RowOf(const QTreeWidgetItem* item) const {
  if (item == nullptr) return nullptr;
  bool ok = false;
  const auto i = item->data(0, kRowIndexRole).toULongLong(&ok);
  // An item that lacks the role, or whose index lies past rows_, maps to no row.
  if (!ok || i >= rows_.size()) return nullptr;
  return &rows_[i];
}

// A linear search through the top-level items, comparing the key stored in each.
QTreeWidgetItem* TerminalList::ItemByKey(const QString& key) const {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    if (topLevelItem(i)->data(0, kKeyRole).toString() == key) return topLevelItem(i);
  }
  return nullptr;
}

std::vector<const ListRow*> TerminalList::SelectedRows() const {
  // In list order, which selectedItems() does not promise.
  std::vector<const ListRow*> out;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    if (topLevelItem(i)->isSelected()) {
      if (const ListRow* row = RowOf(topLevelItem(i))) out.push_back(row);
    }
  }
  return out;
}

void TerminalList::ColumnClick(int column) {
  // The keys of the selected rows are saved before the refill, because Fill deletes the items that
  // hold the selection. They are then matched by key afterwards; for example, with b and c
  // selected, a sort by name still leaves b and c selected.
  console::ColumnClick(&sort_, column);
  header()->setSortIndicatorShown(sort_.sorted);
  // The indicator always shows ascending; the test expects a second click on the same column to
  // keep the order.
  header()->setSortIndicator(sort_.column, Qt::AscendingOrder);
  // Keep the selection across the new order.
  std::vector<std::string> selected;
  for (const ListRow* r : SelectedRows()) selected.push_back(r->key);
  SortRows(&rows_, sort_);
  Fill();
  for (const auto& key : selected) {
    if (QTreeWidgetItem* item = ItemByKey(Q(key))) item->setSelected(true);
  }
}

void TerminalList::mousePressEvent(QMouseEvent* event) {
  // 2 stands for the right button, 1 for the left, and 4 for any other; the context menu handler
  // reads this value.
  last_button_ = event->button() == Qt::RightButton ? 2 : event->button() == Qt::LeftButton ? 1 : 4;
  QTreeWidget::mousePressEvent(event);
}

QStringList TerminalList::mimeTypes() const { return {QString::fromLatin1(kTerminalDragMime)}; }

// The drag data holds the keys of the dragged items joined by newlines, with no trailing newline,
// in UTF-8 under kTerminalDragMime. The object is returned newly made for the caller to take.
QMimeData* TerminalList::mimeData(const QList<QTreeWidgetItem*>& items) const {
  auto* mime = new QMimeData();
  QStringList keys;
  for (const auto* item : items) keys << item->data(0, kKeyRole).toString();
  mime->setData(QString::fromLatin1(kTerminalDragMime), keys.join(QLatin1Char('\n')).toUtf8());
  return mime;
}

// ---- NodeTree ---------------------------------------------------------------

NodeTree::NodeTree(const QString& object_name, const QString& accessible_name, QWidget* parent)
    : QTreeWidget(parent) {
  setObjectName(object_name);
  setAccessibleName(accessible_name);
  setHeaderHidden(true);
  setColumnCount(1);
  // Only one node can be selected at a time, so on_node_click always concerns a single node.
  setSelectionMode(QAbstractItemView::SingleSelection);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setExpandsOnDoubleClick(true);
  // The context menu handler makes the item current and reports it with true as the second
  // argument. last_button_ reads 2 for the length of that callback, whichever way the menu was
  // asked for, and is then reset to 0.
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QTreeWidgetItem* item = itemAt(pos);
    if (item == nullptr && last_button_ != 2) item = currentItem();  // the menu key
    if (item == nullptr) return;
    setCurrentItem(item);
    const auto node = NodeOf(item);
    last_button_ = 2;
    if (node && on_node_click) on_node_click(*node, true);
    last_button_ = 0;
  });
}

// The tree is rebuilt from scratch. While the optional RestoringTreeScope lives, state marks a
// restore as under way; it ends when SetNodes returns.
void NodeTree::SetNodes(const GroupTree& tree, TreeViewState* state) {
  std::optional<RestoringTreeScope> restoring;
  if (state != nullptr) restoring.emplace(state);
  // The earlier blocking state is saved so that it can be put back, leaving a caller's own
  // blocking in place.
  const bool signals_were_blocked = blockSignals(true);
  clear();
  items_.clear();
  // Both point at items that clear() has just deleted, so they are reset along with it.
  drop_highlight_ = nullptr;
  pressed_ = nullptr;
  // A copy is kept so that Shown() can return the same nodes with their live view state.
  tree_ = tree;
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    const TreeNode& n = tree.nodes[i];
    QTreeWidgetItem* item = nullptr;
    // A node's parent must come earlier in the list. A missing parent, or one not made yet, puts
    // the node at the top level; in the test, node 1 (parent 0) goes under Unassigned and node 2
    // (no parent) is top-level.
    if (n.parent && *n.parent < items_.size()) {
      item = new QTreeWidgetItem(items_[*n.parent]);
    } else {
      item = new QTreeWidgetItem(this);
    }
    item->setText(0, Q(n.text));
    item->setData(0, kKeyRole, Q(n.key));
    item->setData(0, kRowIndexRole, static_cast<qulonglong>(i));
    if (n.image != 0) item->setIcon(0, TerminalIcon(n.image));
    items_.push_back(item);
  }
  // Expansion is set in a second pass, once every item exists, so each node's children are already
  // in place when it is opened.
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    items_[i]->setExpanded(tree.nodes[i].expanded);
  }
  // A selected index beyond the nodes is ignored, and nothing is then current.
  if (tree.selected && *tree.selected < items_.size()) {
    setCurrentItem(items_[*tree.selected]);
    items_[*tree.selected]->setSelected(true);
  }
  blockSignals(signals_were_blocked);
  viewport()->update();
}

// Returns the tree as last set, with each node's expanded flag read back from its item. A node
// counts as selected only if the current item is also selected.
GroupTree NodeTree::Shown() const {
  GroupTree shown = tree_;
  for (std::size_t i = 0; i < items_.size() && i < shown.nodes.size(); ++i) {
    shown.nodes[i].expanded = items_[i]->isExpanded();
  }
  shown.selected.reset();
  if (const QTreeWidgetItem* cur = currentItem(); cur != nullptr && cur->isSelected()) {
    shown.selected = NodeOf(cur);
  }
  return shown;
}

QTreeWidgetItem* NodeTree::ItemAt(std::size_t node) const {
  return node < items_.size() ? items_[node] : nullptr;
}

// Besides the range check, the item must be the very one stored at its index, so an item from
// another tree or from an earlier fill maps to nothing.
std::optional<std::size_t> NodeTree::NodeOf(const QTreeWidgetItem* item) const {
  if (item == nullptr) return std::nullopt;
  bool ok = false;
  const auto i = item->data(0, kRowIndexRole).toULongLong(&ok);
  if (!ok || i >= items_.size() || items_[i] != item) return std::nullopt;
  return static_cast<std::size_t>(i);
}

QTreeWidgetItem* NodeTree::ItemByKey(const QString& key) const {
  for (QTreeWidgetItem* item : items_) {
    if (item->data(0, kKeyRole).toString() == key) return item;
  }
  return nullptr;
}

void NodeTree::mousePressEvent(QMouseEvent* event) {
  last_button_ = event->button() == Qt::RightButton ? 2 : event->button() == Qt::LeftButton ? 1 : 4;
  // The item under a left press is remembered; the release counts as a click only on that same
  // item.
  pressed_ = event->button() == Qt::LeftButton ? itemAt(event->position().toPoint()) : nullptr;
  QTreeWidget::mousePressEvent(event);
}

void NodeTree::mouseReleaseEvent(QMouseEvent* event) {
  QTreeWidget::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) return;
  // An example: a press on one item followed by a release on another reports nothing.
  QTreeWidgetItem* item = itemAt(event->position().toPoint());
  // A click on the expand sign only opens or closes the node.
  const bool on_item = item != nullptr && item == pressed_ &&
                       visualItemRect(item).contains(event->position().toPoint());
  pressed_ = nullptr;
  if (!on_item) return;
  const int indent_end = visualItemRect(item).left();
  // A point left of the item's visual rect lies in the indentation, where the expand sign is
  // drawn.
  if (event->position().x() < indent_end) return;
  if (const auto node = NodeOf(item); node && on_node_click) on_node_click(*node, false);
  // The button record is cleared so that a later context menu request is read as coming from the
  // keyboard.
  last_button_ = 0;
}

void NodeTree::keyPressEvent(QKeyEvent* event) {
  // For the menu key, last_button_ 0 makes the context menu handler fall back to the current item.
  if (IsMenuKey(event)) {
    last_button_ = 0;
    QTreeWidget::keyPressEvent(event);
    return;
  }
  QTreeWidgetItem* before = currentItem();
  QTreeWidget::keyPressEvent(event);
  QTreeWidgetItem* after = currentItem();
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                     event->key() == Qt::Key_Space;
  // Keys report a node when navigation moved the current item, or when Return, Enter or Space is
  // pressed on it, even without a move.
  if (after != nullptr && (after != before || enter)) {
    if (const auto node = NodeOf(after); node && on_node_click) on_node_click(*node, false);
  }
}

bool NodeTree::Accepts(const QMimeData* mime) const {
  // Drops are accepted only when a receiver is set and the data carries the terminal-drag format.
  return on_drop && mime != nullptr && mime->hasFormat(QString::fromLatin1(kTerminalDragMime));
}

// At most one item is highlighted at a time. The old one gets its default colours back when its
// role data is cleared, and the new one is painted with the palette's highlight colours; passing
// null simply removes the highlight.
void NodeTree::SetDropHighlight(QTreeWidgetItem* item) {
  if (item == drop_highlight_) return;
  const QPalette pal = palette();
  if (drop_highlight_ != nullptr) {
    drop_highlight_->setData(0, Qt::BackgroundRole, QVariant());
    drop_highlight_->setData(0, Qt::ForegroundRole, QVariant());
  }
  drop_highlight_ = item;
  if (item != nullptr) {
    item->setBackground(0, pal.brush(QPalette::Highlight));
    item->setForeground(0, pal.brush(QPalette::HighlightedText));
  }
}

void NodeTree::dragEnterEvent(QDragEnterEvent* event) {
  if (!Accepts(event->mimeData())) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::MoveAction);
  event->accept();
  SetDropHighlight(itemAt(event->position().toPoint()));
}

void NodeTree::dragMoveEvent(QDragMoveEvent* event) {
  if (!Accepts(event->mimeData())) {
    event->ignore();
    return;
  }
  SetDropHighlight(itemAt(event->position().toPoint()));
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void NodeTree::dragLeaveEvent(QDragLeaveEvent* event) {
  SetDropHighlight(nullptr);
  event->accept();
}

void NodeTree::dropEvent(QDropEvent* event) {
  if (!Accepts(event->mimeData())) {
    event->ignore();
    return;
  }
  // The target is the highlighted item, not a fresh hit test. A drop over empty space passes
  // nullopt to on_drop.
  const std::optional<std::size_t> node = NodeOf(drop_highlight_);
  event->setDropAction(Qt::CopyAction);  // the list's items stay; the tables change
  event->accept();
  SetDropHighlight(nullptr);
  if (on_drop) on_drop(node);
}

}  // namespace orv::console::gui
