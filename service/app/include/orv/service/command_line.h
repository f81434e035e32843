#pragma once

// The service's command line: the first "-" or "/" starts a switch; the
// whole rest of the line is compared, ignoring case, with the switch names;
// on no match the search goes on after that character. So the switch must
// be the last thing on the line.

#include <string>
#include <string_view>

namespace orv::service {

enum class Switch { kNone, kRegServer, kService, kUnregServer };

Switch FindSwitch(std::string_view command_line);
// argv[1..] joined with blanks, as the line the switch search reads.
std::string JoinArguments(int argc, const char* const* argv);

}  // namespace orv::service
