/*
 * Drives frmTCP over a ResultText that starts as "line1\r\n\tline2", with the window shown,
 * checking captions and design size, layout on resize, saving through the choose_save_path hook,
 * both copy paths, the right-click menu, live appends and one-time unload. Each test gets a fresh
 * text and window from the fixture.
 */
#include "orv/diag/result_window.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "orv/testsupport/temp_store.h"
#include "test_util.h"

namespace orv::diag {
namespace {

class ResultWindowTest : public ::testing::Test {
 protected:
  // A QApplication must exist before any widget is made.
  static void SetUpTestSuite() { testing::EnsureApp(); }
  void SetUp() override {
    // Set before the window exists, so the tests see the constructor's initial fill.
    text_.Set("line1\r\n\tline2");
    window_ = std::make_unique<frmTCP>(&text_);
    window_->show();
  }

  ResultText text_;
  // Declared after text_, so the window is destroyed before the ResultText it observes.
  std::unique_ptr<frmTCP> window_;
};

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps CRLF bytes as written.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(ResultWindowTest, DesignCaptionsAndSize) {
  EXPECT_EQ(window_->windowTitle(), "Orv Diagnostics Tool");
  EXPECT_EQ(window_->cmdSave->text(), "&Save to file");
  EXPECT_EQ(window_->cmdCopy->text(), "C&opy");
  EXPECT_EQ(window_->cmdExit->text(), "E&xit");
  // The tests pair 6870 and 5415 twips with 458 by 361 pixels.
  EXPECT_EQ(window_->size(), QSize(458, 361));  // 6870 by 5415 twips
  // The box shows LF where the stored text has CRLF; the tab stays.
  EXPECT_EQ(window_->rtxtResults->toPlainText(), "line1\n\tline2");
}

TEST_F(ResultWindowTest, ResizeLaysOutFromTheTwipsFigures) {
  window_->resize(690, 540);  // 10350 by 8100 twips
  QCoreApplication::processEvents();
  // 8100 - 562.5 = 7537.5 twips, 502.5 pixels, rounded to 503.
  EXPECT_EQ(window_->rtxtResults->geometry(), QRect(0, 0, 690, 503));  // 8100 - 562.5
  EXPECT_EQ(window_->cmdSave->geometry(), QRect(13, 511, 89, 25));     // 200.25, 7668.75
  EXPECT_EQ(window_->cmdCopy->geometry(), QRect(116, 511, 89, 25));    // 1735.5
  EXPECT_EQ(window_->cmdExit->geometry(), QRect(588, 511, 89, 25));    // 10350 - 1535.25
}

TEST_F(ResultWindowTest, SaveWritesThePlainTextWithCrLf) {
  testsupport::TempDir dir;
  const auto path = dir.path() / "out.log";
  window_->choose_save_path = [&] { return std::optional<QString>(QString::fromStdString(path)); };
  window_->cmdSave->click();
  // The file keeps the CRLF that the box hides.
  EXPECT_EQ(ReadFile(path), "line1\r\n\tline2");
  // An existing file is replaced without a question.
  text_.Set("new");
  window_->cmdSave->click();
  EXPECT_EQ(ReadFile(path), "new");
}

TEST_F(ResultWindowTest, CancelledSaveWritesNothing) {
  testsupport::TempDir dir;
  window_->choose_save_path = [] { return std::optional<QString>(); };
  window_->cmdSave->click();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // A cancelled save adds no error line either.
  EXPECT_EQ(text_.text(), "line1\r\n\tline2");
}

TEST_F(ResultWindowTest, FailedSaveAppendsAnErrorLine) {
  window_->choose_save_path = [] {
    return std::optional<QString>(QStringLiteral("/nonexistent-folder/x.log"));
  };
  window_->cmdSave->click();
  // The missing folder makes open fail with ENOENT, number 2, appended after a CRLF.
  EXPECT_EQ(text_.text(), "line1\r\n\tline2\r\ncmdSave_Click Error: #2 No such file or directory");
}

TEST(SaveDialogTest, TitleFiltersAndExtension) {
  testing::EnsureApp();
  QFileDialog dialog;
  ConfigureSaveDialog(dialog);
  EXPECT_EQ(dialog.windowTitle(), "Save Log File:");
  EXPECT_EQ(dialog.nameFilters(), QStringList({"Log Files (*.log)", "Text Files (*.txt)"}));
  EXPECT_EQ(dialog.selectedNameFilter(), "Log Files (*.log)");
  EXPECT_EQ(dialog.defaultSuffix(), "log");
  EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
  EXPECT_TRUE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_EQ(dialog.directory().absolutePath(), QDir::currentPath());
}

TEST_F(ResultWindowTest, CopyTakesTheWholeTextAndTheMenuTheSelection) {
  QTextCursor cursor = window_->rtxtResults->textCursor();
  cursor.setPosition(0);
  // Selects the first five characters, "line1": Copy ignores the selection, the menu uses it.
  cursor.setPosition(5, QTextCursor::KeepAnchor);
  window_->rtxtResults->setTextCursor(cursor);
  window_->cmdCopy->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "line1\n\tline2");
  window_->mnuCopy->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "line1");
  text_.Set("");
  window_->cmdCopy->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
}

TEST_F(ResultWindowTest, RightClickOpensTheCopyMenuLeftClickDoesNot) {
  QWidget* viewport = window_->rtxtResults->viewport();
  // mouseClick sends press and release; a left press records 1 and its release opens nothing.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_FALSE(window_->mnuTelnet->isVisible());
  QTest::mouseClick(viewport, Qt::RightButton, {}, QPoint(10, 10));
  EXPECT_TRUE(window_->mnuTelnet->isVisible());
  ASSERT_EQ(window_->mnuTelnet->actions().size(), 1);
  EXPECT_EQ(window_->mnuTelnet->actions().front()->text(), "Copy");
  EXPECT_EQ(window_->last_button(), 0);
  // Hidden so the popup does not outlive the window.
  window_->mnuTelnet->hide();
}

TEST_F(ResultWindowTest, AppendsShowAtTheEnd) {
  text_.Append("\r\nmore");
  EXPECT_EQ(window_->rtxtResults->toPlainText(), "line1\n\tline2\nmore");
}

TEST_F(ResultWindowTest, ExitUnloadsOnce) {
  int unloads = 0;
  window_->on_unload = [&] { ++unloads; };
  window_->cmdExit->click();
  EXPECT_FALSE(window_->isVisible());
  // Exit already closed the window; a second close must not run on_unload again.
  window_->close();
  EXPECT_EQ(unloads, 1);
}

}  // namespace
}  // namespace orv::diag
