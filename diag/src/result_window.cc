/*
 * Builds the results window, frmTCP, over a shared ResultText: a read-only text box, Save, Copy
 * and Exit buttons, and a one-item Copy menu opened by right-click. The window observes the
 * ResultText and either replaces the box's contents or appends to them, always through
 * DisplayText, which drops carriage returns. Layout figures are kept in twips and turned into
 * pixels only when widgets are placed. Saving writes the stored text unchanged, CRLFs included,
 * and a failed save appends an error line to the same ResultText.
 */
#include "orv/diag/result_window.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCursor>

#include <cerrno>
#include <cmath>

#include "orv/diag/runtime_error.h"

namespace orv::diag {
namespace {

// Rounds to the nearest pixel; the tests pair 10350 twips with 690 pixels.
int Px(double twips) { return static_cast<int>(std::lround(twips / kTwipsPerPixel)); }
double Twips(int px) { return px * kTwipsPerPixel; }

void Place(QWidget* w, const TwipsRect& r) {
  // A rect not marked valid leaves the widget's geometry as it was.
  if (!r.valid) return;
  w->setGeometry(Px(r.left), Px(r.top), Px(r.width), Px(r.height));
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption,
                        const TwipsRect& design) {
  auto* b = new QPushButton(QString::fromLatin1(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  Place(b, design);
  return b;
}

// The clipboard gets the text as shown: lines by LF.
void PutOnClipboard(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text);
}

}  // namespace

QString DisplayText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Every carriage return goes, not only those before LF, so "a\r\nb" shows as two lines and a
  // lone CR vanishes; Latin-1 maps each byte to one character without UTF-8 decoding.
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

bool SaveTextFile(const std::string& path, const std::string& text) {
  // O_TRUNC replaces an existing file, matching the dialog's DontConfirmOverwrite; 0666 is
  // narrowed further by the process umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop resumes where it stopped; EINTR retries the
  // same write.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the write's errno is restored for the caller, which reports it
      // through SystemError(errno).
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // The close result counts too, since a write error may surface only there; empty text still
  // leaves an empty file.
  return ::close(fd) == 0;
}

void ConfigureSaveDialog(QFileDialog& dialog) {
  dialog.setWindowTitle(QStringLiteral("Save Log File:"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(
      {QStringLiteral("Log Files (*.log)"), QStringLiteral("Text Files (*.txt)")});
  dialog.selectNameFilter(QStringLiteral("Log Files (*.log)"));
  dialog.setDefaultSuffix(QStringLiteral("log"));
  dialog.setDirectory(QDir::currentPath());
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
}

frmTCP::frmTCP(ResultText* text) : text_(text) {
  setObjectName(QStringLiteral("frmTCP"));
  setWindowTitle(QString::fromLatin1(kDefaultCaption));
  // Closing only hides the window; the object survives for closeEvent's unload logic and later
  // inspection.
  setAttribute(Qt::WA_DeleteOnClose, false);

  rtxtResults = new QPlainTextEdit(this);
  rtxtResults->setObjectName(QStringLiteral("rtxtResults"));
  rtxtResults->setReadOnly(true);
  rtxtResults->setLineWrapMode(QPlainTextEdit::NoWrap);
  rtxtResults->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // The box has its own one-item menu instead of the standard one.
  rtxtResults->setContextMenuPolicy(Qt::PreventContextMenu);
  // Mouse events arrive at the viewport, so the menu block and the event filter go there as well
  // as on the box.
  rtxtResults->viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
  rtxtResults->viewport()->installEventFilter(this);
  Place(rtxtResults, kDesignResults);

  cmdSave = MakeButton(this, "cmdSave", "&Save to file", kDesignSave);
  cmdCopy = MakeButton(this, "cmdCopy", "C&opy", kDesignCopy);
  cmdExit = MakeButton(this, "cmdExit", "E&xit", kDesignExit);

  mnuTelnet = new QMenu(QStringLiteral("Telnet"), this);
  mnuTelnet->setObjectName(QStringLiteral("mnuTelnet"));
  mnuCopy = mnuTelnet->addAction(QStringLiteral("Copy"));
  mnuCopy->setObjectName(QStringLiteral("mnuCopy"));

  connect(cmdSave, &QPushButton::clicked, this, [this] { cmdSave_Click(); });
  connect(cmdCopy, &QPushButton::clicked, this, [this] { cmdCopy_Click(); });
  connect(cmdExit, &QPushButton::clicked, this, [this] { close(); });
  connect(mnuCopy, &QAction::triggered, this, [this] { mnuCopy_Click(); });

  // A null appended pointer means the whole text changed; otherwise it holds only the new tail.
  text_->Observe(
      [this](const std::string& all, const std::string* appended) { ShowChange(all, appended); });
  // Shows text that was already in the ResultText before observing began.
  rtxtResults->setPlainText(DisplayText(text_->text()));

  resize(Px(kDesignClientArea.width), Px(kDesignClientArea.height));
}

void frmTCP::ShowChange(const std::string& text, const std::string* appended) {
  if (appended == nullptr) {
    rtxtResults->setPlainText(DisplayText(text));
  } else {
    // A separate cursor appends at the end without moving the user's cursor or selection.
    QTextCursor cursor(rtxtResults->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(DisplayText(*appended));
  }
  QScrollBar* bar = rtxtResults->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void frmTCP::Form_Resize() {
  const QRect inner = contentsRect();
  const auto size = [](QWidget* w) { return TwipsSize{Twips(w->width()), Twips(w->height())}; };
  // The contents rect and current button sizes all go in as twips; for a 690 by 540 window the box
  // becomes 690 by 503, from 8100 - 562.5 twips.
  const FormLayout l =
      ComputeFormLayout(Twips(inner.left()), Twips(inner.top()), Twips(inner.width()),
                        Twips(inner.height()), size(cmdSave), size(cmdCopy), size(cmdExit));
  Place(rtxtResults, l.results);
  Place(cmdSave, l.save);
  Place(cmdCopy, l.copy);
  Place(cmdExit, l.exit);
}

void frmTCP::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Form_Resize();
}

void frmTCP::closeEvent(QCloseEvent* event) {
  event->accept();
  // A second close still hides the window but skips the unload steps, so on_unload runs once per
  // window.
  if (unloaded_) return;
  unloaded_ = true;
  mnuTelnet->hide();
  SetBusy(false);
  if (on_unload) on_unload();
}

bool frmTCP::eventFilter(QObject* watched, QEvent* event) {
  if (watched == rtxtResults->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      const auto* m = static_cast<QMouseEvent*>(event);
      // The press records which button went down; the menu opens on release only after a right
      // press, and the record is cleared each time.
      last_button_ = m->button() == Qt::LeftButton ? 1 : m->button() == Qt::RightButton ? 2 : 0;
    } else if (event->type() == QEvent::MouseButtonRelease) {
      // rtxtResults_Click
      const auto* m = static_cast<QMouseEvent*>(event);
      if (last_button_ == 2) mnuTelnet->popup(m->globalPosition().toPoint());
      last_button_ = 0;
    }
  }
  // Passing the event on lets the box keep handling mouse selection.
  return QWidget::eventFilter(watched, event);
}

void frmTCP::mnuCopy_Click() {
  QString selected = rtxtResults->textCursor().selectedText();
  // selectedText separates lines with U+2029, which becomes LF like the rest of the shown text.
  selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  PutOnClipboard(selected);
}

// Copies the whole text whatever is selected, CRs dropped as in the box.
void frmTCP::cmdCopy_Click() { PutOnClipboard(DisplayText(text_->text())); }

std::optional<QString> frmTCP::RunSaveDialog() {
  QFileDialog dialog(this);
  ConfigureSaveDialog(dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

void frmTCP::cmdSave_Click() {
  // choose_save_path, when set, replaces the file dialog; a missing or empty path means cancelled
  // and writes nothing.
  const std::optional<QString> path = choose_save_path ? choose_save_path() : RunSaveDialog();
  if (!path || path->isEmpty()) return;
  // encodeName gives the local file-name encoding; the bytes written are the stored text, CRLFs
  // included.
  if (!SaveTextFile(QFile::encodeName(*path).toStdString(), text_->text())) {
    // Reported the tool's way: an error line in the window.
    text_->Append("\r\n" + ErrorLine("cmdSave_Click", SystemError(errno)));
  }
}

void frmTCP::SetBusy(bool busy) {
  // Repeated calls are ignored so each setOverrideCursor is matched by exactly one restore on Qt's
  // cursor stack.
  if (busy == busy_) return;
  busy_ = busy;
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

}  // namespace orv::diag
