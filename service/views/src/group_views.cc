/*
 * Builds the two grouped terminal views directly from the store. ManagementGroupsXml lists the
 * collected group names. ManagedModelsByGroupXml first refreshes the model table, then walks every
 * terminal with full access. For each terminal it works out the effective group, writing
 * "UNASSIGNED" back when needed, and formats a semicolon-separated orvMgmtTermInfo. It files that
 * info by group and then by type code, and emits the groups in collected order.
 */
#include "orv/service/views/group_views.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "value_bag.h"
#include "xml_text.h"

namespace orv::service::views {

namespace schema = orv::core::schema;

std::string ManagementGroupsXml() {
  std::string out;
  for (const std::string& group : schema::CollectGroupNames()) {
    out += "<orvMgmtGroupName value=\"";
    AppendXmlAttr(out, group);
    out += "\" />";
  }
  return out;
}

namespace {

// Terminal infos of one group, by type code.
using GroupTerminals = std::map<std::int32_t, std::string>;

// Each field but the last gets a trailing ";": fourteen fields use this, and the last
// ("SWVersionCD") is appended bare.
void AppendField(std::string& out, std::string_view text) {
  AppendXmlText(out, text);
  out += ';';
}

// An absent or unreadable text gives an empty field, not a skipped one.
std::string_view TextOr(const ValueBag& values, std::string_view name) {
  return values.Text(name, schema::kTextCapacity).value_or(std::string_view());
}

// The terminal's group after the write-back rule. "Portal Group" is written
// only when it does not already read "UNASSIGNED", so repeated views do not
// keep touching the store (and waking the terminal watcher).
std::string EffectiveGroup(store::Key& terminal, const ValueBag& values,
                           const std::vector<std::string>& groups) {
  // Copies a readable text into an owned optional, the form EffectiveGroupOf takes.
  auto as_optional = [&](std::string_view name) -> std::optional<std::string> {
    if (auto text = values.Text(name, schema::kTextCapacity)) return std::string(*text);
    return std::nullopt;
  };
  const auto portal = as_optional(schema::kPortalGroup);
  auto effective =
      schema::EffectiveGroupOf(portal, as_optional(schema::kConfigurationGroup), groups);
  if (effective.rewrite) {
    const StoredValue* stored = values.Find(schema::kPortalGroup);
    // Only a string value that already reads "UNASSIGNED" counts; an absent value, or one stored
    // with another type, is rewritten.
    const bool already = portal && *portal == schema::kUnassigned && stored != nullptr &&
                         stored->type == store::kString;
    if (!already) schema::WriteText(terminal, schema::kPortalGroup, schema::kUnassigned);
  }
  return effective.group;
}

}  // namespace

std::string ManagedModelsByGroupXml(schema::ModelTable* model_table) {
  schema::RefreshModelTable(model_table);
  const std::vector<std::string> groups = schema::CollectGroupNames();

  // Groups in the order collected; "UNASSIGNED" (when no such group exists)
  // after them.
  std::vector<std::string> order;
  std::map<std::string, GroupTerminals> by_group;

  store::Key terminals;
  // Full access is needed because EffectiveGroup may write "Portal Group" into a terminal during
  // the walk.
  if (schema::OpenManagement(schema::kManagedTerminals, store::Access::kFull, &terminals) ==
      store::Status::kOk) {
    terminals.ForEachSubkey(
        store::Access::kFull,
        [&](const std::string& name, store::Key& terminal) {
          const ValueBag values = ValueBag::Read(terminal);
          const std::string group = EffectiveGroup(terminal, values, groups);

          // A terminal without a readable "Model" is listed under -1, "UNKNOWN".
          const auto type_code = values.Number(schema::kModel, schema::kTextCapacity);
          // A terminal without a readable "Model" is filed under orvMgmtMT value -1.
          const std::int32_t code = type_code.value_or(-1);
          const std::string_view os_text = TextOr(values, schema::kOs);
          // The OS text goes through atol; a code with no name falls back to the name of 0, and
          // then to "OS Unknown".
          const auto os_name =
              schema::OsName(static_cast<std::int32_t>(std::atol(std::string(os_text).c_str())))
                  .value_or(schema::OsName(0).value_or("OS Unknown"));

          std::string info = "<orvMgmtTermInfo>";
          AppendField(info, name);
          AppendField(info, group);
          AppendField(info, TextOr(values, schema::kCustomerReserved));
          AppendField(info, TextOr(values, schema::kIpAddr));
          // Without a readable type code the code field is empty and the model field is
          // kUnknownModel.
          AppendField(info, type_code ? fmt::format("{}", code) : std::string());
          AppendField(info, type_code ? schema::ModelName(*model_table, code)
                                      : std::string(schema::kUnknownModel));
          AppendField(info, TextOr(values, schema::kSerialNumber));
          AppendField(info, TextOr(values, schema::kSubnetMask));
          AppendField(info, TextOr(values, schema::kTerminalComment));
          AppendField(info, TextOr(values, schema::kTerminalName));
          AppendField(info, TextOr(values, schema::kContactTime));
          AppendField(info, TextOr(values, schema::kDomainSuffix));
          AppendField(info, os_text);
          AppendField(info, os_name);
          AppendXmlText(info, TextOr(values, schema::kSwVersionCd));
          info += "</orvMgmtTermInfo>";

          // The first terminal of a group records it in `order`; later terminals of that group
          // reuse the same map entry.
          auto [it, inserted] = by_group.try_emplace(group);
          if (inserted) order.push_back(group);
          // Infos with the same group and code are concatenated in enumeration order.
          it->second[code] += info;
        },
        schema::kNameCapacity);
  }

  // Collected order, not first-terminal order, keeps the output stable.
  std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
    // A group not among the collected names, such as "UNASSIGNED", gets groups.size() and sorts
    // last. With collected {Front Desk, Lab, Only PC} and seen {UNASSIGNED, Lab}, Lab (1) comes
    // before UNASSIGNED (3).
    auto pos = [&](const std::string& g) {
      return std::find(groups.begin(), groups.end(), g) - groups.begin();
    };
    return pos(a) < pos(b);
  });

  std::string out;
  for (const std::string& group : order) {
    out += "<orvMgmtGrp value=\"";
    AppendXmlAttr(out, group);
    out += "\" >";
    // std::map gives type codes in ascending order, so code 6 comes before 10 within one group.
    for (const auto& [code, infos] : by_group[group]) {
      out += fmt::format("<orvMgmtMT value=\"{}\" >", code);
      out += infos;
      out += "</orvMgmtMT>";
    }
    out += "</orvMgmtGrp>";
  }
  return out;
}

}  // namespace orv::service::views
