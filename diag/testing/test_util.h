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
#include "orv/testsupport/qt_app.h"

namespace orv::diag::testing {

inline QApplication* EnsureApp() { return testsupport::EnsureQtApp("fathom-test"); }
using testsupport::WaitFor;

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
