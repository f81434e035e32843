#pragma once

// frmRSHPassword: asks for a device's remote-shell password and starts the
// diagnostic tool itself. Loaded anew, with an empty box, each time.

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "orv/console/device_actions.h"
#include "orv/console/terminal_lists.h"
#include "orv/console/ui_seam.h"

namespace orv::console::gui {

class frmRSHPassword : public QDialog {  // NOLINT(readability-identifier-naming)
 public:
  frmRSHPassword(const RshPasswordDialog& mode, DeviceRecord device, ActionContext context,
                 Dialogs* dialogs, Launcher* launcher, QWidget* parent);

  QLabel* lblPassword = nullptr;
  QLineEdit* txtPassword = nullptr;
  QPushButton* cmdOK = nullptr;
  QPushButton* cmdCancel = nullptr;

  void cmdOK_Click();
  void cmdCancel_Click();

  // What OK did (kNothing until then).
  [[nodiscard]] const ActionResult& action_result() const { return result_; }

 private:
  RshPasswordDialog mode_;
  DeviceRecord device_;
  ActionContext context_;
  Dialogs* dialogs_;
  Launcher* launcher_;
  ActionResult result_;
};

}  // namespace orv::console::gui
