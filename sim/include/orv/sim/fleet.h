#pragma once

// A simulated fleet: terminals drawn from a seed, and what each of them
// sends to the portal. No I/O here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::sim {

// The PC model's type code; every other model is a KX terminal.
inline constexpr std::int32_t kPcTypeCode = 32;

struct ModelWeight {
  std::int32_t type_code = 0;
  int weight = 1;
};

struct FleetPlan {
  std::size_t size = 20;
  std::uint64_t seed = 1;
  // Empty: every model in use, one share each.
  std::vector<ModelWeight> mix;
  // Host byte order; 127.16.0.1 keeps clear of the loopback addresses in
  // common use (127.0.0.x, 127.0.1.1).
  std::uint32_t first_address = 0x7F100001;
};

struct Terminal {
  std::string key;  // 12 upper-case hex digits
  std::int32_t model = 0;
  std::string model_key;
  std::string name;
  std::int32_t os = 0;
  std::string sw_version;
  std::string serial;
  std::uint32_t address = 0;  // host byte order
  [[nodiscard]] bool pc() const { return model == kPcTypeCode; }
  [[nodiscard]] std::string ip() const;
};

// The same plan always gives the same fleet. Keys are unique; addresses run
// up from the first one, skipping those ending in .0 or .255.
std::vector<Terminal> GenerateFleet(const FleetPlan& plan);

// "10:3,32:1" or "10,32"; only type codes of models in use. nullopt on
// anything else.
std::optional<std::vector<ModelWeight>> ParseModelMix(std::string_view text);

// The model key of a type code in use, or nullopt.
std::optional<std::string_view> ModelKey(std::int32_t type_code);
// Every type code in use, in table order.
std::vector<std::int32_t> ModelsInUse();

std::string DottedQuad(std::uint32_t address);
std::optional<std::uint32_t> ParseDottedQuad(std::string_view text);

// The body of POST /terminal/checkin: only values a terminal reports.
std::string CheckinRecord(const Terminal& t);

// The body of POST /terminal/log.
std::string LogEntry(const Terminal& t, std::string_view what, std::string_view dir);

// The group configuration path named by an environment answer
// (<orvUpdateDetail url="/Groups/M/G/Config.dat" />), when it names one below
// /Groups/.
std::optional<std::string> ConfigUrl(std::string_view environment_xml);

// XML attribute text: &, <, > and " escaped; control bytes XML cannot carry become "?".
std::string EscapeAttribute(std::string_view text);

}  // namespace orv::sim
