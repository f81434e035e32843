/*
 * Tests the software view, which has three parts. BuildSoftwareTree turns the model table into a
 * root plus one node per model. SoftwareNodeClick lists the modules of a model node, with policy
 * captions and a total install size. ApplyPolicy rewrites the policy code of the selected (name,
 * model) pairs in place. Most tests share one fixture of six modules over three models, and the
 * tree built before ApplyPolicy is reused after it. Expected sizes go through the same formatter
 * and separator as the loader, so they hold in any locale.
 */
#include "orv/console/software_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv/console/loaders.h"
#include "scripted_ui.h"

namespace orv::console {
namespace {

using testing::Data;

// Sizes as the loader formats them, in the separator of this locale.
std::string Size(std::int64_t bytes) { return FormatSize(bytes, ThousandsSeparator()); }
std::string Total(std::int64_t bytes) { return "Total Install Size: " + Size(bytes); }

PortalData Software() {
  // The three models become nodes C0, C1 and C2, in this order; the other two tables stay empty.
  PortalData d = Data({"KX-10", "PC", "KX-41"}, {}, {});
  // Fields are name, version, model, size text and policy code. Odd's code 7 has no caption, and
  // Shell sits under both KX-10 and PC so that selections must tell rows apart by model.
  d.SoftwareModules = {
      {"Shell", "1.0", "KX-10", Size(1000000), "0"}, {"Browser", "2.1", "KX-10", Size(2500), "1"},
      {"Codecs", "3.0", "KX-10", Size(70000), "2"},  {"Legacy", "0.9", "KX-10", Size(9000), "3"},
      {"Odd", "0.1", "KX-10", Size(123), "7"},       {"Shell", "1.1", "PC", Size(4000), "0"},
  };
  return d;
}

std::vector<std::string> Column(const SoftwareListView& v, int column) {
  std::vector<std::string> out;
  out.reserve(v.rows.size());
  for (const SoftwareRow& r : v.rows) out.push_back(r.columns[static_cast<std::size_t>(column)]);
  return out;
}

TEST(SoftwareTreeTest, RootAndOneNodePerModel) {
  const auto tree = BuildSoftwareTree(Software());
  ASSERT_EQ(tree.size(), 4U);
  EXPECT_EQ(tree[0].key, "PDefault");
  EXPECT_EQ(tree[0].text, "Default");
  EXPECT_FALSE(tree[0].parent);
  for (std::size_t i = 1; i < tree.size(); ++i) {
    // Model nodes are keyed by their position in the model table, so PC, the second model, is C1
    // at index 2.
    EXPECT_EQ(tree[i].key, "C" + std::to_string(i - 1));
    EXPECT_EQ(tree[i].parent, std::optional<std::size_t>(0));
    EXPECT_EQ(tree[i].image, 0);
  }
  EXPECT_EQ(tree[2].text, "PC");
  // The empty Models table gives the root alone.
  EXPECT_EQ(BuildSoftwareTree(PortalData{}).size(), 1U);
}

TEST(SoftwareListTest, ModelNodeListsItsModulesWithCaptionsAndTotal) {
  const PortalData data = Software();
  const auto tree = BuildSoftwareTree(data);
  // Node 1 is KX-10, so the PC's Shell row is not listed.
  const SoftwareListView v = SoftwareNodeClick(data, tree, 1);
  EXPECT_EQ(Column(v, kSwColName),
            (std::vector<std::string>{"Shell", "Browser", "Codecs", "Legacy", "Odd"}));
  // An unknown code shows no caption and does not count.
  EXPECT_EQ(Column(v, kSwColPolicy),
            (std::vector<std::string>{"Upgrade If Different", "Upgrade If Newer",
                                      "Upgrade Disabled", "Remove Component", ""}));
  // Row keys carry the module's index in SoftwareModules; columns run name, size, version, policy
  // caption, model.
  EXPECT_EQ(v.rows[1].key, "TermKey1");
  EXPECT_EQ(v.rows[1].columns,
            (std::vector<std::string>{"Browser", Size(2500), "2.1", "Upgrade If Newer", "KX-10"}));
  // Only codes 0 and 1 count: Shell 1000000 + Browser 2500 = 1002500, while Codecs (2), Legacy (3)
  // and Odd (7) add nothing.
  EXPECT_EQ(v.size_label, Total(1002500));

  const SoftwareListView root = SoftwareNodeClick(data, tree, 0);
  // The root stands for no model, so it lists nothing and totals zero.
  EXPECT_TRUE(root.rows.empty());
  EXPECT_EQ(root.size_label, "Total Install Size: 0");
}

TEST(SoftwareListTest, RemoveComponentIsDisabledForPcAndDotNet) {
  const PortalData data = Software();
  const auto tree = BuildSoftwareTree(data);
  // Each pair is a node index and the expected Remove state: the root and KX-10 allow it, PC and
  // KX-41 do not.
  const std::pair<std::size_t, bool> cases[] = {{0, true}, {1, true}, {2, false}, {3, false}};
  for (const auto& [node, enabled] : cases) {
    EXPECT_EQ(SoftwareNodeClick(data, tree, node).remove_enabled, enabled) << tree[node].text;
  }
}

TEST(ApplyPolicyTest, ThreeModulesDisabledLeaveTheTotal) {
  PortalData data = Software();
  const auto tree = BuildSoftwareTree(data);
  // Three selected pairs give a count of 3; Codecs is not selected but already holds code 2.
  EXPECT_EQ(ApplyPolicy(&data, kPolicyUpgradeDisabled,
                        {{"Shell", "KX-10"}, {"Browser", "KX-10"}, {"Legacy", "KX-10"}}),
            3U);
  const SoftwareListView v = SoftwareNodeClick(data, tree, 1);
  EXPECT_EQ(Column(v, kSwColPolicy),
            (std::vector<std::string>{"Upgrade Disabled", "Upgrade Disabled", "Upgrade Disabled",
                                      "Upgrade Disabled", ""}));
  // Every counted module is now disabled and Odd never counted, so the KX-10 total falls to 0.
  EXPECT_EQ(v.size_label, Total(0));
  // The PC's module of the same name keeps its own policy.
  EXPECT_EQ(data.SoftwareModules[5].Policy, "0");
}

TEST(ApplyPolicyTest, SameNameInTwoModelsOnlyTheSelectedRow) {
  PortalData data = Software();
  // Selection pairs name with model, so only the PC row at index 5 gets code 3, not KX-10's Shell
  // at index 0.
  EXPECT_EQ(ApplyPolicy(&data, kPolicyRemoveComponent, {{"Shell", "PC"}}), 1U);
  EXPECT_EQ(data.SoftwareModules[5].Policy, "3");
  EXPECT_EQ(data.SoftwareModules[0].Policy, "0");
  // The PC's 4000 bytes drop out once its code is no longer 0 or 1.
  EXPECT_EQ(TotalSizeLabel(data, "PC"), Total(0));
}

TEST(ApplyPolicyTest, NothingSelectedOrAnUnknownCodeChangesNothing) {
  const PortalData before = Software();
  PortalData data = before;
  EXPECT_EQ(ApplyPolicy(&data, kPolicyUpgradeIfNewer, {}), 0U);
  // Codes 4 and -1 lie outside the four captioned codes and are rejected before any row changes.
  EXPECT_EQ(ApplyPolicy(&data, 4, {{"Shell", "KX-10"}}), 0U);
  EXPECT_EQ(ApplyPolicy(&data, -1, {{"Shell", "KX-10"}}), 0U);
  EXPECT_EQ(data.SoftwareModules, before.SoftwareModules);
}

TEST(SoftwareListTest, UnreadableSizesCountAsNothing) {
  PortalData data = Data({"KX-10"}, {}, {});
  // A's "n/a" and C's empty size both sit on counted code 0, yet only B's size reaches the total.
  data.SoftwareModules = {{"A", "1", "KX-10", "n/a", "0"},
                          {"B", "1", "KX-10", Size(1234567), "1"},
                          {"C", "1", "KX-10", "", "0"}};
  EXPECT_EQ(TotalSizeLabel(data, "KX-10"), Total(1234567));
}

}  // namespace
}  // namespace orv::console
