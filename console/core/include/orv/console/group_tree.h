#pragma once

// The group tree of the Group Desktops panel, built from the tables as a
// flat list of nodes. The window clears its tree widget and adds these
// nodes in order; it never keeps data of its own.
//
// Node keys are unique per node:
//   "PDefault"          the Unassigned root
//   "C<m>"              model m (index in Models) under the root
//   "P<g>"              group g (index in Groups)
//   "C<g>_<m>"          model m under group g (the separator keeps "C1_12"
//                       and "C11_2" apart)
//
// A group node that gets no model children shows image 2 ("Unconfigured"),
// or 3 when one of its terminals is a reference terminal.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv/console/tables.h"

namespace orv::console {

// Indices into the shared image list (1-based, as the legend numbers them).
inline constexpr int kImageConfigured = 1;
inline constexpr int kImageUnconfigured = 2;
inline constexpr int kImagePendingReference = 3;
inline constexpr int kImageTerminal = 4;  // lists only

inline constexpr std::string_view kUnassigned = "Unassigned";
inline constexpr std::string_view kUnassignedKey = "PDefault";

// Legend captions of images 1..3, in order.
inline constexpr std::string_view kLegendCaptions[] = {"Configured", "Unconfigured",
                                                       "Pending Reference Terminal"};

struct TreeNode {
  std::string key;
  std::string text;
  std::optional<std::size_t> parent;  // index in the node list; none for a top-level node
  int image = 0;                      // 0: no image (the software tree)
  bool expanded = false;
  friend bool operator==(const TreeNode&, const TreeNode&) = default;
};

struct GroupTree {
  std::vector<TreeNode> nodes;          // in the order they are added
  std::optional<std::size_t> selected;  // node to select, if any
  friend bool operator==(const GroupTree&, const GroupTree&) = default;
};

struct NodeState {
  std::string text;
  bool expanded = false;
  friend bool operator==(const NodeState&, const NodeState&) = default;
};

// Form-level state of the tree that outlives a rebuild.
struct TreeViewState {
  // Expanded state of the top-level nodes, captured at each rebuild. Empty
  // (first entry without text) until the first rebuild.
  std::vector<NodeState> tree_state{1};
  // Node that was selected when the last rebuild began; reselected by
  // position after the rebuild. Cleared by the commands that want no
  // reselection.
  std::optional<std::size_t> selected_node_index;
  // Key of the node last clicked in either tree.
  std::string selected_node_key;
  // Set while the window applies the rebuilt tree's expanded states; its
  // expand and collapse handlers ignore events while it is set.
  bool restoring_tree = false;
};

// Case-insensitive (ASCII) comparison with "Unassigned".
bool IsUnassigned(std::string_view text);

// Captures the expanded state of `shown` (the tree as the window shows it
// now, `expanded` read from the widget) into state->tree_state. Only
// top-level nodes are recorded, matched against the group names in order.
void SaveTreeState(const PortalData& data, const std::vector<TreeNode>& shown,
                   TreeViewState* state);

// Rebuilds the tree from the tables. `shown` is the tree as it is shown now
// (its selection becomes state->selected_node_index); the result carries
// the restored expanded states and the node to select.
GroupTree BuildGroupTree(const PortalData& data, const GroupTree& shown, TreeViewState* state);

// The group a node stands for: its own text for a top-level node, its
// parent's text for a model node.
std::string NodeGroupName(const GroupTree& tree, std::size_t node);
bool IsModelNode(const GroupTree& tree, std::size_t node);
bool HasChildren(const GroupTree& tree, std::size_t node);
// The node with this key, if any.
std::optional<std::size_t> FindNode(const GroupTree& tree, std::string_view key);

// Holds state->restoring_tree while the window applies a rebuilt tree to
// its widget.
class RestoringTreeScope {
 public:
  explicit RestoringTreeScope(TreeViewState* state) : state_(state) {
    state_->restoring_tree = true;
  }
  ~RestoringTreeScope() { state_->restoring_tree = false; }
  RestoringTreeScope(const RestoringTreeScope&) = delete;
  RestoringTreeScope& operator=(const RestoringTreeScope&) = delete;

 private:
  TreeViewState* state_;
};

}  // namespace orv::console
