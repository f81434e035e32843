#pragma once

// The orvreg command line: parsing of key paths, value types and data, and
// the command table. main() only wires standard streams and signals to Run.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv/base/event.h"
#include "orv/store/store.h"

namespace orv::orvreg {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the store refused or failed
inline constexpr int kExitUsage = 2;   // bad command line

struct Io {
  std::ostream& out;
  std::ostream& err;
  const base::Event* stop = nullptr;  // ends long-running commands (watch)
};

using Args = std::span<const std::string_view>;

// A command gets the arguments after its name and returns an exit code.
struct Command {
  std::string_view name;
  std::string_view usage;  // arguments, for the help text
  int (*run)(Args args, Io& io);
};

// Every command orvreg knows; adding a command is one line in this table.
std::span<const Command> Commands();

// Runs a command line without the program name.
int Run(Args args, Io& io);

// "HKEY_LOCAL_MACHINE\Software\X" or "HKLM\Software\X": the root's long
// name or its short form (HKLM, HKCU, HKCR, HKU, HKCC), any case, then an
// optional path. A trailing "\" is ignored.
struct KeyPath {
  store::Root root;
  std::string path;     // below the root, may be empty
  std::string display;  // long root name + path, for messages
};
std::optional<KeyPath> ParseKeyPath(std::string_view text);

// Value types and the text of values: orv/core/value_types.h
// (ValueTextForm::kCommandLine, ParseCommandLineValue).

}  // namespace orv::orvreg
