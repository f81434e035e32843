#pragma once

// Task and command buttons: check boxes drawn as push buttons. A click that
// checks the button unchecks it again and then runs its action; the change
// back to unchecked does nothing. Checking it from code acts the same way.

#include <QKeyEvent>
#include <QPushButton>
#include <QString>

#include <functional>
#include <utility>

namespace orv::console::gui {

// The colour of every task and command button.
inline constexpr int kTaskButtonRed = 0;
inline constexpr int kTaskButtonGreen = 64;
inline constexpr int kTaskButtonBlue = 128;

class TaskButton : public QPushButton {
 public:
  // What Enter does while the button has the focus.
  enum class Enter { kActs, kPassesOn };

  TaskButton(const QString& object_name, const QString& caption, QWidget* parent,
             Enter enter = Enter::kActs);

  void set_action(std::function<void()> action) { action_ = std::move(action); }
  [[nodiscard]] Enter enter() const { return enter_; }
  // How many times the action ran (the state a test reads).
  [[nodiscard]] int acted() const { return acted_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Toggled(bool checked);

  std::function<void()> action_;
  Enter enter_;
  int acted_ = 0;
};

// The style sheet of the buttons: the dark blue face, readable text, a
// visible keyboard focus and a greyed disabled state.
QString TaskButtonStyle();

}  // namespace orv::console::gui
