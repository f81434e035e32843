/*
 * Implements the orvreg command-line tool. Run matches the first argument against the kCommands
 * table and passes the remaining arguments and the Io streams to that command's function. Each
 * command parses its key through KeyArgument and works on the store through Key objects. Normal
 * output goes to io.out, messages go to io.err, and the return value is an exit code: kExitUsage
 * for a bad command line and kExitFailed when the store returns a non-kOk status.
 */
#include "orv/orvreg/cli.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <ctime>
#include <memory>
#include <ostream>

#include "orv/base/text.h"
#include "orv/core/value_types.h"

#include "xml_commands.h"

namespace orv::orvreg {

using store::Access;
using store::Key;
using store::Status;

namespace {

struct RootAlias {
  std::string_view name;
  store::Root root;
};
// Long names are listed alongside short forms and are matched without regard to case.
// HKEY_PERFORMANCE_DATA and HKEY_DYN_DATA have no short form here.
constexpr std::array<RootAlias, 12> kRootAliases = {{
    {"HKEY_CLASSES_ROOT", store::Root::kClassesRoot},
    {"HKEY_CURRENT_USER", store::Root::kCurrentUser},
    {"HKEY_LOCAL_MACHINE", store::Root::kLocalMachine},
    {"HKEY_USERS", store::Root::kUsers},
    {"HKEY_PERFORMANCE_DATA", store::Root::kPerformanceData},
    {"HKEY_CURRENT_CONFIG", store::Root::kCurrentConfig},
    {"HKEY_DYN_DATA", store::Root::kDynData},
    {"HKCR", store::Root::kClassesRoot},
    {"HKCU", store::Root::kCurrentUser},
    {"HKLM", store::Root::kLocalMachine},
    {"HKU", store::Root::kUsers},
    {"HKCC", store::Root::kCurrentConfig},
}};

using base::EqualsIgnoreCase;

std::string_view Plural(std::size_t n) { return n == 1 ? "" : "s"; }

// Writes "orvreg: KEY[: detail]: STATUS" to io.err. A kFailure status also names the store file
// behind the root.
int Fail(Io& io, const KeyPath& key, Status st, std::string_view detail = {}) {
  io.err << "orvreg: " << key.display;
  if (!detail.empty()) io.err << ": " << detail;
  io.err << ": " << store::StatusName(st);
  // A failure is mostly the store file itself: say which one.
  if (st == Status::kFailure) io.err << " (store " << store::BackendPath(key.root) << ")";
  io.err << "\n";
  return kExitFailed;
}

void PrintCommands(std::ostream& out) {
  for (const Command& c : Commands()) {
    out << "  " << c.name << (c.usage.empty() ? "" : " ") << c.usage << "\n";
  }
}

// A known command name gets its own usage line. Anything else, including the empty name, gets the
// general usage and the full command list.
int Usage(Io& io, std::string_view command) {
  for (const Command& c : Commands()) {
    if (c.name == command) {
      io.err << "usage: orvreg " << c.name << " " << c.usage << "\n";
      return kExitUsage;
    }
  }
  io.err << "usage: orvreg COMMAND ARGS...\ncommands:\n";
  PrintCommands(io.err);
  return kExitUsage;
}

std::string JoinPath(std::string_view base, std::string_view name) {
  return std::string(base) + "\\" + std::string(name);
}

// Prints the key's display name, then one line per value (unnamed values as "(Default)"), then a
// blank line and each subkey's full path, but only if there is at least one subkey.
int Query(Args args, Io& io) {
  if (args.size() != 1) return Usage(io, "query");
  const auto kp = KeyArgument(args[0], io);
  if (!kp) return kExitUsage;
  Key key;
  if (Status st = store::Open(kp->root, kp->path, Access::kRead, &key); st != Status::kOk) {
    return Fail(io, *kp, st);
  }
  store::KeyInfo info;
  if (Status st = key.QueryInfo(&info); st != Status::kOk) return Fail(io, *kp, st);
  io.out << kp->display << "\n";
  std::string name;
  std::string data;
  std::uint32_t type = 0;
  // At the store's limits every value fits, however it grew since QueryInfo.
  store::ValueWalk values(key, store::kMaxValueNameBytes + 1, store::kMaxValueDataBytes,
                          store::Oversize::kStop);
  while (values.Next(&name, &type, &data)) {
    io.out << "    " << (name.empty() ? "(Default)" : name) << "    " << core::ValueTypeName(type)
           << "    " << core::ValueText(type, data, core::ValueTextForm::kCommandLine) << "\n";
  }
  // A walk stops both at its end and on failure, so its status is checked after the loop to tell
  // the two apart.
  if (values.status() != Status::kOk) return Fail(io, *kp, values.status());
  bool first = true;
  store::SubkeyWalk subkeys(key, store::kMaxKeyNameBytes + 1, store::Oversize::kStop);
  while (subkeys.Next(&name)) {
    if (first) io.out << "\n";
    first = false;
    io.out << JoinPath(kp->display, name) << "\n";
  }
  if (subkeys.status() != Status::kOk) return Fail(io, *kp, subkeys.status());
  return kExitOk;
}

// Arguments are KEY NAME TYPE DATA.... Only the multi-string type takes more than one data word;
// for example, "set HKCU\X n REG_MULTI_SZ a b" passes the words "a" and "b" to the parser.
int Set(Args args, Io& io) {
  if (args.size() < 4) return Usage(io, "set");
  const auto kp = KeyArgument(args[0], io);
  if (!kp) return kExitUsage;
  const auto type = core::ValueTypeCode(args[2]);
  if (!type) {
    io.err << "orvreg: unknown type \"" << args[2] << "\" (REG_SZ, REG_EXPAND_SZ, REG_DWORD, "
           << "REG_MULTI_SZ, REG_BINARY, ...)\n";
    return kExitUsage;
  }
  if (*type != store::kMultiString && args.size() != 4) return Usage(io, "set");
  std::string data;
  std::string error;
  if (!core::ParseCommandLineValue(*type, args.subspan(3), &data, &error)) {
    io.err << "orvreg: bad " << core::ValueTypeName(*type) << " data: " << error << "\n";
    return kExitUsage;
  }
  Key key = Key::OfRoot(kp->root);
  const store::ValueWrite value{args[1], *type, data};
  if (Status st = key.WriteValues(kp->path, std::span(&value, 1)); st != Status::kOk) {
    return Fail(io, *kp, st);
  }
  return kExitOk;
}

// "--tree" may appear anywhere. KEY NAME deletes a value, KEY deletes an empty key, and --tree KEY
// deletes a key with everything below it; --tree together with a NAME is a usage error.
int Delete(Args args, Io& io) {
  bool tree = false;
  std::vector<std::string_view> rest;
  for (std::string_view a : args) {
    if (a == "--tree") {
      tree = true;
    } else {
      rest.push_back(a);
    }
  }
  if (rest.empty() || rest.size() > 2 || (tree && rest.size() != 1)) return Usage(io, "delete");
  const auto kp = KeyArgument(rest[0], io);
  if (!kp) return kExitUsage;
  if (rest.size() == 2) {
    Key key;
    if (Status st = store::Open(kp->root, kp->path, Access::kFull, &key); st != Status::kOk) {
      return Fail(io, *kp, st);
    }
    if (Status st = key.DeleteValue(rest[1]); st != Status::kOk) {
      return Fail(io, *kp, st, fmt::format("value \"{}\"", rest[1]));
    }
    return kExitOk;
  }
  // A root has an empty path, and this check refuses it before any store call is made.
  if (kp->path.empty()) {
    io.err << "orvreg: " << kp->display << ": a root key cannot be deleted\n";
    return kExitUsage;
  }
  Key root = Key::OfRoot(kp->root);
  if (tree) {
    if (Status st = root.DeleteTree(kp->path); st != Status::kOk) return Fail(io, *kp, st);
    return kExitOk;
  }
  const Status st = root.DeleteKey(kp->path);
  // An access-denied answer may mean the key still has subkeys. If reading the key shows any, the
  // message suggests --tree; otherwise the plain status is reported.
  if (st == Status::kAccessDenied) {
    Key key;
    store::KeyInfo info;
    if (root.Open(kp->path, Access::kRead, &key) == Status::kOk &&
        key.QueryInfo(&info) == Status::kOk && info.subkeys > 0) {
      io.err << "orvreg: " << kp->display << ": has " << info.subkeys << " subkey"
             << Plural(info.subkeys) << "; use --tree to delete it with everything below\n";
      return kExitFailed;
    }
  }
  if (st != Status::kOk) return Fail(io, *kp, st);
  return kExitOk;
}

// Local time as "YYYY-MM-DD HH:MM:SS.mmm". The millisecond part is the remainder modulo 1000,
// zero-padded, so 7 ms prints as ".007".
std::string Timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return fmt::format("{}.{:03d}", buf, static_cast<int>(ms.count()));
}

// Watches the whole subtree by default; "--no-subtree" limits the watch to the key itself. Each
// signal prints one timestamped "changed" line, and the loop runs until io.stop is set or
// re-arming fails.
int WatchCmd(Args args, Io& io) {
  bool subtree = true;
  std::vector<std::string_view> rest;
  for (std::string_view a : args) {
    if (a == "--no-subtree") {
      subtree = false;
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() != 1) return Usage(io, "watch");
  const auto kp = KeyArgument(rest[0], io);
  if (!kp) return kExitUsage;
  Key key;
  if (Status st = store::Open(kp->root, kp->path, Access::kRead, &key); st != Status::kOk) {
    return Fail(io, *kp, st);
  }
  Status st = Status::kOk;
  std::unique_ptr<base::Event> signal = store::ArmWatch(key, subtree, store::kChangeAll, &st);
  if (!signal) return Fail(io, *kp, st);
  // Without a stop event, a local event that is never set takes its place, so the wait ends only
  // on a change.
  base::Event never;
  const base::Event* stop = io.stop != nullptr ? io.stop : &never;
  for (;;) {
    const int which = base::WaitAny({stop, signal.get()}, std::chrono::milliseconds(-1));
    if (which != 1) break;
    // Re-arm before reporting so that nothing committed meanwhile is lost.
    st = store::Rearm(key, subtree, store::kChangeAll, *signal);
    // std::endl flushes, so each change appears at once even when output goes to a pipe. A failed
    // re-arm is reported after the change that triggered it.
    io.out << Timestamp() << "  changed  " << kp->display << std::endl;
    if (st != Status::kOk) return Fail(io, *kp, st);
  }
  return kExitOk;
}

int Help(Args /*args*/, Io& io) {
  io.out << "usage: orvreg COMMAND ARGS...\n"
            "KEY is ROOT\\path, ROOT one of HKEY_LOCAL_MACHINE (HKLM), HKEY_CURRENT_USER (HKCU),\n"
            "HKEY_CLASSES_ROOT (HKCR), HKEY_USERS (HKU), HKEY_CURRENT_CONFIG (HKCC),\n"
            "HKEY_PERFORMANCE_DATA, HKEY_DYN_DATA.\ncommands:\n";
  PrintCommands(io.out);
  return kExitOk;
}

// The table's order sets the help listing, and Run takes the first entry whose name matches.
constexpr Command kCommands[] = {
    {"query", "KEY", &Query},
    {"set", "KEY NAME TYPE DATA...", &Set},
    {"delete", "KEY [NAME] | --tree KEY", &Delete},
    {"watch", "[--no-subtree] KEY", &WatchCmd},
    {"export", "[--compact] KEY", &ExportXml},
    {"import", "BASEKEY FILE|-", &ImportXml},
    {"help", "", &Help},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

// On a bad key, the accepted root forms are written to io.err and nullopt is returned, so callers
// only need to return kExitUsage.
std::optional<KeyPath> KeyArgument(std::string_view text, Io& io) {
  auto kp = ParseKeyPath(text);
  if (!kp) {
    io.err << "orvreg: not a key: \"" << text
           << "\" (expected HKEY_LOCAL_MACHINE\\... or HKLM\\..., HKCU, HKCR, HKU, HKCC)\n";
  }
  return kp;
}

// "--help" and "-h" are checked before the table. No arguments, or an unknown command, leads to
// the general usage with exit code kExitUsage.
int Run(Args args, Io& io) {
  if (args.empty()) return Usage(io, "");
  if (args[0] == "--help" || args[0] == "-h") return Help(args.subspan(1), io);
  for (const Command& c : Commands()) {
    if (c.name == args[0]) return c.run(args.subspan(1), io);
  }
  io.err << "orvreg: unknown command \"" << args[0] << "\"\n";
  return Usage(io, "");
}

// Splits at the first backslash and drops at most one trailing backslash. For example,
// "hklm\Software\X\" gives the local-machine root, path "Software\X", and display RootName plus
// "\Software\X". "HKLM" and "HKLM\" both give an empty path.
std::optional<KeyPath> ParseKeyPath(std::string_view text) {
  const std::size_t sep = text.find('\\');
  const std::string_view root_text = text.substr(0, sep);
  std::string_view rest = sep == std::string_view::npos ? std::string_view() : text.substr(sep + 1);
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  for (const RootAlias& a : kRootAliases) {
    if (EqualsIgnoreCase(a.name, root_text)) {
      KeyPath kp{a.root, std::string(rest), std::string(store::RootName(a.root))};
      if (!rest.empty()) kp.display += "\\" + kp.path;
      return kp;
    }
  }
  return std::nullopt;
}

}  // namespace orv::orvreg
