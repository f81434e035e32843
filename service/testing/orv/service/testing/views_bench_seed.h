/*
 * Generates deterministic benchmark data from an index. Each terminal's values, key name and
 * check-in XML are pure functions of i, so seeded data and later check-in records agree field by
 * field. SeedGroups and SeedTerminals write through the views_seed helpers. SeedSoftware also
 * creates on disk the files that each module's file list names.
 */
#pragma once

// A realistic management database for the benchmarks: N terminals over the
// eleven models in use and 50 groups, and a software tree of 11 models x 200
// modules with file lists.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orv/service/testing/views_seed.h"
#include "value_bag.h"

namespace orv::service::views::testing {

// Two-digit site number and floor g mod 7; for example, g = 12 gives "Site 12 Floor 5".
inline std::string GroupName(int g) { return fmt::format("Site {:02d} Floor {}", g, g % 7); }

inline void SeedGroups(int groups = 50) {
  AddModelsInUse();
  for (const auto& m : core::schema::kModelsInUse) {
    for (int g = 0; g < groups; ++g) AddGroup(m.key, GroupName(g));
  }
}

// The model is chosen by i mod 11 and Portal Group by i mod 50, so with SeedGroups' default of 50
// every terminal's group exists under its model. IP addr spreads i over three octets; for example,
// i = 70000 gives 10.1.17.112.
inline std::vector<Seed> TerminalValues(int i) {
  const auto& model = core::schema::kModelsInUse[static_cast<std::size_t>(i) % 11];
  return {
      Text("Terminal Name", fmt::format("TERM-{:06d}", i)),
      Text("IP addr", fmt::format("10.{}.{}.{}", (i >> 16) & 255, (i >> 8) & 255, i & 255)),
      Text("Subnet Mask", "255.255.0.0"),
      Text("Domain Suffix", "branch.example.com"),
      Text("Serial Number", fmt::format("SN{:010d}", i * 7919)),
      Text("Customer Reserved", "asset tag pending"),
      Text("Terminal Comment", fmt::format("Checkout lane {} near the east entrance", i % 40)),
      Number("Model", model.type_code),
      Text("OS", model.type_code >= 31 ? "9" : "1001"),
      Text("ContactTime",
           fmt::format("2024/03/{:02d} 08:{:02d}:{:02d}", 1 + i % 28, i % 60, (i * 7) % 60)),
      Text("SWVersionCD", fmt::format("4.{}.{}", i % 5, i % 17)),
      Text("Portal Group", GroupName(i % 50)),
      Text("PrevSWVersionCode", "4.0.0"),
  };
}

// "0080" followed by i as eight uppercase hex digits; for example, i = 255 gives "0080000000FF".
inline std::string TerminalKey(int i) { return fmt::format("0080{:08X}", i); }

inline void SeedTerminals(int from, int to) {
  for (int i = from; i < to; ++i) WriteKey(TerminalPath(TerminalKey(i)), TerminalValues(i));
}

// The record a terminal sends when it checks in, in registry XML.
inline std::string CheckInRecord(int i) {
  // Built from TerminalValues, so the record matches what SeedTerminals stored for the same i.
  std::string xml = fmt::format("<orvRegKey name=\"{}\" >", TerminalKey(i));
  for (const Seed& v : TerminalValues(i)) {
    if (v.type == store::kDword) {
      xml += fmt::format("<orvRegValue name=\"{}\" type=\"REG_DWORD\" value=\"{}\" />", v.name,
                         NumberOf(v.data));
    } else {
      // Text data ends in one terminating byte, which is dropped before it goes into the
      // attribute.
      xml += fmt::format("<orvRegValue name=\"{}\" type=\"REG_SZ\" value=\"{}\" />", v.name,
                         std::string_view(v.data).substr(0, v.data.size() - 1));
    }
  }
  return xml + "</orvRegKey>";
}

// 11 models x `modules` modules; each module's FileList names five of 50
// files in `files_dir`.
inline void SeedSoftware(const std::filesystem::path& files_dir, int modules = 200) {
  std::filesystem::create_directories(files_dir);
  for (int f = 0; f < 50; ++f) {
    // Fifty files of distinct sizes, 1000 + 37*f bytes; for example, file49.bin holds 2813 bytes.
    std::ofstream(files_dir / fmt::format("file{:02d}.bin", f)) << std::string(1000 + f * 37, 'x');
  }
  for (const auto& m : core::schema::kModelsInUse) {
    for (int s = 0; s < modules; ++s) {
      // Key names are unique for each model and module number pair.
      const std::string key =
          fmt::format("{}\\Setup {} Module {:03d}", core::schema::kManagedSoftware, m.key, s);
      WriteKey(key,
               {Number("Model", m.type_code), Number("Software ID", s),
                Number("Upgrade Policy", s % 4), Number("Upgrade Priority", s % 10),
                Number("UseDefUninstall", 1), Number("Major Version", 4),
                Number("Minor Version", s % 9), Number("Major Build", s), Number("Minor Build", 12),
                Text("HelpText", "Installs the component."), Text("File Dir", files_dir.string()),
                Text("Installfile Name", fmt::format("mod{:03d}.inst", s)),
                Text("Exefile Name", fmt::format("mod{:03d}", s)),
                Text("RootURL", "http://mgmt.example.com/software")});
      std::vector<Seed> files;
      // Picks files s, s+11, s+22, s+33 and s+44 mod 50; for example, s = 10 gives 10, 21, 32, 43
      // and 4. The five are always distinct, since no multiple of 11 from 11 to 44 is divisible by
      // 50.
      for (int f = 0; f < 5; ++f)
        files.push_back(Text(fmt::format("file{:02d}.bin", (s + f * 11) % 50), ""));
      WriteKey(key + "\\FileList", files);
    }
  }
}

}  // namespace orv::service::views::testing
