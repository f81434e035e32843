#pragma once

// Helpers of the diagnostic tool's tests: one application object, waiting
// on conditions while serving events, writing settings.

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "orv/support/local_settings.h"
#include "orv/support/reg_man.h"

namespace orv::diag::testing {

inline QApplication* EnsureApp() {
  static int argc = 1;
  static char name[] = "fathom-test";
  static char* argv[] = {name, nullptr};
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

// Serves events for a while (to see that something does not happen).
inline void ServeFor(std::chrono::milliseconds span) {
  WaitFor([] { return false; }, span);
}

template <typename T>
void WriteSetting(std::string_view name, const T& value) {
  support::CRegMan reg;
  reg.Root(support::kHkeyCurrentUser);
  reg.key(support::kSettingsKey);
  reg.Value(name, support::Variant(value));
}

}  // namespace orv::diag::testing
