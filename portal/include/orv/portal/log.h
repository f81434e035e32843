#pragma once

// Diagnostic lines to standard error. Under systemd (JOURNAL_STREAM set)
// each line carries its syslog priority prefix so journald files it right.
// Callers never pass passwords or Authorization headers.

#include <string_view>

namespace orv::portal {

enum class LogLevel { kError = 3, kWarning = 4, kInfo = 6, kDebug = 7 };

void Log(LogLevel level, std::string_view message);
// Lines below this level are dropped (default kInfo).
void SetLogLevel(LogLevel level);

}  // namespace orv::portal
