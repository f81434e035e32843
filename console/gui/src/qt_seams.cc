/*
 * Puts the console's message, launch and progress interfaces onto Qt. QtDialogs::Show maps a
 * Message's buttons and icon onto a modal QMessageBox and maps the pressed button back to an
 * Answer. QtLauncher finds the program with ResolveProgram, starts it detached with the console's
 * environment plus the command's extras, and reports any failure through its Dialogs or qWarning.
 * QtProgress builds its dialog on the first Report and labels it with ProgressText. Finish
 * destroys the dialog, so the next Report starts a fresh one.
 */
#include "orv/console/gui/qt_seams.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

namespace orv::console::gui {

namespace {

// The return after the switch covers values outside the enum. IconOf does the same.
QMessageBox::StandardButtons ButtonsOf(Buttons b) {
  switch (b) {
    case Buttons::kOk:
      return QMessageBox::Ok;
    case Buttons::kOkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case Buttons::kYesNo:
      return QMessageBox::Yes | QMessageBox::No;
    case Buttons::kYesNoCancel:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
  }
  return QMessageBox::Ok;
}

QMessageBox::Icon IconOf(Icon icon) {
  switch (icon) {
    case Icon::kNone:
      return QMessageBox::NoIcon;
    case Icon::kExclamation:
      return QMessageBox::Warning;
    case Icon::kQuestion:
      return QMessageBox::Question;
    case Icon::kInformation:
      return QMessageBox::Information;
    case Icon::kCritical:
      return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

// An empty title falls back to the application display name. The text is shown as plain text, so
// markup is not interpreted. Any result other than the four standard buttons goes to DismissAnswer
// for that button set.
Answer QtDialogs::Show(const Message& message) {
  QString title = QString::fromStdString(message.title);
  if (title.isEmpty()) title = QGuiApplication::applicationDisplayName();
  QMessageBox box(IconOf(message.icon), title, QString::fromStdString(message.text),
                  ButtonsOf(message.buttons), parent_);
  box.setTextFormat(Qt::PlainText);
  switch (box.exec()) {
    case QMessageBox::Ok:
      return Answer::kOk;
    case QMessageBox::Cancel:
      return Answer::kCancel;
    case QMessageBox::Yes:
      return Answer::kYes;
    case QMessageBox::No:
      return Answer::kNo;
    default:
      return DismissAnswer(message.buttons);
  }
}

// An empty name gives an empty result. A name containing '/' is used as it stands, relative or
// not. Otherwise an executable regular file in own_folder wins over the search path.
// findExecutable returns empty when nothing matches, which Start reports as not found.
QString ResolveProgram(const std::string& program, const QString& own_folder) {
  QString name = QString::fromStdString(program);
  if (name.isEmpty()) return {};
  if (name.contains(QLatin1Char('/'))) return name;
  if (!own_folder.isEmpty()) {
    const QFileInfo beside(QDir(own_folder).filePath(name));
    if (beside.isFile() && beside.isExecutable()) return beside.absoluteFilePath();
  }
  return QStandardPaths::findExecutable(name);
}

QtLauncher::QtLauncher(Dialogs* dialogs, QString own_folder)
    : dialogs_(dialogs), own_folder_(std::move(own_folder)) {}

// Starts from the console's environment and overlays command.env, replacing names already set.
// Only the child sees the result.
QProcessEnvironment QtLauncher::ChildEnvironment(const LaunchCommand& command) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : command.env) {
    env.insert(QString::fromStdString(name), QString::fromStdString(value));
  }
  return env;
}

// The lookup folder is own_folder_ or, if that is empty, the application binary's folder. The
// child's stdin is the null device. When output_file_ is set, stdout and stderr are both appended
// to it. Success returns the pid. Every failure returns -1 after one OK message with an empty
// title, or a qWarning when there is no Dialogs.
long QtLauncher::Start(const LaunchCommand& command) {
  const QString folder =
      own_folder_.isEmpty() ? QCoreApplication::applicationDirPath() : own_folder_;
  const QString path = ResolveProgram(command.program, folder);
  QString why;
  qint64 pid = -1;
  if (path.isEmpty()) {
    why = QStringLiteral("The program was not found.");
  } else {
    QProcess process;
    process.setProgram(path);
    QStringList args;
    args.reserve(static_cast<qsizetype>(command.args.size()));
    for (const auto& a : command.args) args.push_back(QString::fromStdString(a));
    process.setArguments(args);
    process.setProcessEnvironment(ChildEnvironment(command));
    process.setStandardInputFile(QProcess::nullDevice());
    if (!output_file_.isEmpty()) {
      process.setStandardOutputFile(output_file_, QIODevice::Append);
      process.setStandardErrorFile(output_file_, QIODevice::Append);
    }
    if (process.startDetached(&pid)) return static_cast<long>(pid);
    why = process.errorString();
    pid = -1;
  }
  const std::string shown = command.display.empty() ? command.program : command.display;
  if (dialogs_ != nullptr) {
    dialogs_->Show({"Could not start " + shown + "\r\n" + why.toStdString(), "", Buttons::kOk,
                    Icon::kExclamation});
  } else {
    qWarning("cannot start %s: %s", shown.c_str(), qUtf8Printable(why));
  }
  return -1;
}

// A blank goes before each digit that starts a three-digit group counted from the right. For
// 1234567, with 7 digits, blanks go before i=1 and i=4, giving "1 234 567". At i=0 no blank is
// added, so 999 stays "999".
std::string GroupedCount(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

std::string ProgressText(std::string_view step, std::size_t done, std::size_t total) {
  std::string text(step);
  // A total of 0 means no count, so the label is the step alone.
  if (total == 0) return text;
  return text + " " + GroupedCount(done) + " of " + GroupedCount(total);
}

QtProgress::~QtProgress() = default;

// The first call builds a window-modal dialog with no cancel button. It does not close or reset
// itself, so it stays until Finish, and it appears only after 400 ms. Example: total 5000000 gives
// scale 6, range 833333, and done 3000000 gives 500000. done is capped at total. processEvents
// lets the dialog paint while keys and clicks wait.
void QtProgress::Report(std::string_view step, std::size_t done, std::size_t total) {
  if (!dialog_) {
    dialog_ = std::make_unique<QProgressDialog>(parent_);
    dialog_->setObjectName(QStringLiteral("dlgProgress"));
    dialog_->setWindowTitle(QGuiApplication::applicationDisplayName());
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setCancelButton(nullptr);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setMinimumDuration(400);
  }
  const auto text = QString::fromStdString(ProgressText(step, done, total));
  dialog_->setLabelText(text);
  dialog_->setAccessibleName(text);
  // The range is an int; very large totals are scaled to keep the bar right.
  const std::size_t limit = 1000000;
  const std::size_t scale = total > limit ? total / limit + 1 : 1;
  dialog_->setRange(0, total == 0 ? 0 : static_cast<int>(total / scale));
  dialog_->setValue(total == 0 ? 0 : static_cast<int>(std::min(done, total) / scale));
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Without a dialog, Finish does nothing.
void QtProgress::Finish() {
  if (!dialog_) return;
  dialog_->reset();
  dialog_->hide();
  dialog_.reset();
}

}  // namespace orv::console::gui
