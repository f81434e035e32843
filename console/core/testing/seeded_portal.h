/*
 * Builds one fixed management database on a FakePortal and reads it back the way a login does.
 * Seed writes every value under the management key through K, so the tests see two model codes, a
 * reference-terminal slot for each model and group pair, four terminals, two software entries and
 * one backup. LoadAll then fills a PortalData from any PortalRemote by running the loaders one
 * after another, so tests can check the loaders against the seeded values.
 */
#pragma once

// A small management database on a FakePortal that the console's tests
// share: two models, two groups, four terminals, two software modules and
// one backup.

#include <string>

#include "fake_portal.h"
#include "orv/console/loaders.h"

namespace orv::console::seed {

// Joins the management key and a relative path with a backslash, so K("Backups\\Monday") names the
// Monday backup under the management key.
inline std::string K(const std::string& tail) { return std::string(kManagementKey) + "\\" + tail; }

inline constexpr const char* kT1 = "00A0C9000001";  // KX-21, Sales, its reference terminal
inline constexpr const char* kT2 = "00A0C9000002";  // KX-21, Lab
inline constexpr const char* kT3 = "00A0C9000003";  // PC, Sales
inline constexpr const char* kT4 = "00A0C9000004";  // KX-21, no group

inline void Terminal(FakePortal& p, const std::string& mac, const std::string& name,
                     const std::string& model, const std::string& group,
                     const std::string& sw_version, const std::string& prev) {
  const std::string k = K("Managed Terminals\\" + mac);
  p.SetValue(k, "Terminal Name", name);
  p.SetValue(k, "IP addr", "192.0.2." + mac.substr(mac.size() - 1));
  p.SetValue(k, "Model", model);
  p.SetValue(k, "ContactTime", "2024-05-01 10:00:00");
  p.SetValue(k, "Serial Number", "SN" + mac);
  p.SetValue(k, "OS", "2000");
  p.SetValue(k, "Subnet Mask", "255.255.255.0");
  p.SetValue(k, "SWVersionCD", sw_version);
  // An empty group or previous version leaves that value unwritten rather than written as an empty
  // string, so kT4 has no Portal Group at all.
  if (!group.empty()) p.SetValue(k, "Portal Group", group);
  if (!prev.empty()) p.SetValue(k, "PrevSWVersionCode", prev);
}

inline void Seed(FakePortal& p) {
  p.SetValue(K("Managed Models\\KX-21"), "Model", "3");
  p.SetValue(K("Managed Models\\PC"), "Model", "32");
  // Every model and group pair first gets an empty ReferenceTerm, so all four group keys exist;
  // the next line then overwrites only KX-21\Sales with kT1.
  for (const char* model : {"KX-21", "PC"}) {
    for (const char* group : {"Sales", "Lab"}) {
      p.SetValue(K(std::string("ManagedGroups\\") + model + "\\" + group), "ReferenceTerm", "");
    }
  }
  p.SetValue(K("ManagedGroups\\KX-21\\Sales"), "ReferenceTerm", kT1);
  // Terminals name their model by code ("3" or "32"), the same codes the Managed Models entries
  // hold, not by model name.
  Terminal(p, kT1, "kiosk-1", "3", "Sales", "5.1", "5.0");
  Terminal(p, kT2, "kiosk-2", "3", "Lab", "5.1", "");
  Terminal(p, kT3, "office-3", "32", "Sales", "2.0", "1.9");
  Terminal(p, kT4, "kiosk-4", "3", "", "5.1", "");
  const std::string shell = K("Managed Software\\KX-21 Shell");
  p.SetValue(shell, "Version", "1.2");
  p.SetValue(shell, "Model", "3");
  p.SetValue(shell, "Upgrade Policy", "1");
  p.SetValue(shell, "Size", "1234567");
  const std::string agent = K("Managed Software\\PC Agent");
  p.SetValue(agent, "Version", "3.0");
  p.SetValue(agent, "Model", "32");
  p.SetValue(agent, "Upgrade Policy", "0");
  p.SetValue(agent, "Size", "2048");
  const std::string monday = K("Backups\\Monday");
  p.SetValue(monday, "Date", "2024-04-29");
  p.SetValue(monday, "Time", "08:15:00");
  p.SetValue(monday, "Memo", "before the upgrade");
  // Only KX-21\Sales is marked configured, and the Monday backup holds that group's key plus kT2
  // in Sales, while the live data puts kT2 in Lab.
  p.configured = {"KX-21\\Sales"};
  p.AddKey(K("Backups\\Monday\\ManagedGroups\\KX-21\\Sales"));
  p.SetValue(K("Backups\\Monday\\Managed Terminals\\") + kT2, "Portal Group", "Sales");
}

// The loaders of a login, in their order.
inline void LoadAll(PortalRemote& portal, PortalData* data) {
  GetManagedModels(portal, data);
  GetSoftware(portal, data);
  // The terminals loader gets false as its third argument.
  GetTerminals(portal, data, false);
  GetGroups(portal, data);
  GetBackupData(portal, data);
  GetRefTerm(portal, data);
  GetConfig(portal, data);
}

}  // namespace orv::console::seed
