#pragma once

// Diagnostic lines to standard error. Under systemd (JOURNAL_STREAM set)
// each line carries its syslog priority prefix so journald files it right.
// Callers never pass passwords or Authorization headers. Messages may hold
// text from clients: control characters and malformed UTF-8 are written
// escaped (\n, \r, \t, \xNN), so a line cannot be split or forged.

#include <string>
#include <string_view>

namespace orv::portal {

enum class LogLevel { kError = 3, kWarning = 4, kInfo = 6, kDebug = 7 };

void Log(LogLevel level, std::string_view message);
// Lines below this level are dropped (default kInfo).
void SetLogLevel(LogLevel level);

// Appends `text` to *out as Log writes it.
void AppendEscaped(std::string_view text, std::string* out);

}  // namespace orv::portal
