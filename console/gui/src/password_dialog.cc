/*
 * Shows a modal password prompt for one device action. The window title and the label text come
 * from the RshPasswordDialog mode, and the label names the device's MAC address. OK, or Enter in
 * the password box, passes the typed text to RunPasswordDialogOk together with the mode, device,
 * context, dialogs and launcher, and stores what it returns in result_. Both OK and Cancel empty
 * the box before the dialog closes.
 */
#include "orv/console/gui/password_dialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <utility>

namespace orv::console::gui {

frmRSHPassword::frmRSHPassword(const RshPasswordDialog& mode, DeviceRecord device,
                               ActionContext context, Dialogs* dialogs, Launcher* launcher,
                               QWidget* parent)
    : QDialog(parent),
      mode_(mode),
      device_(std::move(device)),
      context_(std::move(context)),
      dialogs_(dialogs),
      launcher_(launcher) {
  setObjectName(QStringLiteral("frmRSHPassword"));
  setModal(true);
  // This default title stays only when the mode gives an empty caption.
  setWindowTitle(QStringLiteral("RSH Password"));
  const std::string caption = mode_.Caption();
  if (!caption.empty()) setWindowTitle(QString::fromStdString(caption));
  setAccessibleName(windowTitle());

  lblPassword = new QLabel(this);
  lblPassword->setObjectName(QStringLiteral("lblPassword"));
  // The mode builds the label from the device's MAC address. Windows line breaks are turned into
  // single newlines so that the label does not show stray carriage returns.
  lblPassword->setText(QString::fromStdString(mode_.Label(device_.MACAddress))
                           .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  lblPassword->setWordWrap(true);
  // Plain text keeps any markup-like characters in the label from being read as rich text.
  lblPassword->setTextFormat(Qt::PlainText);
  lblPassword->setAccessibleName(lblPassword->text());

  txtPassword = new QLineEdit(this);
  txtPassword->setObjectName(QStringLiteral("txtPassword"));
  txtPassword->setEchoMode(QLineEdit::Password);
  // Every typed character shows as "*".
  txtPassword->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
  txtPassword->setAccessibleName(QStringLiteral("Password"));
  lblPassword->setBuddy(txtPassword);

  cmdOK = new QPushButton(QStringLiteral("OK"), this);
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdOK->setAccessibleName(QStringLiteral("OK"));
  // Neither button is auto-default, so Enter reaches the password box's returnPressed connection
  // instead of pressing a default button.
  cmdOK->setAutoDefault(false);
  cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  cmdCancel->setAccessibleName(QStringLiteral("Cancel"));
  cmdCancel->setAutoDefault(false);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(cmdOK);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblPassword);
  layout->addWidget(txtPassword);
  layout->addLayout(buttons);
  setMinimumWidth(360);

  connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
  // Enter in the box is OK; the key goes no further.
  connect(txtPassword, &QLineEdit::returnPressed, this, [this] { cmdOK_Click(); });
  txtPassword->setFocus();
}

void frmRSHPassword::cmdOK_Click() {
  // Without both collaborators nothing is run and result_ keeps its earlier value, but the dialog
  // is still accepted.
  if (dialogs_ != nullptr && launcher_ != nullptr) {
    result_ = RunPasswordDialogOk(mode_, device_, txtPassword->text().toStdString(), context_,
                                  *dialogs_, *launcher_);
  }
  // Nothing of the password stays behind in the dialog.
  txtPassword->clear();
  accept();
}

void frmRSHPassword::cmdCancel_Click() {
  txtPassword->clear();
  reject();
}

}  // namespace orv::console::gui
