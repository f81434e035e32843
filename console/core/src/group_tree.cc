/*
 * Turns portal data into a flat list of tree nodes and keeps the view's expanded and selected
 * state across rebuilds. BuildGroupTree first records the expansion of the shown tree's top-level
 * nodes into TreeViewState, matched against the new group list. It then adds the Unassigned root
 * with its model children, then one node per named group with a child per model that has terminals
 * there. Children refer to their parent by index into the same vector, and keys encode the data
 * indices. The recorded states are then applied by position, or on a first build taken from the
 * new tree, and the selection is kept by index while it stays in range.
 */
#include "orv/console/group_tree.h"

#include <algorithm>

#include "orv/base/text.h"

namespace orv::console {
namespace {

bool IsTopLevel(const TreeNode& node) { return !node.parent.has_value(); }

TreeNode Node(std::string key, std::string text, std::optional<std::size_t> parent, int image) {
  TreeNode n;
  n.key = std::move(key);
  n.text = std::move(text);
  n.parent = parent;
  n.image = image;
  return n;
}

bool AnyTerminal(const PortalData& data, const auto& pred) {
  return std::any_of(data.Terminals.begin(), data.Terminals.end(), pred);
}

bool IsConfigured(const PortalData& data, const std::string& group, const std::string& model) {
  return std::any_of(
      data.ConfiguredGroups.begin(), data.ConfiguredGroups.end(),
      [&](const ConfiguredGroup& c) { return c.Group == group && c.Model == model; });
}

// Appends group node P<g> and its model children C<g>_<m>; the underscore keeps group 1 model 12
// (C1_12) apart from group 11 model 2 (C11_2).
void AddGroupNodes(const PortalData& data, std::size_t g, std::vector<TreeNode>* nodes) {
  const std::string& name = data.Groups[g];
  const bool group_has_reference =
      AnyTerminal(data, [&](const TerminalInfo& t) { return t.Group == name && t.IsReference; });
  // Taken before the push, so it is the group node's own index, which every child stores as its
  // parent.
  const std::size_t group_index = nodes->size();
  // This image holds only while the group gets no model child: a reference terminal makes it
  // pending, otherwise it is unconfigured.
  nodes->push_back(Node("P" + std::to_string(g), name, std::nullopt,
                        group_has_reference ? kImagePendingReference : kImageUnconfigured));

  bool any_child = false;
  bool child_pending = false;
  bool child_unconfigured = false;
  for (std::size_t m = 0; m < data.Models.size(); ++m) {
    const std::string& model = data.Models[m].Name;
    // The empty table's blank entry is no model: a device added by its MAC
    // address (no model) stays under its group node only.
    if (model.empty()) continue;
    const bool present = AnyTerminal(
        data, [&](const TerminalInfo& t) { return t.Group == name && t.Model == model; });
    if (!present) continue;
    // A model is configured when the (group, model) pair is listed, and any reference terminal of
    // that pair overrides this with pending.
    int image = IsConfigured(data, name, model) ? kImageConfigured : kImageUnconfigured;
    if (AnyTerminal(data, [&](const TerminalInfo& t) {
          return t.Group == name && t.Model == model && t.IsReference;
        })) {
      image = kImagePendingReference;
    }
    nodes->push_back(
        Node("C" + std::to_string(g) + "_" + std::to_string(m), model, group_index, image));
    any_child = true;
    child_pending = child_pending || image == kImagePendingReference;
    child_unconfigured = child_unconfigured || image == kImageUnconfigured;
  }
  // With children the group image comes from them alone: pending if any child is pending, else
  // unconfigured if any is, else configured.
  if (any_child) {
    (*nodes)[group_index].image = child_pending        ? kImagePendingReference
                                  : child_unconfigured ? kImageUnconfigured
                                                       : kImageConfigured;
  }
}

// Walks top-level nodes in order against the saved entries. A node whose text equals the current
// entry, or the Unassigned root, takes its flag and advances the entry. A node that does not match
// stays collapsed, and the same entry waits for a later node. A blank entry left at the end
// matches no group, so a group added last starts collapsed.
void RestoreExpanded(const std::vector<NodeState>& entries, std::vector<TreeNode>* nodes) {
  std::size_t entry = 0;
  for (TreeNode& node : *nodes) {
    if (entry >= entries.size()) break;
    if (!IsTopLevel(node)) continue;
    if (node.text == entries[entry].text || IsUnassigned(node.text)) {
      node.expanded = entries[entry].expanded;
      ++entry;
    }
  }
}

}  // namespace

// Case-insensitive, so terminals in "unassigned" or "UNASSIGNED" both go under the root.
bool IsUnassigned(std::string_view text) {
  constexpr std::string_view kWord = kUnassigned;
  return base::EqualsIgnoreCase(text, kWord);
}

// Sizes the entries to one per named group plus the root, all blank, then fills them from the
// shown top-level nodes matched in order against the current group names. A shown group whose name
// is not the next current one is not recorded. Example: shown A, B, C with groups now A, C records
// Unassigned, A, C, and B is dropped.
void SaveTreeState(const PortalData& data, const std::vector<TreeNode>& shown,
                   TreeViewState* state) {
  const auto named = static_cast<std::size_t>(std::count_if(
      data.Groups.begin(), data.Groups.end(), [](const std::string& g) { return !g.empty(); }));
  std::vector<NodeState>& entries = state->tree_state;
  entries.assign(named + 1, NodeState{});

  std::size_t entry = 0;
  std::size_t group = 0;
  for (const TreeNode& node : shown) {
    if (entry >= entries.size()) break;
    // Model nodes are never recorded: a model named like the next group
    // must not take that group's state.
    if (!IsTopLevel(node)) continue;
    while (true) {
      const bool have_group = group < data.Groups.size();
      const bool is_root = node.key == kUnassignedKey;
      if ((have_group && node.text == data.Groups[group]) || IsUnassigned(node.text)) {
        entries[entry] = {node.text, node.expanded};
        ++entry;
        // The root uses no group name, so the first group is still matched against Groups[0].
        if (!is_root) ++group;
        break;
      }
      // An empty group name has no node: test the node against the next name.
      if (have_group && data.Groups[group].empty()) {
        ++group;
        continue;
      }
      // The node names a group not at this place in the list, such as one just removed: it is
      // skipped and the same name waits for the next node.
      break;
    }
  }
}

GroupTree BuildGroupTree(const PortalData& data, const GroupTree& shown, TreeViewState* state) {
  // When nothing is selected now, the index from an earlier rebuild is kept.
  if (shown.selected) state->selected_node_index = shown.selected;
  // Must run before the new nodes are built because it reads the old shown tree.
  SaveTreeState(data, shown.nodes, state);

  GroupTree tree;
  std::vector<TreeNode>& nodes = tree.nodes;
  nodes.push_back(
      Node(std::string(kUnassignedKey), std::string(kUnassigned), std::nullopt, kImageConfigured));
  for (std::size_t m = 0; m < data.Models.size(); ++m) {
    const std::string& model = data.Models[m].Name;
    if (model.empty()) continue;
    if (AnyTerminal(data, [&](const TerminalInfo& t) {
          return IsUnassigned(t.Group) && t.Model == model;
        })) {
      // Children of the root are keyed C<m> with parent 0 and are always shown as configured.
      nodes.push_back(Node("C" + std::to_string(m), model, 0, kImageConfigured));
    }
  }
  for (std::size_t g = 0; g < data.Groups.size(); ++g) {
    if (!data.Groups[g].empty()) AddGroupNodes(data, g, &nodes);
  }

  // With no shown tree the saved entries are all blank, so the new tree itself is captured, all
  // collapsed.
  if (state->tree_state.empty() || state->tree_state.front().text.empty()) {
    SaveTreeState(data, nodes, state);
  } else {
    RestoreExpanded(state->tree_state, &nodes);
  }

  // A stored index beyond the new tree gives no selection, though it stays in the state.
  if (state->selected_node_index && *state->selected_node_index < nodes.size()) {
    tree.selected = state->selected_node_index;
  }
  return tree;
}

std::string NodeGroupName(const GroupTree& tree, std::size_t node) {
  // An index past the end gives an empty name.
  if (node >= tree.nodes.size()) return {};
  const TreeNode& n = tree.nodes[node];
  // A model node answers with its parent's text, which is Unassigned for the root's children. A
  // top-level node answers with its own text.
  if (n.parent && *n.parent < tree.nodes.size()) return tree.nodes[*n.parent].text;
  return n.text;
}

bool IsModelNode(const GroupTree& tree, std::size_t node) {
  return node < tree.nodes.size() && tree.nodes[node].parent.has_value();
}

// Compares each node's optional parent with the index, so top-level nodes never count.
bool HasChildren(const GroupTree& tree, std::size_t node) {
  return std::any_of(tree.nodes.begin(), tree.nodes.end(),
                     [&](const TreeNode& n) { return n.parent == node; });
}

// Linear scan that returns the first node with that key.
std::optional<std::size_t> FindNode(const GroupTree& tree, std::string_view key) {
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    if (tree.nodes[i].key == key) return i;
  }
  return std::nullopt;
}

}  // namespace orv::console
