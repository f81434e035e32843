#pragma once

// Helpers of the window's tests: one application object, a portal the
// window logs in to (the in-process fake, seeded), message boxes answered
// from a script, programs recorded instead of started, and waiting on
// conditions while serving events.

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QMimeData>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dialog_script.h"
#include "fake_portal.h"
#include "orv/console/gui/portal_client.h"
#include "orv/console/version.h"
#include "orv/support/local_settings.h"
#include "orv/testsupport/qt_app.h"
#include "orv/testsupport/temp_store.h"
#include "seeded_portal.h"

namespace orv::console::gui::testing {

inline QApplication* EnsureApp() { return testsupport::EnsureQtApp("ridgeview-test"); }
using testsupport::WaitFor;

// Message boxes answered from a script (the logic's own test double).
using ScriptedDialogs = DialogScript;

class RecordingProgress : public Progress {
 public:
  std::vector<std::string> texts;
  void Report(std::string_view step, std::size_t done, std::size_t total) override {
    texts.push_back(ProgressText(step, done, total));
  }
};

inline void Settle() {
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

// Programs are recorded, never started; each gets a made-up process id.
class RecordingLauncher : public Launcher {
 public:
  std::vector<LaunchCommand> started;
  long next_pid = 4242;
  bool fail = false;
  long Start(const LaunchCommand& command) override {
    started.push_back(command);
    return fail ? -1 : next_pid++;
  }
  [[nodiscard]] std::vector<std::string> Displays() const {
    std::vector<std::string> out;
    out.reserve(started.size());
    for (const auto& c : started) out.push_back(c.display);
    return out;
  }
};

// Hands the window a non-owning view of the test's portal, as a fresh
// remote per login.
class PortalView : public PortalRemote {
 public:
  explicit PortalView(PortalRemote* inner) : inner_(inner) {}
  PortalResult<std::string> GetVersion() override { return inner_->GetVersion(); }
  PortalResult<bool> writeValue(std::int32_t root, std::string_view key, std::string_view name,
                                const support::Variant& data) override {
    return inner_->writeValue(root, key, name, data);
  }
  PortalResult<std::string> ReadValue(std::int32_t root, std::string_view key,
                                      std::string_view name) override {
    return inner_->ReadValue(root, key, name);
  }
  PortalResult<std::vector<std::string>> ReadAllKeys(std::int32_t root,
                                                     std::string_view key) override {
    return inner_->ReadAllKeys(root, key);
  }
  PortalResult<bool> removekey(std::int32_t root, std::string_view key) override {
    return inner_->removekey(root, key);
  }
  PortalResult<std::vector<std::string>> GetSoftware(std::int32_t root) override {
    return inner_->GetSoftware(root);
  }
  PortalResult<std::vector<std::string>> GetTerminalData(std::int32_t root) override {
    return inner_->GetTerminalData(root);
  }
  PortalResult<bool> CheckForConfig(std::string_view mg) override {
    return inner_->CheckForConfig(mg);
  }
  PortalResult<Unit> BackupGroups(std::string_view name) override {
    return inner_->BackupGroups(name);
  }
  PortalResult<Unit> UpdateSWVersionCode() override { return inner_->UpdateSWVersionCode(); }
  PortalResult<Unit> ClearGroup(std::string_view mg) override { return inner_->ClearGroup(mg); }
  PortalResult<Unit> WriteGroup(std::string_view mg) override { return inner_->WriteGroup(mg); }
  PortalResult<bool> restoreGroups(std::string_view name) override {
    return inner_->restoreGroups(name);
  }
  PortalResult<Unit> shellprogram(std::string_view command, std::int16_t style) override {
    return inner_->shellprogram(command, style);
  }

 private:
  PortalRemote* inner_;
};

// A window on a seeded fake portal, with every seam scripted. The user
// store lives in a temporary folder for the fixture's lifetime.
class WindowFixture {
 public:
  WindowFixture() : portal_(kVersionText) {
    EnsureApp();
    seed::Seed(portal_);
  }

  // Builds the window (after the test has written the settings it wants).
  frmPortalClient* Open(frmPortalClient::Options extra = {}) {
    frmPortalClient::Options o = std::move(extra);
    if (!o.connect) {
      o.connect = [this](const EndPoint& end_point) {
        end_points.push_back(end_point);
        return PortalResult<std::unique_ptr<PortalRemote>>::Ok(
            std::make_unique<PortalView>(&portal_));
      };
    }
    if (o.dialogs == nullptr) o.dialogs = &dialogs;
    if (o.launcher == nullptr) o.launcher = &launcher;
    if (o.progress == nullptr) o.progress = &progress;
    if (!o.popup_menu) {
      o.popup_menu = [this](QMenu* menu) { popups.push_back(menu->objectName().toStdString()); };
    }
    if (!o.open_url) {
      o.open_url = [this](const QUrl& url) {
        opened.push_back(url.toString().toStdString());
        return true;
      };
    }
    if (!o.wait) o.wait = [](std::chrono::milliseconds) {};
    if (!o.now) {
      o.now = [] {
        return LocalTime(std::chrono::local_days(std::chrono::year(2024) / 5 / 6) +
                         std::chrono::hours(9));
      };
    }
    if (!o.mirror_client_path) o.mirror_client_path = "/opt/mirror/ORVmirror";
    if (!o.rsh_client_present) o.rsh_client_present = true;
    if (o.fathom_program.empty()) o.fathom_program = "fathom";
    window_ = std::make_unique<frmPortalClient>(std::move(o));
    window_->show();
    Settle();
    return window_.get();
  }

  // Types the address, user and password and presses Login.
  void LogIn(const std::string& address = "portal.test", const std::string& user = "admin",
             const std::string& password = "secret") {
    window_->txtPortalURL->setText(QString::fromStdString(address));
    window_->txtUsername->setText(QString::fromStdString(user));
    window_->txtPassword->setText(QString::fromStdString(password));
    window_->chkLogin->click();
    Settle();
  }

  frmPortalClient* window() { return window_.get(); }
  FakePortal& portal() { return portal_; }

  ScriptedDialogs dialogs;
  RecordingLauncher launcher;
  RecordingProgress progress;
  std::vector<EndPoint> end_points;
  std::vector<std::string> popups;
  std::vector<std::string> opened;

 private:
  testsupport::TempStore store_;
  FakePortal portal_;
  std::unique_ptr<frmPortalClient> window_;
};

// The item of a tree widget with this text (top level or one level down).
inline QTreeWidgetItem* FindItem(QTreeWidget* tree, const QString& text,
                                 const QString& parent_text = {}) {
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = tree->topLevelItem(i);
    if (parent_text.isEmpty()) {
      if (top->text(0) == text) return top;
      continue;
    }
    if (top->text(0) != parent_text) continue;
    for (int j = 0; j < top->childCount(); ++j) {
      if (top->child(j)->text(0) == text) return top->child(j);
    }
  }
  return nullptr;
}

// Texts of one column of a list, top to bottom.
inline std::vector<std::string> Column(const QTreeWidget* list, int column) {
  std::vector<std::string> out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    out.push_back(list->topLevelItem(i)->text(column).toStdString());
  }
  return out;
}

