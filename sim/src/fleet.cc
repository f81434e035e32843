/*
 * Builds a reproducible simulated fleet and the texts its terminals send to the portal.
 * GenerateFleet draws every key, OS code and version from one Random seeded by the plan, in a
 * fixed order for each terminal, so the same plan gives the same terminals. Models are assigned by
 * cycling the mix, not by chance. CheckinRecord and LogEntry turn a Terminal into request bodies,
 * and ConfigUrl reads the configuration path back out of an environment answer.
 */
#include "orv/sim/fleet.h"

#include <charconv>
#include <cstdio>
#include <unordered_set>

#include "orv/base/text.h"
#include "orv/core/schema.h"
#include "orv/sim/random.h"

namespace orv::sim {
namespace {

namespace schema = core::schema;

// OS codes a model plausibly runs.
std::int32_t OsOf(std::int32_t model, Random& rng) {
  // Each call takes one draw from rng, which shifts the values drawn for every later terminal.
  if (model == kPcTypeCode) {
    static constexpr std::int32_t kPc[] = {7, 8, 9, 2000};
    return kPc[rng.Below(std::size(kPc))];
  }
  static constexpr std::int32_t kKx[] = {1000, 1001, 1002, 2000};
  return kKx[rng.Below(std::size(kKx))];
}

std::string VersionOf(std::int32_t model, Random& rng) {
  const auto n = [&rng](std::uint64_t below) { return std::to_string(rng.Below(below)); };
  if (model >= schema::kFourNumberVersionTypeCode) {
    return n(6) + "." + n(10) + "." + n(40) + "." + n(100);
  }
  return n(6) + "." + n(10);
}

}  // namespace

std::string Terminal::ip() const { return DottedQuad(address); }

std::vector<std::int32_t> ModelsInUse() {
  std::vector<std::int32_t> out;
  for (const auto& m : schema::kModelsInUse) out.push_back(m.type_code);
  return out;
}

std::optional<std::string_view> ModelKey(std::int32_t type_code) {
  for (const auto& m : schema::kModelsInUse) {
    if (m.type_code == type_code) return m.key;
  }
  return std::nullopt;
}

// Items are comma-separated, each "code" or "code:weight"; the weight defaults to 1 and must be
// from 1 to 1000, and the code must be a model in use. A trailing comma, an empty item, stray
// characters or empty text all give nullopt. "10:3,32:1" parses; "10," and "10:0" do not.
std::optional<std::vector<ModelWeight>> ParseModelMix(std::string_view text) {
  std::vector<ModelWeight> out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (comma != std::string_view::npos && text.empty()) return std::nullopt;
    ModelWeight w;
    std::string_view weight;
    if (const std::size_t colon = item.find(':'); colon != std::string_view::npos) {
      weight = item.substr(colon + 1);
      item = item.substr(0, colon);
      const auto [p, ec] = std::from_chars(weight.data(), weight.data() + weight.size(), w.weight);
      if (ec != std::errc() || p != weight.data() + weight.size() || w.weight < 1 ||
          w.weight > 1000) {
        return std::nullopt;
      }
    }
    const auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), w.type_code);
    if (item.empty() || ec != std::errc() || p != item.data() + item.size() ||
        !ModelKey(w.type_code)) {
      return std::nullopt;
    }
    out.push_back(w);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string DottedQuad(std::uint32_t a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (a >> 24) & 0xFFU, (a >> 16) & 0xFFU,
                (a >> 8) & 0xFFU, a & 0xFFU);
  return buf;
}

std::optional<std::uint32_t> ParseDottedQuad(std::string_view text) {
  std::uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view part = text.substr(0, dot);
    unsigned v = 0;
    const auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (part.empty() || part.size() > 3 || ec != std::errc() || p != part.data() + part.size() ||
        v > 255) {
      return std::nullopt;
    }
    out = (out << 8) | v;
    text = i < 3 ? text.substr(dot + 1) : std::string_view();
  }
  return out;
}

