/*
 * Tests the Qt interfaces without a portal. Digit grouping and progress labels are checked against
 * fixed cases, and the progress dialog from its first Report to Finish. Program lookup uses a
 * temporary folder holding an executable script. The launch tests start real detached programs
 * that append to a temporary file, which the test polls until the expected text arrives.
 */
#include "orv/console/gui/qt_seams.h"

#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "orv/testsupport/temp_store.h"
#include "test_util.h"

namespace orv::console::gui {
namespace {

namespace fs = std::filesystem;

struct CountCase {
  std::size_t n;
  const char* text;
};

class GroupedCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(GroupedCountTest, GroupsThousandsWithABlank) {
  EXPECT_EQ(GroupedCount(GetParam().n), GetParam().text);
}

// The cases sit on both sides of each three-digit boundary.
INSTANTIATE_TEST_SUITE_P(Counts, GroupedCountTest,
                         ::testing::Values(CountCase{0, "0"}, CountCase{7, "7"},
                                           CountCase{999, "999"}, CountCase{1000, "1 000"},
                                           CountCase{3200, "3 200"}, CountCase{10000, "10 000"},
                                           CountCase{123456, "123 456"},
                                           CountCase{1234567, "1 234 567"}));

TEST(ProgressTextTest, NamesTheStepAndTheCount) {
  EXPECT_EQ(ProgressText("Loading terminals", 3200, 10000), "Loading terminals 3 200 of 10 000");
  EXPECT_EQ(ProgressText("Saving", 0, 0), "Saving");
}

// A QApplication must exist before any widget. 10000 is under the scaling limit, so range and
// value match the counts exactly. Finish leaves dialog() null.
TEST(QtProgressTest, ModalDialogWithTheStepAndCount) {
  testing::EnsureApp();
  QWidget window;
  window.show();
  QtProgress progress(&window);
  progress.Report("Loading terminals", 3200, 10000);
  ASSERT_NE(progress.dialog(), nullptr);
  EXPECT_EQ(progress.dialog()->labelText(), QStringLiteral("Loading terminals 3 200 of 10 000"));
  EXPECT_EQ(progress.dialog()->windowModality(), Qt::WindowModal);
  EXPECT_EQ(progress.dialog()->maximum(), 10000);
  EXPECT_EQ(progress.dialog()->value(), 3200);
  progress.Finish();
  EXPECT_EQ(progress.dialog(), nullptr);
}

class ExecutableFolder {
 public:
  // Writes a shell script named `name` into a fresh temporary folder. owner_all makes it
  // executable, so ResolveProgram accepts it.
  explicit ExecutableFolder(const std::string& name) {
    path_ = dir_.path() / name;
    std::ofstream(path_) << "#!/bin/sh\nexit 0\n";
    fs::permissions(path_, fs::perms::owner_all);
  }
  [[nodiscard]] QString folder() const { return QString::fromStdString(dir_.path().string()); }
  [[nodiscard]] QString file() const { return QString::fromStdString(path_.string()); }

 private:
  testsupport::TempDir dir_;
  fs::path path_;
};

// The script beside the console wins. env is found on the search path, and an unknown name gives
// an empty string.
TEST(ResolveProgramTest, OwnFolderFirstThenPath) {
  ExecutableFolder own("fathom");
  EXPECT_EQ(ResolveProgram("fathom", own.folder()), own.file());
  // Not beside the console: the search path (env is everywhere).
  EXPECT_TRUE(ResolveProgram("env", own.folder()).endsWith(QStringLiteral("/env")));
  EXPECT_TRUE(ResolveProgram("no-such-program-here", own.folder()).isEmpty());
  // A path is taken as it is.
  EXPECT_EQ(ResolveProgram("/opt/mirror client/ORVmirror", own.folder()),
            QStringLiteral("/opt/mirror client/ORVmirror"));
}

// Reads the file once it holds `needle`.
std::string WaitForText(const fs::path& path, const std::string& needle) {
  // The detached child writes at its own pace, so each poll rereads the whole file until the
  // needle appears.
  std::string text;
  testing::WaitFor([&] {
    std::ifstream in(path);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return text.find(needle) != std::string::npos;
  });
  return text;
}

// printf repeats "<%s>" for each argument, and the empty last argument yields "<>", which marks
// the end. Both runs append to one file, so the second wait looks for the env marker. The marker
// must not leak into the console's own environment.
TEST(QtLauncherTest, StartsDetachedWithArgumentsAndExtraEnvironment) {
  testing::EnsureApp();
  testsupport::TempDir dir;
  testing::ScriptedDialogs dialogs;
  QtLauncher launcher(&dialogs);
  const fs::path out = dir.path() / "out.txt";
  launcher.set_output_file(QString::fromStdString(out.string()));
  // Arguments travel as they are: no shell splits, expands or quotes them.
  LaunchCommand printf_cmd{"printf", {"<%s>", "a b", "$HOME", "*", ""}, {}, "printf"};
  EXPECT_GT(launcher.Start(printf_cmd), 0);
  EXPECT_EQ(WaitForText(out, "<>"), "<a b><$HOME><*><>");
  LaunchCommand env_cmd{"env", {}, {{"ORV_LAUNCH_MARK", "only-for-the-child"}}, "env"};
  EXPECT_GT(launcher.Start(env_cmd), 0);
  EXPECT_NE(WaitForText(out, "ORV_LAUNCH_MARK=").find("ORV_LAUNCH_MARK=only-for-the-child"),
            std::string::npos);
  EXPECT_EQ(qgetenv("ORV_LAUNCH_MARK"), QByteArray());
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST(QtLauncherTest, AProgramThatCannotStartIsReported) {
  testing::EnsureApp();
  testing::ScriptedDialogs dialogs;
  QtLauncher launcher(&dialogs);
  // display, not program, names the failure in the message.
  LaunchCommand cmd{"no-such-program-here", {"/PING"}, {}, "no-such-program-here /PING"};
  EXPECT_EQ(launcher.Start(cmd), -1);
  ASSERT_EQ(dialogs.shown.size(), 1U);
  EXPECT_EQ(dialogs.shown[0].text.rfind("Could not start no-such-program-here /PING", 0), 0U);
  EXPECT_EQ(dialogs.shown[0].buttons, Buttons::kOk);
  // "/dev/null" contains '/', so it is used as a path, and starting it fails, giving a second
  // message.
  LaunchCommand not_executable{"/dev/null", {}, {}, "/dev/null"};
  EXPECT_EQ(launcher.Start(not_executable), -1);
  EXPECT_EQ(dialogs.shown.size(), 2U);
}

}  // namespace
}  // namespace orv::console::gui
