// export / import in the registry XML dialect, through the dialect code of
// core/ so that orvreg and tidewater read and write the same thing.

#include "xml_commands.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>
#include <string>

#include "orv/core/registry_xml.h"

namespace orv::orvreg {

int ExportXml(Args args, Io& io) {
  bool compact = false;
  if (!args.empty() && args[0] == "--compact") {
    compact = true;
    args = args.subspan(1);
  }
  if (args.size() != 1) {
    io.err << "usage: orvreg export [--compact] KEY\n";
    return kExitUsage;
  }
  // KeyArgument has already printed the reason when it returns nullopt.
  const auto kp = KeyArgument(args[0], io);
  if (!kp) return kExitUsage;
  if (kp->path.empty()) {
    io.err << "orvreg: export needs a key below the root\n";
    return kExitUsage;
  }
  // Splits at the last backslash: "Software\\Src" gives parent "Software" and name "Src", while a
  // single segment "Src" gives an empty parent and name "Src".
  const std::size_t cut = kp->path.rfind('\\');
  const std::string parent = cut == std::string::npos ? std::string() : kp->path.substr(0, cut);
  const std::string name = cut == std::string::npos ? kp->path : kp->path.substr(cut + 1);
  const std::string xml =
      core::ExportRegistryXml(store::RootName(kp->root), parent, name,
                              compact ? core::XmlLayout::kCompact : core::XmlLayout::kExpanded);
  // An empty result from the exporter is taken to mean the key does not exist.
  if (xml.empty()) {
    io.err << "orvreg: cannot export " << kp->display << ": no such key\n";
    return kExitFailed;
  }
  io.out << xml;
  return kExitOk;
}

int ImportXml(Args args, Io& io) {
  if (args.size() != 2) {
    io.err << "usage: orvreg import BASEKEY FILE|-\n";
    return kExitUsage;
  }
  const auto kp = KeyArgument(args[0], io);
  if (!kp) return kExitUsage;
  std::string xml;
  if (args[1] == "-") {
    // "-" reads standard input to its end, not io's streams, which are for output only.
    xml.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    // Opened in binary mode so the file's bytes reach the importer unchanged.
    std::ifstream in{std::string(args[1]), std::ios::binary};
    if (!in) {
      io.err << "orvreg: cannot read " << args[1] << "\n";
      return kExitFailed;
    }
    xml.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const core::ImportStatus st = core::ImportRegistryXml(store::RootName(kp->root), kp->path, xml);
  // Any status other than kOk is reported by its name, and the command fails.
  if (st != core::ImportStatus::kOk) {
    io.err << "orvreg: import into " << kp->display << " failed: " << core::ImportStatusName(st)
           << "\n";
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace orv::orvreg