// With mix {10:3, 32:1} the cycle is 10,10,10,32 and terminal i takes cycle[i % 4], so 20
// terminals give 15 KX and 5 PC.
std::vector<Terminal> GenerateFleet(const FleetPlan& plan) {
  std::vector<ModelWeight> mix = plan.mix;
  if (mix.empty()) {
    for (const std::int32_t code : ModelsInUse()) mix.push_back({code, 1});
  }
  // Exact shares: the mix is cycled, each model repeated by its weight.
  std::vector<std::int32_t> cycle;
  for (const auto& m : mix)
    cycle.insert(cycle.end(), static_cast<std::size_t>(m.weight), m.type_code);

  Random rng(plan.seed);
  std::unordered_set<std::string> keys;
  std::vector<Terminal> fleet;
  fleet.reserve(plan.size);
  std::uint32_t address = plan.first_address;
  for (std::size_t i = 0; i < plan.size; ++i) {
    Terminal t;
    // The key is the low 48 bits of a draw as 12 upper-case hex digits. A duplicate is drawn
    // again, which uses one more draw from the sequence.
    do {
      char buf[13];
      std::snprintf(buf, sizeof buf, "%012llX",
                    static_cast<unsigned long long>(rng.Next() & 0xFFFFFFFFFFFFULL));
      t.key = buf;
    } while (!keys.insert(t.key).second);
    t.model = cycle[i % cycle.size()];
    t.model_key = std::string(*ModelKey(t.model));
    // Names count from 1 across the whole fleet, with prefix PC- or Till- by model.
    t.name = (t.pc() ? "PC-" : "Till-") + std::to_string(i + 1);
    t.os = OsOf(t.model, rng);
    t.sw_version = VersionOf(t.model, rng);
    // The serial reuses the last 8 digits of the key.
    t.serial = "SN" + t.key.substr(4);
    while ((address & 0xFFU) == 0 || (address & 0xFFU) == 0xFF) ++address;
    t.address = address++;
    fleet.push_back(std::move(t));
  }
  return fleet;
}

std::string EscapeAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  base::AppendXmlEscaped(&out, text, base::kXmlEscapeGt | base::kXmlEscapeQuot, "?");
  return out;
}

namespace {
void Value(std::string* xml, std::string_view name, std::string_view type, std::string_view value) {
  *xml += "<orvRegValue name=\"";
  *xml += name;
  *xml += "\" type=\"";
  *xml += type;
  *xml += "\" value=\"";
  *xml += EscapeAttribute(value);
  *xml += "\"/>";
}
}  // namespace

// The key and IP go in unescaped because hex digits and dotted quads hold nothing XML needs
// escaped; the free-text values go through EscapeAttribute. The model is a REG_DWORD, the rest (OS
// included) are REG_SZ, and the subnet mask is fixed.
std::string CheckinRecord(const Terminal& t) {
  std::string xml = "<orvRegKey name=\"" + t.key + "\">";
  Value(&xml, schema::kTerminalName, "REG_SZ", t.name);
  Value(&xml, schema::kIpAddr, "REG_SZ", t.ip());
  Value(&xml, schema::kSubnetMask, "REG_SZ", "255.0.0.0");
  Value(&xml, schema::kSerialNumber, "REG_SZ", t.serial);
  Value(&xml, schema::kModel, "REG_DWORD", std::to_string(t.model));
  Value(&xml, schema::kOs, "REG_SZ", std::to_string(t.os));
  Value(&xml, schema::kSwVersionCd, "REG_SZ", t.sw_version);
  xml += "</orvRegKey>";
  return xml;
}

// As in CheckinRecord, only the free-text fields are escaped.
std::string LogEntry(const Terminal& t, std::string_view what, std::string_view dir) {
  return "<orvLogWriteEntry task=\"" + EscapeAttribute(what) + "\" dir=\"" + EscapeAttribute(dir) +
         "\" term=\"" + EscapeAttribute(t.name) + "\" ip=\"" + t.ip() + "\" id=\"" + t.key + "\"/>";
}

// Takes the first url="..." after the first <orvUpdateDetail and returns it only when it passes
// the path checks below.
std::optional<std::string> ConfigUrl(std::string_view xml) {
  const std::size_t element = xml.find("<orvUpdateDetail");
  if (element == std::string_view::npos) return std::nullopt;
  constexpr std::string_view kAttr = "url=\"";
  const std::size_t start = xml.find(kAttr, element);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = xml.find('"', start + kAttr.size());
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view url = xml.substr(start + kAttr.size(), end - start - kAttr.size());
  // Only a plain path below /Groups/ ending in the configuration file; the
  // service escapes names, so anything needing an entity is not followed.
  if (url.rfind("/Groups/", 0) != 0 || url.size() > 512 ||
      url.find_first_of("&<>?#% \\") != std::string_view::npos ||
      url.find("/../") != std::string_view::npos || !url.ends_with("/Config.dat")) {
    return std::nullopt;
  }
  return std::string(url);
}

}  // namespace orv::sim
