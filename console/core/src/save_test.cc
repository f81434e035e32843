#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dialog_script.h"
#include "fake_portal.h"
#include "orv/console/loaders.h"
#include "orv/console/session.h"
#include "seeded_portal.h"

namespace orv::console {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

using seed::K;

std::string Wr(const std::string& key, const std::string& name, const std::string& data) {
  return "writeValue(" + key + ", " + name + ", " + data + ")";
}
std::string Term(const char* mac) { return K(std::string("Managed Terminals\\") + mac); }

const LocalTime kNow = std::chrono::local_days{std::chrono::year{2024} / std::chrono::May / 3} +
                       std::chrono::hours{14} + std::chrono::minutes{5} + std::chrono::seconds{9};

class SaveTest : public ::testing::Test {
 protected:
  SaveTest() {
    seed::Seed(portal);
    seed::LoadAll(portal, &data);
    portal.ClearLog();
  }
  SaveResult Save(const std::string& backup = "", const std::string& memo = "") {
    return SaveConfiguration(portal, &data, backup, memo, dialogs, kNow);
  }
  TerminalInfo& T(const char* mac) {
    for (auto& t : data.Terminals) {
      if (t.MACAddress == mac) return t;
    }
    throw std::runtime_error("no terminal");
  }
  // The writes of one value name, in order.
  std::vector<std::string> Writes(const std::string& value_name) const {
    std::vector<std::string> out;
    for (const auto& c : portal.CallsOf("writeValue")) {
      if (c.args[1] == value_name) out.push_back(c.Text());
    }
    return out;
  }

