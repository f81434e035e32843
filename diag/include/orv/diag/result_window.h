#pragma once

// frmTCP: the diagnostic tool's only window. It shows the result text,
// copies it and saves it; closing it stops a running route.

#include <QFileDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "orv/diag/layout.h"
#include "orv/diag/text_util.h"

namespace orv::diag {

inline constexpr const char* kDefaultCaption = "Orv Diagnostics Tool";

// The text as the text box shows it: single-byte text, lines by LF.
QString DisplayText(std::string_view text);

// Writes the text as it stands (plain text, CR LF between lines). False with
// errno set when the file cannot be written completely.
bool SaveTextFile(const std::string& path, const std::string& text);

// The save dialog: title "Save Log File:", log and text filters, default
// extension "log", the current folder, no question before replacing.
void ConfigureSaveDialog(QFileDialog& dialog);

class frmTCP : public QWidget {  // NOLINT(readability-identifier-naming)
 public:
  explicit frmTCP(ResultText* text);

  QPlainTextEdit* rtxtResults = nullptr;
  QPushButton* cmdSave = nullptr;
  QPushButton* cmdCopy = nullptr;
  QPushButton* cmdExit = nullptr;
  QMenu* mnuTelnet = nullptr;
  QAction* mnuCopy = nullptr;

  // Called once when the window is unloaded (closed by the user, Exit, or a
  // route).
  std::function<void()> on_unload;
  // Asks for the path to save to; empty when cancelled. The default opens
  // the save dialog.
  std::function<std::optional<QString>()> choose_save_path;

  void Form_Resize();
  void cmdCopy_Click();
  void cmdSave_Click();
  void mnuCopy_Click();
  void SetBusy(bool busy);
  [[nodiscard]] bool busy() const { return busy_; }
  [[nodiscard]] int last_button() const { return last_button_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowChange(const std::string& text, const std::string* appended);
  std::optional<QString> RunSaveDialog();

  ResultText* text_;
  int last_button_ = 0;  // 0 none, 1 left, 2 right
  bool busy_ = false;
  bool unloaded_ = false;
};

}  // namespace orv::diag
