/*
 * Finds the service switch by treating each '-' or '/' in turn as a switch start and comparing the
 * whole rest of the line, and builds that line from argv.
 */
#include "orv/service/command_line.h"

#include <algorithm>

#include "orv/base/text.h"

namespace orv::service {
namespace {

using base::EqualsIgnoreCase;

}  // namespace

Switch FindSwitch(std::string_view command_line) {
  for (std::size_t pos = command_line.find_first_of("-/"); pos != std::string_view::npos;
       pos = command_line.find_first_of("-/", pos + 1)) {
    // For "-foo -Service" the '-' at 0 gives "foo -Service", which matches nothing; the '-' at 5
    // gives "Service", so kService. The token runs to the end, so a trailing blank makes the match
    // fail.
    const std::string_view token = command_line.substr(pos + 1);
    if (EqualsIgnoreCase(token, "UnregServer")) return Switch::kUnregServer;
    if (EqualsIgnoreCase(token, "RegServer")) return Switch::kRegServer;
    if (EqualsIgnoreCase(token, "Service")) return Switch::kService;
  }
  return Switch::kNone;
}

std::string JoinArguments(int argc, const char* const* argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

}  // namespace orv::service
