#include "orv/service/command_line.h"

#include <algorithm>
#include <cctype>

namespace orv::service {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

Switch FindSwitch(std::string_view command_line) {
  for (std::size_t pos = command_line.find_first_of("-/"); pos != std::string_view::npos;
       pos = command_line.find_first_of("-/", pos + 1)) {
    const std::string_view token = command_line.substr(pos + 1);
    if (EqualNoCase(token, "UnregServer")) return Switch::kUnregServer;
    if (EqualNoCase(token, "RegServer")) return Switch::kRegServer;
    if (EqualNoCase(token, "Service")) return Switch::kService;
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
