#pragma once

// The Deploy Software panel: the software tree (models), the module list
// of a model with its upgrade policies and total install size, and setting
// a policy. Edits stay in SoftwareModules until the configuration is saved.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "orv/console/group_tree.h"
#include "orv/console/tables.h"

namespace orv::console {

// listSW columns, in order; column 0 is the item's text.
inline constexpr std::string_view kSoftwareColumns[] = {"Software", "Size", "Version", "Policy",
                                                        "Model"};
enum SoftwareColumn : int { kSwColName = 0, kSwColSize, kSwColVersion, kSwColPolicy, kSwColModel };

// Policy codes and the buttons that set them.
inline constexpr int kPolicyUpgradeIfDifferent = 0;  // chkUpIfDif
inline constexpr int kPolicyUpgradeIfNewer = 1;      // chkUpIfNewer
inline constexpr int kPolicyUpgradeDisabled = 2;     // chkUpDisabled
inline constexpr int kPolicyRemoveComponent = 3;     // chkRemove

// The list caption of a policy code ("0".."3"); empty for any other text.
std::string_view PolicyCaption(std::string_view code);

// Root "PDefault" / "Default", then one child "C<m>" per model m with a
// name, in table order. No images.
std::vector<TreeNode> BuildSoftwareTree(const PortalData& data);

struct SoftwareRow {
  std::string key;                   // "TermKey" + index in SoftwareModules
  std::size_t module = 0;            // index in SoftwareModules
  std::vector<std::string> columns;  // kSoftwareColumns order
  friend bool operator==(const SoftwareRow&, const SoftwareRow&) = default;
};

struct SoftwareListView {
  std::vector<SoftwareRow> rows;
  std::string size_label;       // lblSWSize: "Total Install Size: " + total
  bool remove_enabled = false;  // chkRemove
  friend bool operator==(const SoftwareListView&, const SoftwareListView&) = default;
};

// treeSW_NodeClick for `node` of `tree`: a model node lists the model's
// modules (exact name); the total counts the sizes of modules with policy
// "0" or "1". "Remove Component" is disabled for "PC" and "KX-41".
SoftwareListView SoftwareNodeClick(const PortalData& data, const std::vector<TreeNode>& tree,
                                   std::size_t node);

// "Total Install Size: " + the sum of the model's counted sizes, with the
// thousands separator the sizes were loaded with (loaders.h).
std::string TotalSizeLabel(const PortalData& data, std::string_view model);

// A selected row of listSW: its text and "Model" column.
struct SelectedSoftware {
  std::string name;
  std::string model;
};
// Sets the policy of every module matching a selected row (name and model,
// both exact). The number of modules changed. The window then runs
// SoftwareNodeClick again for the selected node.
std::size_t ApplyPolicy(PortalData* data, int code, const std::vector<SelectedSoftware>& selected);

}  // namespace orv::console
