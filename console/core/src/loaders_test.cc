/*
 * Tests for the loaders that fill PortalData from a portal: the fixed model and operating-system
 * tables, size text, model mapping, and the loads for terminals, groups, software, backups,
 * reference terminals and configurations. Terminal cases feed GetTerminals a flat list through
 * FakePortal, eleven elements per terminal, and check the entries it builds. Seeded cases run
 * every loader in turn against a portal filled by seed::Seed. Failure cases make chosen FakePortal
 * calls fail, then check that the loader names its table in data.incomplete, keeps or resets the
 * table as the case expects, and drops the name after a later success.
 */
#include "orv/console/loaders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dialog_script.h"
#include "fake_portal.h"
#include "seeded_portal.h"

namespace orv::console {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One terminal row of GetTerminalData with the fields a case cares about.
std::vector<std::string> Row(const std::string& mac, const std::string& group,
                             const std::string& model, const std::string& assigned = "",
                             const std::string& contact = "", const std::string& os = "") {
  // Eleven elements in the order GetTerminals reads them: MAC, group, name, IP address, model
  // code, contact time, serial, OS code, subnet mask, version, and a group that replaces element 1
  // when non-empty (see GroupRules). The name is built from the MAC, so each row's name differs
  // and can be traced.
  return {mac,      group, "name-" + mac, "192.0.2.9", model,   contact,
          "serial", os,    "255.255.0.0", "7.0",       assigned};
}

// Concatenates rows into the single flat list GetTerminals reads, so two rows give 22 elements
// with no separator between terminals.
std::vector<std::string> Rows(std::initializer_list<std::vector<std::string>> rows) {
  std::vector<std::string> flat;
  for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
  return flat;
}

// A table entry with the fields a case cares about.
TerminalInfo Entry(const std::string& mac, const std::string& group, const std::string& name = "",
                   const std::string& model = "", bool reference = false) {
  TerminalInfo t;
  t.MACAddress = mac;
  t.Group = group;
  t.Name = name;
  t.Model = model;
  t.IsReference = reference;
  return t;
}

// MACs in table order, so a case can check order and which entries survived without comparing
// whole entries.
std::vector<std::string> Macs(const PortalData& data) {
  std::vector<std::string> out;
  for (const auto& t : data.Terminals) out.push_back(t.MACAddress);
  return out;
}

TEST(FixedTablesTest, ModelCodes) {
  struct Case {
    const char* text;
    const char* model;
  };
  // Known codes map to names; any other text, including a leading zero or blank such as "03" or "
  // 3", comes back exactly as received, and only empty text becomes UNKNOWN.
  for (const Case& c : std::vector<Case>{{"0", "KX-10"},
                                         {"1", "KX-20"},
                                         {"2", "KX-30"},
                                         {"3", "KX-21"},
                                         {"6", "KX-40"},
                                         {"7", "KX-12"},
                                         {"8", "KX-22"},
                                         {"9", "KX-23"},
                                         {"10", "KX-41"},
                                         {"32", "PC"},
                                         {"200", "KX-42"},
                                         {"", "UNKNOWN"},
                                         {"4", "4"},
                                         {"03", "03"},
                                         {" 3", " 3"},
                                         {"KX-99", "KX-99"}}) {
    EXPECT_EQ(FixedModelName(c.text), c.model) << "'" << c.text << "'";
  }
}

TEST(FixedTablesTest, OperatingSystemCodes) {
  struct Case {
    const char* code;
    const char* os;
  };
  // Unlike the model table, an unknown code never comes back as received: empty text, "0", "10"
  // and non-numeric text all fall back to the legacy CE name.
  for (const Case& c : std::vector<Case>{{"1", "Windows 3x"},
                                         {"2", "Windows 95"},
                                         {"3", "Windows 95 OSR2"},
                                         {"4", "Windows 98"},
                                         {"5", "Windows 98 SE"},
                                         {"6", "Windows ME"},
                                         {"7", "Windows NT"},
                                         {"8", "Windows 2000"},
                                         {"9", "Windows XP"},
                                         {"1000", "CE 2.12"},
                                         {"1001", "Windows E-NT"},
                                         {"1002", "CE.NET"},
                                         {"2000", "Linux"},
                                         {"", "Legacy CE 2.12"},
                                         {"0", "Legacy CE 2.12"},
                                         {"10", "Legacy CE 2.12"},
                                         {"linux", "Legacy CE 2.12"}}) {
    EXPECT_EQ(OsName(c.code), c.os) << "'" << c.code << "'";
  }
}

TEST(SizeTextTest, FormatsAndParsesBack) {
  struct Case {
    const char* text;
    const char* separator;
    const char* formatted;
  };
  // A separator goes every three digits from the right, so 1234567 with "," gives 1,234,567;
  // fractions round half away from zero before grouping (2.5 to 3, 1499.4 to 1,499), surrounding
  // blanks are dropped, and text such as "", "n/a" or "1e30" is returned unchanged.
  for (const Case& c : std::vector<Case>{
           {"0", ",", "0"},
           {"999", ",", "999"},
           {"1000", ",", "1,000"},
           {"1234567", ",", "1,234,567"},
           {"123456789012", ",", "123,456,789,012"},
           {"-1234", ",", "-1,234"},
           {"1234567", ".", "1.234.567"},
           {"1234567", "\u202f", "1\u202f234\u202f567"},  // a separator of several bytes
           {"1234567", "", "1234567"},
           {"2.5", ",", "3"},  // halves away from zero
           {"-2.5", ",", "-3"},
           {"1499.4", ",", "1,499"},
           {" 42 ", ",", "42"},
           {"", ",", ""},        // not a number: as received
           {"n/a", ",", "n/a"},  // not a number: as received
           {"1e30", ",", "1e30"},
       }) {
    EXPECT_EQ(FormatSize(c.text, c.separator), c.formatted) << c.text;
  }
  // Round trip over both int64 extremes and separators of one and several bytes: ParseSize must
  // undo FormatSize exactly, including the minimum, whose magnitude has no positive int64.
  for (std::int64_t n :
       {std::int64_t{0}, std::int64_t{7}, std::int64_t{1000}, std::int64_t{-987654321},
        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    for (const char* sep : {",", ".", "\u202f"}) {
      EXPECT_EQ(ParseSize(FormatSize(n, sep), sep), n) << n << " with '" << sep << "'";
    }
  }
  // A lone sign, a separator at either end or doubled, trailing letters and a value past the int64
  // range all give nullopt rather than a partial number.
  for (const char* bad : {"", "-", ",123", "123,", "1,,234", "12a", "99999999999999999999"}) {
    EXPECT_EQ(ParseSize(bad, ","), std::nullopt) << bad;
  }
  // The locale's separator is used both ways.
  EXPECT_EQ(ParseSize(FormatSize("1234567")), 1234567);
  EXPECT_FALSE(ThousandsSeparator().empty());
}

TEST(MapModelTest, FirstEntryWithTheCodeWins) {
  // Two entries share code "3", and MapModel returns the first, KX-21a; a code with no entry, such
  // as "4", comes back unchanged.
  const std::vector<ModelInfo> models = {{"KX-21a", "3"}, {"KX-21b", "3"}, {"PC", "32"}};
  EXPECT_EQ(MapModel(models, "3"), "KX-21a");
  EXPECT_EQ(MapModel(models, "32"), "PC");
  EXPECT_EQ(MapModel(models, "4"), "4");
  EXPECT_EQ(MapModel(models, "PC"), "PC");  // names are not codes
}

class TerminalLoadTest : public ::testing::Test {
 protected:
  // Puts the flat list on the fake portal, sets the models table and runs GetTerminals with keep
  // as its third argument. The models default is one empty ModelInfo, the form an empty models
  // table takes. The data member persists between calls, so table-driven cases reset it first.
  PortalData Load(std::vector<std::string> flat, std::vector<ModelInfo> models = {{}},
                  bool keep = false) {
    portal.terminal_data = std::move(flat);
    data.Models = std::move(models);
    GetTerminals(portal, &data, keep);
    return data;
  }
  FakePortal portal;
  PortalData data;
};

TEST_F(TerminalLoadTest, ModelTextIsMappedByTheModelsTableThenTheFixedTable) {
  struct Case {
    std::vector<ModelInfo> models;
    const char* received;
    const char* model;
  };
  // The models table is tried first by code, and a code it lacks falls to the fixed table, so "3"
  // becomes KX-21 when the table holds only PC. A table name that is itself a fixed code, "10"
  // here, goes through the fixed table again and gives KX-41.
  const std::vector<Case> cases = {
      {{{"KX-21 custom", "3"}}, "3", "KX-21 custom"},
      {{{"PC", "32"}}, "3", "KX-21"},
      {{{}}, "4", "4"},
      {{{}}, "KX-77", "KX-77"},
      {{{"PC", "32"}}, "", "UNKNOWN"},
      {{{"10", "77"}}, "77", "KX-41"},  // a numeric name goes through the fixed table
      {{{"kx-21", "x3"}}, "X3", "X3"},  // codes compare exactly
  };
  for (const auto& c : cases) {
    // Each case starts from an empty table, so no entry from the previous case is kept.
    data = {};
    Load(Row("00A0C9000001", "UNASSIGNED", c.received), c.models);
    EXPECT_EQ(data.Terminals.at(0).Model, c.model) << "'" << c.received << "'";
  }
}

TEST_F(TerminalLoadTest, GroupRules) {
  struct Case {
    const char* element1;
    const char* element10;
    const char* group;
  };
  // A non-empty element 10 replaces element 1. Only the exact spellings UNASSIGNED, Unassigned and
  // empty text become "Unassigned"; any other casing passes through unchanged.
  for (const Case& c : std::vector<Case>{{"UNASSIGNED", "", "Unassigned"},
                                         {"Unassigned", "", "Unassigned"},
                                         {"unassigned", "", "unassigned"},
                                         {"UnAssigned", "", "UnAssigned"},
                                         {"", "", "Unassigned"},
                                         {"Lab", "", "Lab"},
                                         {"UNASSIGNED", "Sales", "Sales"},
                                         {"Lab", "Sales", "Sales"}}) {
    data = {};
    Load(Row("00A0C9000001", c.element1, "3", c.element10));
    EXPECT_EQ(data.Terminals.at(0).Group, c.group) << c.element1 << " / " << c.element10;
  }
}

TEST_F(TerminalLoadTest, FillsEveryFieldFromItsElement) {
  // Only the first terminal has a stored previous version; the second's read finds nothing and its
  // field stays empty.
  portal.SetValue(seed::K("Managed Terminals\\00A0C9000001"), "PrevSWVersionCode", "6.9");
  Load(Rows({{"00A0C9000001", "UNASSIGNED", "kiosk", "192.0.2.1", "3", "2024-05-01 10:00:00",
              "SN-not-used", "2000", "255.255.255.0", "7.0", "Lab"},
             {"00A0C9000002", "Sales", "pc", "192.0.2.2", "32", "", "", "9", "", "", ""}}));
  // The serial (element 6) is copied nowhere, element 10 "Lab" replaces "UNASSIGNED", OS codes
  // 2000 and 9 go through the fixed table, and the second terminal's empty contact time becomes
  // "NA".
  TerminalInfo first;
  first.MACAddress = "00A0C9000001";
  first.Name = "kiosk";
  first.Model = "KX-21";
  first.Group = "Lab";
  first.IPAddress = "192.0.2.1";
  first.SubnetMask = "255.255.255.0";
  first.OS = "Linux";
  first.ContactTime = "2024-05-01 10:00:00";
  first.SWVersionCode = "7.0";
  first.PrevSWVersionCode = "6.9";
  TerminalInfo second;
  second.MACAddress = "00A0C9000002";
  second.Name = "pc";
  second.Model = "PC";
  second.Group = "Sales";
  second.IPAddress = "192.0.2.2";
  second.OS = "Windows XP";
  second.ContactTime = "NA";
  EXPECT_THAT(data.Terminals, ElementsAre(first, second));
  EXPECT_TRUE(data.complete());
  // One PrevSWVersionCode read per terminal, in row order, under each terminal's own key.
  EXPECT_EQ(
      portal.Log("ReadValue"),
      (std::vector<std::string>{
          "ReadValue(" + seed::K("Managed Terminals\\00A0C9000001") + ", PrevSWVersionCode)",
          "ReadValue(" + seed::K("Managed Terminals\\00A0C9000002") + ", PrevSWVersionCode)"}));
}

TEST_F(TerminalLoadTest, AnEmptyKeyEndsTheLoadAndKeptGroupsAreNotMerged) {
  data.Terminals = {Entry("00A0C9000009", "Kept")};
  // The empty MAC in the second row ends the load: it is stored as an empty entry and the third
  // row is never read. Kept terminals are not merged in after such a stop, so 00A0C9000009 is
  // dropped.
  Load(
      Rows({Row("00A0C9000001", "Lab", "3"), Row("", "Lab", "3"), Row("00A0C9000003", "Lab", "3")}),
      {{}}, /*keep=*/true);
  EXPECT_THAT(Macs(data), ElementsAre("00A0C9000001", ""));
  EXPECT_EQ(data.Terminals.back(), TerminalInfo{});
  EXPECT_EQ(data.Terminals[0].Group, "Lab");
  EXPECT_EQ(portal.Count("ReadValue"), 1U);  // only the terminal before the stop
  // An empty key is a normal end, not a failure, so the table is not named incomplete.
  EXPECT_TRUE(data.complete());
}

TEST_F(TerminalLoadTest, KeepGroupsKeepsTheTableGroupsAndTerminalsNoLongerReported) {
  // With keep set, a MAC already in the table keeps its table group, taken from the last duplicate
  // ("Second"), while the name and other fields come from the portal. A table terminal the portal
  // no longer reports is appended after the reported ones with only its MAC and group.
  data.Terminals = {
      Entry("00A0C9000001", "First", "old"), Entry("00A0C9000009", "Gone", "gone", "KX-21", true),
      Entry("00A0C9000001", "Second"),  // the last copy wins
  };
  Load(Rows({Row("00A0C9000001", "Lab", "3"), Row("00A0C9000002", "Lab", "3")}), {{}}, true);
  ASSERT_THAT(Macs(data), ElementsAre("00A0C9000001", "00A0C9000002", "00A0C9000009"));
  EXPECT_EQ(data.Terminals[0].Group, "Second");
  EXPECT_EQ(data.Terminals[0].Name, "name-00A0C9000001");
  EXPECT_EQ(data.Terminals[1].Group, "Lab");
  TerminalInfo gone;
  gone.MACAddress = "00A0C9000009";
  gone.Group = "Gone";
  EXPECT_EQ(data.Terminals[2], gone);
}

TEST_F(TerminalLoadTest, WithoutKeepGroupsThePortalsGroupsWin) {
  data.Terminals = {Entry("00A0C9000001", "First")};
  // Without keep, the portal's group Lab replaces the table's First.
  Load(Row("00A0C9000001", "Lab", "3"));
  EXPECT_THAT(Macs(data), ElementsAre("00A0C9000001"));
  EXPECT_EQ(data.Terminals[0].Group, "Lab");
}

TEST_F(TerminalLoadTest, KeptTerminalsFillAnEmptyTable) {
  data.Terminals = {Entry("00A0C9000009", "Gone")};
  // An empty answer with keep leaves only the kept terminals; when the table was one empty entry,
  // the result is that empty entry again, not an empty vector.
  Load({}, {{}}, true);
  ASSERT_THAT(Macs(data), ElementsAre("00A0C9000009"));
  data.Terminals = {{}};
  Load({}, {{}}, true);
  EXPECT_THAT(data.Terminals, ElementsAre(TerminalInfo{}));
}

TEST_F(TerminalLoadTest, AFailedCallLeavesOneEmptyEntryAndMarksTheTable) {
  data.Terminals = {Entry("00A0C9000009", "Kept")};
  // A failed GetTerminalData discards even kept terminals and leaves the single empty entry of an
  // empty table.
  portal.FailAll("GetTerminalData");
  Load({}, {{}}, true);
  EXPECT_THAT(data.Terminals, ElementsAre(TerminalInfo{}));
  EXPECT_THAT(data.incomplete, ElementsAre("terminals"));
}

TEST_F(TerminalLoadTest, AFailedPreviousVersionReadMarksTheTableAndLoadsTheRest) {
  portal.SetValue(seed::K("Managed Terminals\\00A0C9000002"), "PrevSWVersionCode", "1.0");
  // A failing read for one terminal does not stop the others: both entries are built, the second
  // gets its stored value, and the table is named incomplete.
  portal.FailKey("ReadValue", seed::K("Managed Terminals\\00A0C9000001"));
  Load(Rows({Row("00A0C9000001", "Lab", "3"), Row("00A0C9000002", "Lab", "3")}));
  EXPECT_THAT(Macs(data), ElementsAre("00A0C9000001", "00A0C9000002"));
  EXPECT_EQ(data.Terminals[1].PrevSWVersionCode, "1.0");
  EXPECT_THAT(data.incomplete, ElementsAre("terminals"));
}

TEST_F(TerminalLoadTest, AnAnswerCutShortKeepsWhatCameAndMarksTheTable) {
  auto flat = Rows({Row("00A0C9000001", "Lab", "3"), Row("00A0C9000002", "Sales", "32")});
  // Keeps the first row and two elements of the second, so that terminal's MAC and group arrive,
  // its missing model code gives UNKNOWN, and the short answer marks the table.
  flat.resize(11 + 2);
  Load(flat);
  EXPECT_THAT(Macs(data), ElementsAre("00A0C9000001", "00A0C9000002"));
  EXPECT_EQ(data.Terminals[1].Group, "Sales");
  EXPECT_EQ(data.Terminals[1].Model, "UNKNOWN");
  EXPECT_THAT(data.incomplete, ElementsAre("terminals"));
}

TEST_F(TerminalLoadTest, ManyTerminalsLoadAcrossBatchesWithProgress) {
  std::vector<std::string> flat;
  constexpr int kCount = 5000;
  // Terminal i stores version i, so however the previous-version reads are batched, each must land
  // on its own terminal; the last progress step must report all 5000 done.
  for (int i = 0; i < kCount; ++i) {
    char mac[13];
    // Twelve hex digits: a fixed six-digit prefix plus i in six hex digits, so every MAC is
    // distinct.
    std::snprintf(mac, sizeof mac, "00A0C9%06X", i);
    auto r = Row(mac, "Lab", "3");
    flat.insert(flat.end(), r.begin(), r.end());
    portal.SetValue(seed::K(std::string("Managed Terminals\\") + mac), "PrevSWVersionCode",
                    std::to_string(i));
  }
  ProgressLog progress;
  portal.terminal_data = flat;
  GetTerminals(portal, &data, false, &progress);
  ASSERT_EQ(data.Terminals.size(), std::size_t{kCount});
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(data.Terminals[i].PrevSWVersionCode, std::to_string(i)) << i;
  }
  ASSERT_FALSE(progress.steps.empty());
  EXPECT_EQ(progress.steps.back().step, "Loading terminals");
  EXPECT_EQ(progress.steps.back().done, std::size_t{kCount});
  EXPECT_EQ(progress.steps.back().total, std::size_t{kCount});
}

class SeededLoadTest : public ::testing::Test {
 protected:
  SeededLoadTest() { seed::Seed(portal); }
  // Models load first because software and terminals map codes through them; GetRefTerm and
  // GetConfig come last because they walk the models, groups and terminals already loaded.
  void LoadAll() {
    GetManagedModels(portal, &data);
    GetSoftware(portal, &data);
    GetTerminals(portal, &data, false);
    GetGroups(portal, &data);
    GetBackupData(portal, &data);
    GetRefTerm(portal, &data);
    GetConfig(portal, &data);
  }
  FakePortal portal;
  PortalData data;
};

TEST_F(SeededLoadTest, LoadsEveryTable) {
  LoadAll();
  EXPECT_THAT(data.Models, ElementsAre(ModelInfo{"KX-21", "3"}, ModelInfo{"PC", "32"}));
  EXPECT_THAT(data.Groups, ElementsAre("Sales", "Lab"));
  EXPECT_THAT(Macs(data), ElementsAre(seed::kT1, seed::kT2, seed::kT3, seed::kT4));
  EXPECT_EQ(data.Terminals[0].Model, "KX-21");
  EXPECT_EQ(data.Terminals[2].Model, "PC");
  EXPECT_EQ(data.Terminals[3].Group, "Unassigned");
  EXPECT_EQ(data.Terminals[0].PrevSWVersionCode, "5.0");
  std::vector<bool> refs;
  for (const auto& t : data.Terminals) refs.push_back(t.IsReference);
  EXPECT_THAT(refs, ElementsAre(true, false, false, false));
  const auto& sep = ThousandsSeparator();
  // The expected sizes use ","; the message prints the actual locale separator, so a failure under
  // another locale shows why.
  EXPECT_THAT(data.SoftwareModules,
              ElementsAre(SoftwareInfo{"KX-21 Shell", "1.2", "KX-21", "1,234,567", "1"},
                          SoftwareInfo{"PC Agent", "3.0", "PC", "2,048", "0"}))
      << "with the separator '" << sep << "'";
  EXPECT_THAT(data.BackupEntries,
              ElementsAre(BackupInfo{"Monday", "2024-04-29", "08:15:00", "before the upgrade"}));
  EXPECT_THAT(data.ConfiguredGroups,
              ElementsAre(ConfiguredGroup{}, ConfiguredGroup{"Sales", "KX-21"}));
  EXPECT_TRUE(data.complete());
  EXPECT_EQ(IncompleteWarning(data), "");
}

TEST_F(SeededLoadTest, SoftwareModelsUseOnlyTheModelsTable) {
  GetManagedModels(portal, &data);
  // Five elements per module, with the fourth and fifth swapping places in SoftwareInfo. Code "6"
  // is a fixed-table code (KX-40) yet stays "6", because software models use only the models
  // table; size "x" is kept as received.
  portal.software_data = {"Odd", "1.0", "3", "2", "10", "Other", "1.0", "6", "-1", "x"};
  GetSoftware(portal, &data);
  EXPECT_THAT(data.SoftwareModules, ElementsAre(SoftwareInfo{"Odd", "1.0", "KX-21", "10", "2"},
                                                SoftwareInfo{"Other", "1.0", "6", "x", "-1"}));
}

// A loader whose portal call fails leaves its table as it was and names it.
TEST_F(SeededLoadTest, AFailedLoaderKeepsItsTableAndNamesIt) {
  struct Case {
    const char* what;
    std::function<void(FakePortal&)> fail;
    std::function<void(PortalRemote&, PortalData*)> load;
    std::function<bool(const PortalData&, const PortalData&)> unchanged;
  };
  const std::vector<Case> cases = {
      {"models", [](FakePortal& p) { p.FailKey("ReadAllKeys", seed::K("Managed Models")); },
       [](PortalRemote& p, PortalData* d) { GetManagedModels(p, d); },
       [](const PortalData& a, const PortalData& b) { return a.Models == b.Models; }},
      {"software modules", [](FakePortal& p) { p.FailAll("GetSoftware"); },
       [](PortalRemote& p, PortalData* d) { GetSoftware(p, d); },
       [](const PortalData& a, const PortalData& b) {
         return a.SoftwareModules == b.SoftwareModules;
       }},
      {"groups", [](FakePortal& p) { p.FailKey("ReadAllKeys", seed::K("ManagedGroups\\KX-21")); },
       [](PortalRemote& p, PortalData* d) { GetGroups(p, d); },
       [](const PortalData& a, const PortalData& b) { return a.Groups == b.Groups; }},
      {"backups", [](FakePortal& p) { p.FailKey("ReadAllKeys", seed::K("Backups")); },
       [](PortalRemote& p, PortalData* d) { GetBackupData(p, d); },
       [](const PortalData& a, const PortalData& b) { return a.BackupEntries == b.BackupEntries; }},
  };
  // Each case gets a fresh seeded portal and fresh "Old" tables, so one case's failure cannot leak
  // into the next.
  for (const auto& c : cases) {
    FakePortal portal2;
    seed::Seed(portal2);
    PortalData before;
    before.Models = {{"Old", "1"}};
    before.SoftwareModules = {{"Old", "", "", "", ""}};
    before.Groups = {"Old"};
    before.BackupEntries = {{"Old", "", "", ""}};
    PortalData d = before;
    c.fail(portal2);
    c.load(portal2, &d);
    EXPECT_TRUE(c.unchanged(before, d)) << c.what;
    EXPECT_THAT(d.incomplete, ElementsAre(c.what));
    EXPECT_NE(IncompleteWarning(d).find(c.what), std::string::npos) << IncompleteWarning(d);
  }
}

TEST_F(SeededLoadTest, EmptyListsLeaveTheirTables) {
  // An unseeded FakePortal answers with empty lists; an empty list is not a failure, so the tables
  // stay as they were and nothing is named incomplete.
  FakePortal empty;
  data.Models = {{"Old", "1"}};
  data.Groups = {"Old"};
  data.BackupEntries = {{"Old", "d", "t", "m"}};
  const PortalData before = data;
  GetManagedModels(empty, &data);
  GetGroups(empty, &data);
  GetBackupData(empty, &data);
  EXPECT_EQ(data.Models, before.Models);
  EXPECT_EQ(data.Groups, before.Groups);
  EXPECT_EQ(data.BackupEntries, before.BackupEntries);
  EXPECT_TRUE(data.complete());
  // Clearing the tables keeps the backups too.
  ClearPortalData(&data);
  EXPECT_EQ(data.BackupEntries, before.BackupEntries);
  // ClearPortalData resets models and groups to one empty entry each.
  EXPECT_THAT(data.Models, ElementsAre(ModelInfo{}));
  EXPECT_THAT(data.Groups, ElementsAre(""));
}

TEST_F(SeededLoadTest, GroupsComeFromTheFirstModelKey) {
  // Groups come only from the first model's subkeys, so a key added under KX-21 appears as a third
  // group.
  portal.AddKey(seed::K("ManagedGroups\\KX-21\\Extra"));
  GetGroups(portal, &data);
  EXPECT_THAT(data.Groups, ElementsAre("Sales", "Lab", "Extra"));
}

TEST_F(SeededLoadTest, ReferenceFlagsNeedGroupModelAndKeyToMatchAndAreNeverCleared) {
  LoadAll();
  data.Terminals[3].IsReference = true;  // set in the console only
  // A flag is set only by the ReferenceTerm value under the terminal's own model and group: kT3 is
  // named under PC\Lab, which is not its group, and only PC\Sales sets it; the value under
  // KX-21\Lab sets no flag on kT2. Flags already set are never cleared, so kT1 and kT4 stay true.
  portal.SetValue(seed::K("ManagedGroups\\PC\\Lab"), "ReferenceTerm", seed::kT3);  // not its group
  portal.SetValue(seed::K("ManagedGroups\\KX-21\\Lab"), "ReferenceTerm", "00a0c9000002");
  portal.SetValue(seed::K("ManagedGroups\\PC\\Sales"), "ReferenceTerm", seed::kT3);
  GetRefTerm(portal, &data);
  std::vector<bool> refs;
  for (const auto& t : data.Terminals) refs.push_back(t.IsReference);
  EXPECT_THAT(refs, ElementsAre(true, false, true, true));
}

TEST_F(SeededLoadTest, ReferenceLoadStopsAtItsFirstError) {
  LoadAll();
  // All flags start false, so only this load can set them. KX-21\Sales is read before the failing
  // KX-21\Lab, so kT1 is set; GetRefTerm stops at the failure and never reads PC\Sales.
  for (auto& t : data.Terminals) t.IsReference = false;
  portal.SetValue(seed::K("ManagedGroups\\PC\\Sales"), "ReferenceTerm", seed::kT3);
  portal.FailKey("ReadValue", seed::K("ManagedGroups\\KX-21\\Lab"));
  GetRefTerm(portal, &data);
  EXPECT_TRUE(data.Terminals[0].IsReference);   // read before the error
  EXPECT_FALSE(data.Terminals[2].IsReference);  // after it
  EXPECT_THAT(data.incomplete, ElementsAre("reference terminals"));
}

TEST_F(SeededLoadTest, EmptyTableEntriesNameNoKey) {
  // Models and Groups as an empty portal leaves them: nothing to ask.
  GetRefTerm(portal, &data);
  GetConfig(portal, &data);
  // With no model or group name to build a key from, neither loader calls the portal, and no
  // failure is recorded.
  EXPECT_THAT(portal.Log(), IsEmpty());
  EXPECT_TRUE(data.complete());
}

TEST_F(SeededLoadTest, AFailedConfigurationCheckRecordsNothingAndMarksTheTable) {
  LoadAll();
  portal.configured = {"KX-21\\Sales", "PC\\Lab"};
  portal.FailKey("CheckForConfig", "KX-21\\Sales");
  portal.ClearLog();
  // Every model is checked with every group in table order, and a failed check does not stop the
  // rest; the failed pair gets no entry and the result keeps its leading empty entry.
  GetConfig(portal, &data);
  EXPECT_THAT(data.ConfiguredGroups, ElementsAre(ConfiguredGroup{}, ConfiguredGroup{"Lab", "PC"}));
  EXPECT_THAT(portal.Log("CheckForConfig"),
              ElementsAre("CheckForConfig(KX-21\\Sales)", "CheckForConfig(KX-21\\Lab)",
                          "CheckForConfig(PC\\Sales)", "CheckForConfig(PC\\Lab)"));
  EXPECT_THAT(data.incomplete, ElementsAre("group configurations"));
}

TEST_F(SeededLoadTest, ALoaderThatSucceedsAgainTakesItsNameBack) {
  // FailNth fails only the first call, so the second GetTerminals succeeds and removes "terminals"
  // while "software modules" stays; names are listed in the order the loaders ran.
  portal.FailNth("GetTerminalData", 1);
  portal.FailNth("GetSoftware", 1);
  LoadAll();
  EXPECT_THAT(data.incomplete, ElementsAre("software modules", "terminals"));
  GetTerminals(portal, &data, true);
  EXPECT_THAT(data.incomplete, ElementsAre("software modules"));
  EXPECT_THAT(Macs(data), ElementsAre(seed::kT1, seed::kT2, seed::kT3, seed::kT4));
}

}  // namespace
}  // namespace orv::console
