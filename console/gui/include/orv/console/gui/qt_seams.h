#pragma once

// The window's side of the console's user-interface seams: message boxes,
// detached program starts and the modal progress dialog.

#include <QProcessEnvironment>
#include <QProgressDialog>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "orv/console/ui_seam.h"

namespace orv::console::gui {

// Standard QMessageBox, modal to `parent`.
class QtDialogs : public Dialogs {
 public:
  explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  void set_parent(QWidget* parent) { parent_ = parent; }
  Answer Show(const Message& message) override;

 private:
  QWidget* parent_;
};

// Where a program named without a folder is taken from: the console's own
// folder first (the diagnostic tool is installed beside it), then PATH.
// A name with a "/" is used as it is. Empty when nothing is found.
QString ResolveProgram(const std::string& program, const QString& own_folder);

// Starts programs detached, with an argument vector and never through a
// shell. A program that cannot be started is reported with a message box
// when `dialogs` is given, else on standard error (the window leaves the
// message box to the device actions, which name the command).
class QtLauncher : public Launcher {
 public:
  // `own_folder` empty: the application's folder.
  explicit QtLauncher(Dialogs* dialogs, QString own_folder = {});
  long Start(const LaunchCommand& command) override;

  // The environment the child gets: ours plus the command's extras.
  static QProcessEnvironment ChildEnvironment(const LaunchCommand& command);

  // Where the started programs' standard output and error go; empty (the
  // default): the console's own.
  void set_output_file(QString path) { output_file_ = std::move(path); }

 private:
  Dialogs* dialogs_;
  QString own_folder_;
  QString output_file_;
};

// "3 200 of 10 000": counts grouped by thousands with a blank.
std::string GroupedCount(std::size_t n);
// The dialog's text: step, then the count when the total is known.
std::string ProgressText(std::string_view step, std::size_t done, std::size_t total);

// A modal progress dialog that names the step and the count. It serves
// pending paint events on every report so the window stays drawn while
// input to it stays blocked; it appears only after a short delay so quick
// work does not flash it.
class QtProgress : public Progress {
 public:
  explicit QtProgress(QWidget* parent) : parent_(parent) {}
  ~QtProgress() override;
  QtProgress(const QtProgress&) = delete;
  QtProgress& operator=(const QtProgress&) = delete;

  void Report(std::string_view step, std::size_t done, std::size_t total) override;
  // Closes the dialog; the next Report opens it again.
  void Finish();

  [[nodiscard]] QProgressDialog* dialog() const { return dialog_.get(); }

 private:
  QWidget* parent_;
  std::unique_ptr<QProgressDialog> dialog_;
};

// Finishes a QtProgress when the work it watched ends, however it ends.
class ProgressScope {
 public:
  explicit ProgressScope(QtProgress* progress) : progress_(progress) {}
  ~ProgressScope() {
    if (progress_ != nullptr) progress_->Finish();
  }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  QtProgress* progress_;
};

}  // namespace orv::console::gui