// A point on the item's text that the view shows (its row may be wider
// than the view).
inline QPoint ItemPoint(QTreeWidget* tree, QTreeWidgetItem* item) {
  tree->scrollToItem(item);
  const QRect r = tree->visualItemRect(item);
  return {std::min(r.left() + 24, tree->viewport()->width() - 2), r.center().y()};
}

// A left click on a tree item, as the mouse gives it.
inline void ClickItem(QTreeWidget* tree, QTreeWidgetItem* item,
                      Qt::MouseButton button = Qt::LeftButton) {
  QTest::mouseClick(tree->viewport(), button, Qt::NoModifier, ItemPoint(tree, item));
  Settle();
}

// A right click on a tree item: the press the views remember, then the
// context-menu request the platform derives from it.
inline void RightClickItem(QTreeWidget* tree, QTreeWidgetItem* item) {
  const QPoint pos = ItemPoint(tree, item);
  QTest::mousePress(tree->viewport(), Qt::RightButton, Qt::NoModifier, pos);
  QTest::mouseRelease(tree->viewport(), Qt::RightButton, Qt::NoModifier, pos);
  QContextMenuEvent menu(QContextMenuEvent::Mouse, pos, tree->viewport()->mapToGlobal(pos));
  QCoreApplication::sendEvent(tree->viewport(), &menu);
  Settle();
}

// Drags the list's selection over `target` (none: a place without a node)
// and drops it there. Returns the item that was highlighted before the drop.
inline QTreeWidgetItem* DragSelectionOnto(TerminalList* list, NodeTree* tree,
                                          QTreeWidgetItem* target) {
  std::unique_ptr<QMimeData> mime(list->DragData());
  QPoint pos(tree->viewport()->width() - 2, tree->viewport()->height() - 2);
  if (target != nullptr) pos = ItemPoint(tree, target);
  const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
  QDragEnterEvent enter(pos, actions, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(tree->viewport(), &enter);
  QDragMoveEvent move(pos, actions, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(tree->viewport(), &move);
  QTreeWidgetItem* highlighted = tree->drop_highlight();
  QDropEvent drop(QPointF(pos), actions, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(tree->viewport(), &drop);
  Settle();
  return highlighted;
}

}  // namespace orv::console::gui::testing
