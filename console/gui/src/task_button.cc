/*
 * Defines the console's task buttons, checkable push buttons that act as one-shot commands.
 * Checking one unchecks it at once, counts the press in acted_ and runs action_ if set. Enter
 * either acts or is ignored so the parent sees it, depending on the Enter mode. Their style sheet
 * is filled from the kTaskButton colour constants.
 */
#include "orv/console/gui/task_button.h"

namespace orv::console::gui {

// Only the normal background comes from the three constants. Hover, pressed, focus and disabled
// colours are fixed.
QString TaskButtonStyle() {
  return QStringLiteral(
             "QPushButton { background-color: rgb(%1, %2, %3); color: white;"
             " border: 1px solid rgb(0, 32, 72); border-radius: 2px; padding: 3px 6px; }"
             "QPushButton:hover { background-color: rgb(16, 86, 156); }"
             "QPushButton:pressed { background-color: rgb(0, 40, 88); }"
             "QPushButton:focus { border: 2px solid rgb(255, 210, 74); }"
             "QPushButton:disabled { background-color: rgb(96, 120, 144);"
             " color: rgb(200, 208, 216); }")
      .arg(kTaskButtonRed)
      .arg(kTaskButtonGreen)
      .arg(kTaskButtonBlue);
}

// autoDefault is off so Enter never presses the button as a dialog default. StrongFocus puts it in
// the tab chain.
TaskButton::TaskButton(const QString& object_name, const QString& caption, QWidget* parent,
                       Enter enter)
    : QPushButton(caption, parent), enter_(enter) {
  setObjectName(object_name);
  setAccessibleName(caption);
  setCheckable(true);
  setAutoDefault(false);
  setFocusPolicy(Qt::StrongFocus);
  setStyleSheet(TaskButtonStyle());
  connect(this, &QPushButton::toggled, this, [this](bool checked) { Toggled(checked); });
}

// Unchecked toggles, including the one setChecked(false) emits, return at once. So the action runs
// once per press and the button never stays checked.
void TaskButton::Toggled(bool checked) {
  if (!checked) return;
  setChecked(false);
  ++acted_;
  if (action_) action_();
}

// In kActs mode, Enter on an enabled button checks it, and Toggled then runs the action. Otherwise
// Enter is ignored so it passes to the parent, and other keys get the default handling.
void TaskButton::keyPressEvent(QKeyEvent* event) {
  const bool enter_key = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter_key && enter_ == Enter::kActs && isEnabled()) {
    event->accept();
    setChecked(true);
    return;
  }
  if (enter_key) {
    event->ignore();
    return;
  }
  QPushButton::keyPressEvent(event);
}

}  // namespace orv::console::gui
