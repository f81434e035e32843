#pragma once

// Test doubles of the user-interface seam: message boxes answered from a
// script, a launcher that records what it was asked to start, and small
// builders of tables.

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dialog_script.h"
#include "orv/console/tables.h"
#include "orv/console/ui_seam.h"

namespace orv::console {

// Readable failures.
inline void PrintTo(const Message& m, std::ostream* os) {
  *os << "{\"" << m.text << "\", \"" << m.title << "\", buttons " << static_cast<int>(m.buttons)
      << ", icon " << static_cast<int>(m.icon) << "}";
}

}  // namespace orv::console

namespace orv::console::testing {

using ScriptedDialogs = DialogScript;

class RecordingLauncher : public Launcher {
 public:
  long Start(const LaunchCommand& command) override {
    started.push_back(command);
    return fail ? -1 : 1000 + static_cast<long>(started.size());
  }

  bool fail = false;
  std::vector<LaunchCommand> started;
};

inline TerminalInfo Terminal(std::string mac, std::string name, std::string model,
                             std::string group, std::string ip = {}, bool reference = false) {
  TerminalInfo t;
  t.MACAddress = std::move(mac);
  t.Name = std::move(name);
  t.Model = std::move(model);
  t.Group = std::move(group);
  t.IPAddress = std::move(ip);
  t.IsReference = reference;
  return t;
}

// Tables as a login leaves them: empty lists stay one empty element.
inline PortalData Data(const std::vector<std::string>& models,
                       const std::vector<std::string>& groups,
                       const std::vector<TerminalInfo>& terminals) {
  PortalData d;
  if (!models.empty()) {
    d.Models.clear();
    for (const std::string& m : models) d.Models.push_back({m, ""});
  }
  if (!groups.empty()) d.Groups = groups;
  if (!terminals.empty()) d.Terminals = terminals;
  return d;
}

}  // namespace orv::console::testing
