// fathom: the diagnostic tool. One action per run, chosen by the command
// line; "/CONSOLE" runs it without a window.

#include <QApplication>
#include <QCoreApplication>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orv/diag/command_line.h"
#include "orv/diag/fathom.h"

int main(int argc, char** argv) {
  // First, while the process has one thread: the variable leaves the
  // environment before anything could start a child with it.
  std::optional<std::string> password = orv::diag::TakeEnvironmentPassword();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string line = orv::diag::JoinArguments(args);
  const bool console = orv::diag::GetCommandLine(line).params.console;

  std::unique_ptr<QCoreApplication> app;
  if (console) {
    app = std::make_unique<QCoreApplication>(argc, argv);
  } else {
    auto gui = std::make_unique<QApplication>(argc, argv);
    gui->setQuitOnLastWindowClosed(false);
    app = std::move(gui);
  }

  orv::diag::Fathom::Options options;
  options.on_end = [](int code) { QCoreApplication::exit(code); };
  options.environment_password = std::move(password);
  orv::diag::Fathom fathom(std::move(options));
  fathom.Main(line);
  if (!fathom.Running()) return fathom.exit_code();
  return QCoreApplication::exec();
}
