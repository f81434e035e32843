/*
 * Formats diagnostic lines into a fixed buffer and writes them under one mutex. In service mode,
 * log lines are dropped and notices go to standard error.
 */
#include "orv/service/diag.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace orv::service {
namespace {
std::atomic<bool> g_service_mode{false};
std::mutex g_out_mutex;

void WriteLine(std::FILE* out, const char* format, std::va_list args) {
  char buffer[kLogLineBufferBytes];
  // Formatting happens before the lock is taken; vsnprintf cuts longer output to 4095 bytes plus
  // the terminator.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  // The lock keeps lines from different threads whole and in one piece.
  const std::lock_guard lock(g_out_mutex);
  std::fputs(buffer, out);
  std::fputc('\n', out);
  std::fflush(out);
}
}  // namespace

void SetServiceMode(bool service_mode) { g_service_mode.store(service_mode); }

void LogLineV(const char* format, std::va_list args) {
  if (g_service_mode.load()) return;
  WriteLine(stdout, format, args);
}

void NoticeLine(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  WriteLine(g_service_mode.load() ? stderr : stdout, format, args);
  va_end(args);
}

void LogLine(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  LogLineV(format, args);
  va_end(args);
}

}  // namespace orv::service
