#pragma once

// For Qt tests: one application object per test program, and waiting on a
// condition while events are served.

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace orv::testsupport {

// The program's QApplication, made on first use; it stays up when its
// last window closes, so tests may open and close windows freely.
inline QApplication* EnsureQtApp(const char* program_name) {
  static int argc = 1;
  static char* argv[] = {const_cast<char*>(program_name), nullptr};
  static auto* app = [] {
    auto* a = new QApplication(argc, argv);
    a->setQuitOnLastWindowClosed(false);
    return a;
  }();
  return app;
}

// Serves events until the condition holds or the time is up.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

}  // namespace orv::testsupport
