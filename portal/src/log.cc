#include "orv/portal/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace orv::portal {

namespace {
std::atomic<int> g_level{static_cast<int>(LogLevel::kInfo)};
}

void SetLogLevel(LogLevel level) { g_level = static_cast<int>(level); }

void Log(LogLevel level, std::string_view message) {
  if (static_cast<int>(level) > g_level.load()) return;
  static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
  std::string line;
  line.reserve(message.size() + 16);
  if (journal) {
    line.append("<").append(std::to_string(static_cast<int>(level))).append(">");
  } else {
    line.append("dockportal: ");
  }
  for (const char c : message) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  line.push_back('\n');
  // One write per line keeps lines from different threads whole.
  const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  (void)n;
}

}  // namespace orv::portal
