#pragma once

#include "orv/orvreg/cli.h"

namespace orv::orvreg {

// Parses KEY or reports it on io.err; nullopt after the message.
std::optional<KeyPath> KeyArgument(std::string_view text, Io& io);

// orvreg export [--compact] KEY: the key and its subtree as registry XML.
int ExportXml(Args args, Io& io);
// orvreg import BASEKEY FILE|-: registry XML below BASEKEY (created).
int ImportXml(Args args, Io& io);

}  // namespace orv::orvreg
