#pragma once

// Diagnostic lines. Every part of the service reports what it does through
// LogLine: printf-style formatting into a 4096-byte buffer (longer lines are
// cut at 4095 bytes), written with a line feed to standard output when the
// process runs from a console, dropped in service mode.

#include <cstdarg>

namespace orv::service {

void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogLineV(const char* format, std::va_list args);

// A line that service mode keeps too (a caller refused): as LogLine from a
// console, on standard error (the journal) in service mode.
void NoticeLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Service mode: set by the host when systemd started the process.
void SetServiceMode(bool service_mode);

inline constexpr int kLogLineBufferBytes = 4096;

}  // namespace orv::service
