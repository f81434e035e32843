/*
 * Supports the software view: captions for the policy codes stored as text, a tree with a Default
 * root and one child per named model, and the list rows and size label shown for a clicked node.
 * ApplyPolicy rewrites the stored policy of every module matching a selection. TotalSizeLabel sums
 * only the modules whose policy is "0" or "1".
 */
#include "orv/console/software_policy.h"

#include <cstdint>
#include <limits>

#include "orv/console/loaders.h"

namespace orv::console {
namespace {

constexpr std::string_view kSizeLabelPrefix = "Total Install Size: ";

// Only the two upgrade policies add to the install size; disabled or removed components do not.
bool Counts(std::string_view policy) { return policy == "0" || policy == "1"; }

}  // namespace

std::string_view PolicyCaption(std::string_view code) {
  if (code == "0") return "Upgrade If Different";
  if (code == "1") return "Upgrade If Newer";
  if (code == "2") return "Upgrade Disabled";
  if (code == "3") return "Remove Component";
  // Any other code gives an empty caption.
  return {};
}

std::vector<TreeNode> BuildSoftwareTree(const PortalData& data) {
  std::vector<TreeNode> nodes;
  TreeNode root;
  root.key = std::string(kUnassignedKey);
  root.text = "Default";
  // Every child is scrolled into view, which opens the root.
  root.expanded = true;
  nodes.push_back(std::move(root));
  for (std::size_t m = 0; m < data.Models.size(); ++m) {
    if (data.Models[m].Name.empty()) continue;
    TreeNode child;
    // Child keys carry the model's index in data.Models, such as "C3", so skipped unnamed models
    // leave gaps in the numbering.
    child.key = "C" + std::to_string(m);
    child.text = data.Models[m].Name;
    // Parent 0 is the root node, stored first.
    child.parent = 0;
    nodes.push_back(std::move(child));
  }
  return nodes;
}

std::string TotalSizeLabel(const PortalData& data, std::string_view model) {
  std::int64_t total = 0;
  for (const SoftwareInfo& s : data.SoftwareModules) {
    if (s.Model != model || !Counts(s.Policy)) continue;
    // A size that does not parse counts as 0.
    const std::int64_t size = ParseSize(s.Size).value_or(0);
    // A sum past the range stays at its end rather than wrapping.
    if (size > 0 && total > std::numeric_limits<std::int64_t>::max() - size) {
      total = std::numeric_limits<std::int64_t>::max();
    } else {
      total += size;
    }
  }
  return std::string(kSizeLabelPrefix) + FormatSize(total, ThousandsSeparator());
}

SoftwareListView SoftwareNodeClick(const PortalData& data, const std::vector<TreeNode>& tree,
                                   std::size_t node) {
  SoftwareListView view;
  if (node >= tree.size()) return view;
  const TreeNode& n = tree[node];
  if (n.parent) {
    for (std::size_t i = 0; i < data.SoftwareModules.size(); ++i) {
      const SoftwareInfo& s = data.SoftwareModules[i];
      if (s.Model != n.text) continue;
      SoftwareRow row;
      row.key = "TermKey" + std::to_string(i);
      // Both the key and module carry the module's index in data.SoftwareModules, not the row's
      // position.
      row.module = i;
      row.columns = {s.Name, s.Size, s.Version, std::string(PolicyCaption(s.Policy)), s.Model};
      view.rows.push_back(std::move(row));
    }
    view.size_label = TotalSizeLabel(data, n.text);
  } else {
    view.size_label =
        std::string(kSizeLabelPrefix) + FormatSize(std::int64_t{0}, ThousandsSeparator());
  }
  // Removal is disabled only for nodes whose text is "PC" or "KX-41".
  view.remove_enabled = n.text != "PC" && n.text != "KX-41";
  return view;
}

std::size_t ApplyPolicy(PortalData* data, int code, const std::vector<SelectedSoftware>& selected) {
  // Codes outside the policy range change nothing and return 0.
  if (code < kPolicyUpgradeIfDifferent || code > kPolicyRemoveComponent) return 0;
  std::size_t changed = 0;
  for (const SelectedSoftware& sel : selected) {
    for (SoftwareInfo& s : data->SoftwareModules) {
      // Every module that matches both model and name is changed, so duplicate entries each add to
      // the returned count.
      if (s.Model == sel.model && s.Name == sel.name) {
        s.Policy = std::to_string(code);
        ++changed;
      }
    }
  }
  return changed;
}

}  // namespace orv::console