  FakePortal portal;
  PortalData data;
  DialogScript dialogs;
};

TEST_F(SaveTest, TheLiveSaveWritesTheWholeConfigurationInOrder) {
  const SaveResult r = Save();
  EXPECT_FALSE(r.refused);
  EXPECT_EQ(r.failed_writes, 0U);
  const std::string g = K("ManagedGroups");
  std::vector<std::string> expected = {
      "UpdateSWVersionCode()",
      "removekey(" + g + ")",
      Wr(g + "\\KX-21\\Sales", "ReferenceTerm", ""),
      Wr(g + "\\KX-21\\Sales", "ReferenceTerm", seed::kT1),
      "ClearGroup(KX-21\\Sales)",
      "WriteGroup(KX-21\\Sales)",
      Wr(g + "\\KX-21\\Lab", "ReferenceTerm", ""),
      "WriteGroup(KX-21\\Lab)",
      Wr(g + "\\PC\\Sales", "ReferenceTerm", ""),
      "WriteGroup(PC\\Sales)",
      Wr(g + "\\PC\\Lab", "ReferenceTerm", ""),
      "WriteGroup(PC\\Lab)",
  };
  for (const char* mac : {seed::kT1, seed::kT2, seed::kT3, seed::kT4}) {
    expected.push_back("ReadValue(" + Term(mac) + ", Portal Group)");
  }
  for (const std::string& w : {
           // The reference terminal's pair had its configuration cleared.
           Wr(Term(seed::kT1) + "\\", "PrevSWVersionCode", "5.1"),
           Wr(Term(seed::kT1) + "\\", "Portal Group", "Sales"),
           Wr(Term(seed::kT2) + "\\", "Portal Group", "Lab"),
           Wr(Term(seed::kT3) + "\\", "Portal Group", "Sales"),
           // No stored group yet: "Unassigned" is a change.
           Wr(Term(seed::kT4) + "\\", "PrevSWVersionCode", "5.1"),
           Wr(Term(seed::kT4) + "\\", "Portal Group", "Unassigned"),
           Wr(K("Managed Software\\KX-21 Shell"), "Upgrade Policy", "int16:1"),
           Wr(K("Managed Software\\PC Agent"), "Upgrade Policy", "int16:0"),
       }) {
    expected.push_back(w);
  }
  EXPECT_EQ(portal.Log(), expected);
  EXPECT_THAT(dialogs.shown, IsEmpty());
  EXPECT_EQ(T(seed::kT1).PrevSWVersionCode, "5.1");
  EXPECT_EQ(portal.StoredValue(K("Managed Software\\PC Agent"), "Upgrade Policy")->kind,
            support::VariantKind::kInt16);
}

TEST_F(SaveTest, WithoutAReferenceTerminalNoConfigurationIsClearedAndOnlyMovesGetAVersion) {
  for (auto& t : data.Terminals) t.IsReference = false;
  T(seed::kT2).Group = "Sales";
  Save();
  EXPECT_EQ(Writes("ReferenceTerm"),
            (std::vector<std::string>{Wr(K("ManagedGroups\\KX-21\\Sales"), "ReferenceTerm", ""),
                                      Wr(K("ManagedGroups\\KX-21\\Lab"), "ReferenceTerm", ""),
                                      Wr(K("ManagedGroups\\PC\\Sales"), "ReferenceTerm", ""),
                                      Wr(K("ManagedGroups\\PC\\Lab"), "ReferenceTerm", "")}));
  EXPECT_EQ(portal.Count("ClearGroup"), 0U);
  EXPECT_THAT(portal.Log("WriteGroup"),
              ElementsAre("WriteGroup(KX-21\\Sales)", "WriteGroup(KX-21\\Lab)",
                          "WriteGroup(PC\\Sales)", "WriteGroup(PC\\Lab)"));
  EXPECT_EQ(Writes("PrevSWVersionCode"),
            (std::vector<std::string>{Wr(Term(seed::kT2) + "\\", "PrevSWVersionCode", "5.1"),
                                      Wr(Term(seed::kT4) + "\\", "PrevSWVersionCode", "5.1")}));
}

TEST_F(SaveTest, AGroupThatDiffersOnlyInLetterCaseIsNoMove) {
  T(seed::kT2).Group = "LAB";
  T(seed::kT3).SWVersionCode = "";
  T(seed::kT3).Group = "Lab";  // a move with no version: written empty
  Save();
  EXPECT_EQ(Writes("PrevSWVersionCode"),
            (std::vector<std::string>{Wr(Term(seed::kT1) + "\\", "PrevSWVersionCode", "5.1"),
                                      Wr(Term(seed::kT3) + "\\", "PrevSWVersionCode", ""),
                                      Wr(Term(seed::kT4) + "\\", "PrevSWVersionCode", "5.1")}));
  EXPECT_EQ(portal.Value(Term(seed::kT2), "Portal Group"), "LAB");
}

TEST_F(SaveTest, AClearedPairGivesAnEmptyVersionZeroInTheStoreOnly) {
  T(seed::kT1).SWVersionCode = "";
  T(seed::kT1).PrevSWVersionCode = "5.0";
  Save();
  EXPECT_EQ(portal.Value(Term(seed::kT1), "PrevSWVersionCode"), "0.0");
  EXPECT_EQ(T(seed::kT1).PrevSWVersionCode, "");
}

TEST_F(SaveTest, GroupsAreRebuiltForEveryModelAndEmptyEntriesSkipped) {
  data.Groups = {"Sales", "", "New"};
  Save();
  EXPECT_THAT(portal.Subkeys(K("ManagedGroups")), ElementsAre("KX-21", "PC"));
  EXPECT_THAT(portal.Subkeys(K("ManagedGroups\\KX-21")), ElementsAre("Sales", "New"));
  EXPECT_THAT(portal.Subkeys(K("ManagedGroups\\PC")), ElementsAre("Sales", "New"));
  EXPECT_THAT(portal.Log("WriteGroup"),
              ElementsAre("WriteGroup(KX-21\\Sales)", "WriteGroup(KX-21\\New)",
                          "WriteGroup(PC\\Sales)", "WriteGroup(PC\\New)"));
}

TEST_F(SaveTest, ANewDeviceGetsItsKeyAndAnEmptyEntryIsNoDevice) {
  TerminalInfo added;
  added.MACAddress = "00A0C90000AA";
  added.Group = "Lab";
  data.Terminals.push_back(added);
  data.Terminals.push_back(TerminalInfo{});
  Save();
  EXPECT_EQ(portal.Value(Term("00A0C90000AA"), "Portal Group"), "Lab");
  EXPECT_EQ(portal.Value(Term("00A0C90000AA"), "PrevSWVersionCode"), "");
  EXPECT_EQ(portal.Value(K("Managed Terminals"), "Portal Group"), std::nullopt);
  EXPECT_EQ(portal.Count("ReadValue"), 5U);
}

TEST_F(SaveTest, AModuleWithoutA16BitPolicyIsSkipped) {
  data.SoftwareModules = {{"A", "", "", "", "-1"},
                          {"B", "", "", "", "2.5"},  // halves to even
                          {"C", "", "", "", "x"},
                          {"D", "", "", "", "40000"},
                          {"", "", "", "", "1"}};
  const SaveResult r = Save();
  EXPECT_EQ(Writes("Upgrade Policy"),
            (std::vector<std::string>{
                Wr(K("Managed Software\\A"), "Upgrade Policy", "int16:-1"),
                Wr(K("Managed Software\\B"), "Upgrade Policy", "int16:2"),
            }));
  EXPECT_EQ(r.failed_writes, 0U);
  EXPECT_THAT(dialogs.shown, IsEmpty());
}

TEST_F(SaveTest, ABackupGoesBelowItsNameWithItsHeaderAndPoliciesStayLive) {
  const std::string live_groups = portal.Dump(K("ManagedGroups"));
  const std::string live_terminals = portal.Dump(K("Managed Terminals"));
  T(seed::kT2).Group = "Sales";
  Save("Friday", "before the move");
  const std::string b = K("Backups\\Friday");
  const auto log = portal.Log();
  ASSERT_GE(log.size(), 6U);
  EXPECT_EQ(log[0], "BackupGroups(Friday)");
  EXPECT_EQ(log[1], "UpdateSWVersionCode()");
  EXPECT_EQ(log[2], Wr(b, "Date", "date:2024-05-03 00:00:00"));
  EXPECT_EQ(log[3], Wr(b, "Time", "date:1899-12-30 14:05:09"));
  EXPECT_EQ(log[4], Wr(b, "Memo", "before the move"));
  EXPECT_EQ(log[5], "removekey(" + b + "\\ManagedGroups)");
  EXPECT_EQ(portal.StoredValue(b, "Date")->kind, support::VariantKind::kDate);
  EXPECT_EQ(portal.StoredValue(b, "Time")->kind, support::VariantKind::kDate);
  EXPECT_EQ(portal.Value(b + "\\ManagedGroups\\KX-21\\Sales", "ReferenceTerm"), seed::kT1);
  EXPECT_EQ(portal.Value(b + "\\Managed Terminals\\" + seed::kT2, "Portal Group"), "Sales");
  EXPECT_EQ(portal.Value(b + "\\Managed Terminals\\" + seed::kT2, "PrevSWVersionCode"), "5.1");
  EXPECT_EQ(portal.Dump(K("ManagedGroups")), live_groups);
  EXPECT_EQ(portal.Dump(K("Managed Terminals")), live_terminals);
  EXPECT_THAT(Writes("Upgrade Policy"),
              Contains(Wr(K("Managed Software\\KX-21 Shell"), "Upgrade Policy", "int16:1")));
}

// Tables that could not be read completely are never written back.
TEST(SaveRefusalTest, AnIncompleteLoadBlocksEverySaveAndSaysSoOnce) {
  struct Case {
    const char* what;
    std::function<void(FakePortal&)> fail;
  };
  const std::vector<Case> cases = {
      {"terminals", [](FakePortal& p) { p.FailAll("GetTerminalData"); }},
      {"group configurations", [](FakePortal& p) { p.FailNth("CheckForConfig", 3); }},
      {"models", [](FakePortal& p) { p.FailKey("ReadAllKeys", K("Managed Models")); }},
      {"groups", [](FakePortal& p) { p.FailKey("ReadAllKeys", K("ManagedGroups")); }},
      {"reference terminals",
       [](FakePortal& p) { p.FailKey("ReadValue", K("ManagedGroups\\PC\\Sales")); }},
  };
  for (const auto& c : cases) {
    FakePortal portal;
    seed::Seed(portal);
    c.fail(portal);
    PortalData data;
    seed::LoadAll(portal, &data);
    ASSERT_THAT(data.incomplete, ElementsAre(c.what));
    portal.ClearLog();
    for (const std::string backup : {"", "Friday"}) {
      DialogScript dialogs;
      const SaveResult r = SaveConfiguration(portal, &data, backup, "", dialogs, kNow);
      EXPECT_TRUE(r.refused) << c.what;
      EXPECT_THAT(portal.Log(), IsEmpty()) << c.what;
      ASSERT_EQ(dialogs.shown.size(), 1U) << c.what;
      EXPECT_EQ(dialogs.shown[0].text,
                "The management data could not be loaded completely (" + std::string(c.what) +
                    "), so nothing was saved. Please log in again to load everything before "
                    "saving.");
    }
  }
}

TEST(SaveFailureTest, FailedWritesAreReportedOnceWithTheirCount) {
  struct Case {
    std::function<void(FakePortal&)> fail;
    std::size_t count;
    const char* message;
    const char* backup = "";
  };
  const std::vector<Case> cases = {
      {[](FakePortal& p) { p.RefuseWrites(Term(seed::kT2) + "\\", "Portal Group"); }, 1,
       "There was an error saving your data on the server.\r\n(1 value could not be written.)"},
      {[](FakePortal& p) {
         p.RefuseWrites(Term(seed::kT2) + "\\", "Portal Group");
         p.RefuseWrites(K("ManagedGroups\\PC\\Lab"));
         p.FailKey("writeValue", K("Managed Software\\PC Agent"));  // an error counts too
       },
       3, "There was an error saving your data on the server.\r\n(3 values could not be written.)"},
      // The header and the portal's jobs are not part of the count.
      {[](FakePortal& p) {
         p.RefuseWrites(K("Backups\\Friday"));
         p.FailAll("WriteGroup");
         p.FailAll("removekey");
       },
       0, nullptr, "Friday"},
  };
  for (const auto& c : cases) {
    FakePortal p;
    seed::Seed(p);
    PortalData d;
    seed::LoadAll(p, &d);
    c.fail(p);
    DialogScript dialogs;
    const SaveResult r = SaveConfiguration(p, &d, c.backup, "", dialogs, kNow);
    EXPECT_EQ(r.failed_writes, c.count);
    if (c.message == nullptr) {
      EXPECT_THAT(dialogs.shown, IsEmpty());
    } else {
      EXPECT_THAT(dialogs.shown,
                  ElementsAre(Message{c.message, "", Buttons::kOk, Icon::kExclamation}));
    }
    // The save went on to the end.
    EXPECT_EQ(p.Value(K("Managed Software\\KX-21 Shell"), "Upgrade Policy"), "1");
  }
}

TEST_F(SaveTest, AFailedGroupReadActsOnNoMoveButStillWritesTheGroup) {
  T(seed::kT2).Group = "Other";  // a group without a cleared configuration
  T(seed::kT3).Group = "Lab";
  portal.FailKey("ReadValue", Term(seed::kT2));
  const SaveResult r = Save();
  EXPECT_EQ(Writes("PrevSWVersionCode"),
            (std::vector<std::string>{Wr(Term(seed::kT1) + "\\", "PrevSWVersionCode", "5.1"),
                                      Wr(Term(seed::kT3) + "\\", "PrevSWVersionCode", "2.0"),
                                      Wr(Term(seed::kT4) + "\\", "PrevSWVersionCode", "5.1")}));
  EXPECT_EQ(portal.Value(Term(seed::kT2), "Portal Group"), "Other");
  EXPECT_EQ(r.skipped_steps, 1U);
  EXPECT_THAT(dialogs.shown, IsEmpty());
}

TEST_F(SaveTest, AKeyNamedTwiceSeesItsFirstWriteAsOneCallAtATimeWould) {
  // The store compares keys ignoring case: both entries name one key.
  T(seed::kT2).Group = "Other";  // a group without a cleared configuration
  TerminalInfo again = T(seed::kT2);
  again.MACAddress = "00a0c9000002";
  again.SWVersionCode = "9.9";
  data.Terminals.push_back(again);
  Save();
  EXPECT_THAT(Writes("PrevSWVersionCode"),
              Not(Contains(Wr(Term("00a0c9000002") + "\\", "PrevSWVersionCode", "9.9"))));
  EXPECT_THAT(Writes("PrevSWVersionCode"),
              Contains(Wr(Term(seed::kT2) + "\\", "PrevSWVersionCode", "5.1")));
  // Its read came after the first entry's write.
  const auto log = portal.Log();
  const auto write =
      std::find(log.begin(), log.end(), Wr(Term(seed::kT2) + "\\", "Portal Group", "Other"));
  const auto read =
      std::find(log.begin(), log.end(), "ReadValue(" + Term("00a0c9000002") + ", Portal Group)");
  EXPECT_LT(write, read);
}

TEST(SaveManyTest, ManyTerminalsSaveAcrossBatches) {
  FakePortal portal;
  seed::Seed(portal);
  PortalData data;
  seed::LoadAll(portal, &data);
  constexpr int kCount = 5000;
  for (int i = 0; i < kCount; ++i) {
    char mac[13];
    std::snprintf(mac, sizeof mac, "00B0C9%06X", i);
    TerminalInfo t;
    t.MACAddress = mac;
    t.Group = i % 2 == 0 ? "Lab" : "Sales";
    t.SWVersionCode = std::to_string(i);
    data.Terminals.push_back(t);
    portal.SetValue(Term(mac), "Portal Group", "Lab");
  }
  portal.ClearLog();
  DialogScript dialogs;
  ProgressLog progress;
  const SaveResult r = SaveConfiguration(portal, &data, "", "", dialogs, kNow, &progress);
  EXPECT_EQ(r.failed_writes, 0U);
  for (int i = 0; i < kCount; ++i) {
    char mac[13];
    std::snprintf(mac, sizeof mac, "00B0C9%06X", i);
    ASSERT_EQ(portal.Value(Term(mac), "Portal Group"), data.Terminals[4 + i].Group) << i;
    ASSERT_EQ(portal.Value(Term(mac), "PrevSWVersionCode"),
              i % 2 == 0 ? std::nullopt : std::optional<std::string>(std::to_string(i)))
        << i;
  }
  ASSERT_FALSE(progress.steps.empty());
}

}  // namespace
}  // namespace orv::console
