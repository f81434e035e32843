/*
 * Tests for the group and managed-device commands, run on small PortalData tables built with the
 * Data and Terminal helpers. Most tests compare the tables afterwards, the messages kept by
 * ScriptedDialogs, and the flags and messages in the returned CommandOutcome. Tree nodes are
 * looked up by key in a group tree built from the data before each command runs. Restart tests use
 * a RecordingLauncher, and device-removal tests use a fake portal that logs its calls.
 */
#include "orv/console/group_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_portal.h"
#include "scripted_ui.h"

namespace orv::console {
namespace {

using testing::Data;
using testing::RecordingLauncher;
using testing::ScriptedDialogs;
using testing::Terminal;

// Builds the group tree with a fresh view state, which the tests only need for looking up node
// keys.
GroupTree Tree(const PortalData& data) {
  TreeViewState state;
  return BuildGroupTree(data, {}, &state);
}

// A missing key fails the current test but falls back to node 0, so the command still runs instead
// of the test crashing.
std::size_t NodeOf(const GroupTree& tree, std::string_view key) {
  const auto node = FindNode(tree, key);
  EXPECT_TRUE(node) << key;
  return node.value_or(0);
}

// Copies the group table so it can be compared in one expectation.
std::vector<std::string> Groups(const PortalData& d) { return d.Groups; }

// The group of each terminal in table order, which shows moves and keeps order visible together.
std::vector<std::string> GroupsOfTerminals(const PortalData& d) {
  std::vector<std::string> out;
  for (const TerminalInfo& t : d.Terminals) out.push_back(t.Group);
  return out;
}

// The reference flag of each terminal in table order.
std::vector<bool> References(const PortalData& d) {
  std::vector<bool> out;
  for (const TerminalInfo& t : d.Terminals) out.push_back(t.IsReference);
  return out;
}

// --- group names ---------------------------------------------------------------

const char* const kListOfForbidden = "  \\ / : * ? \" < > |";

// An empty refusal means the name must be accepted without any message.
struct NameCase {
  std::string name;
  std::string refusal;  // empty: accepted
};

class GroupNameTest : public ::testing::TestWithParam<NameCase> {};

// ValidateGroupName must return true exactly when no refusal is expected, and a refusal is exactly
// one exclamation box titled "Add New Group".
TEST_P(GroupNameTest, RefusalOrAcceptance) {
  const NameCase& c = GetParam();
  ScriptedDialogs dialogs;
  EXPECT_EQ(ValidateGroupName(c.name, dialogs), c.refusal.empty());
  if (c.refusal.empty()) {
    EXPECT_TRUE(dialogs.shown.empty());
    return;
  }
  ASSERT_EQ(dialogs.shown.size(), 1U);
  EXPECT_EQ(dialogs.shown[0],
            (Message{c.refusal, "Add New Group", Buttons::kOk, Icon::kExclamation}));
}

// Builds the expected refusal for a name that starts with a dot or a space.
std::string InvalidStart(const std::string& name) {
  return name +
         " is an invalid group name.\r\nA group name cannot start with a \".\" or an empty space.";
}
// Builds the expected refusal for a name with a forbidden character, ending with the list of
// characters.
std::string InvalidCharacters(const std::string& name) {
  return name +
         " is an invalid group name.\r\nA group name cannot contain the following characters:" +
         kListOfForbidden;
}

// Thirty characters are allowed and 31 are not. Thirty two-byte characters are 60 bytes and still
// pass. A trailing dot or an inner space is accepted, and the empty name passes validation here.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupNameTest,
    ::testing::Values(
        NameCase{std::string(30, 'a'), ""},
        NameCase{std::string(31, 'a'), "Group names must not exceed 30 characters."},
        // Characters, not bytes.
        NameCase{[] {
                   std::string s;
                   // Each pass appends one two-byte UTF-8 sequence, which counts as a single
                   // character.
                   for (int i = 0; i < 30; ++i) s += "\xC3\xA9";
                   return s;
                 }(),
                 ""},
        NameCase{" Sales", InvalidStart(" Sales")}, NameCase{".Sales", InvalidStart(".Sales")},
        NameCase{"..", InvalidStart("..")}, NameCase{"Sales.", ""}, NameCase{"Sa les", ""},
        NameCase{"North/South", InvalidCharacters("North/South")},
        NameCase{"a\\b", InvalidCharacters("a\\b")}, NameCase{"a:b", InvalidCharacters("a:b")},
        NameCase{"a*b", InvalidCharacters("a*b")}, NameCase{"a?b", InvalidCharacters("a?b")},
        NameCase{"a\"b", InvalidCharacters("a\"b")}, NameCase{"a<b", InvalidCharacters("a<b")},
        NameCase{"a>b", InvalidCharacters("a>b")}, NameCase{"a|b", InvalidCharacters("a|b")},
        // The length is checked before the characters.
        NameCase{std::string(31, '/'), "Group names must not exceed 30 characters."},
        NameCase{"", ""}));

// The entry line for group names takes 30 characters and the one for MAC addresses takes 12.
TEST(AddGroupTest, TheDataEntryLineTakesThirtyCharacters) {
  EXPECT_EQ(StartAddGroup(), (DataEntryRequest{DataEntryMode::kGroup, "Enter Group Name:  ", 30}));
  EXPECT_EQ(StartAddManagedDevice(), (DataEntryRequest{DataEntryMode::kAddManagedDevice,
                                                       "Enter a 12 digit MAC Address:  ", 12}));
}

// No group is added, no message is shown, and no flag is set, so the entry line is neither closed
// nor kept with its text selected.
TEST(AddGroupTest, EmptyNameDoesNothing) {
  PortalData data = Data({"PC"}, {"Sales"}, {});
  ScriptedDialogs dialogs;
  const CommandOutcome out = AcceptGroupName(&data, "", dialogs);
  EXPECT_EQ(Groups(data), std::vector<std::string>{"Sales"});
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_FALSE(out.tables_changed || out.show_group_desktops || out.reset_data_entry ||
               out.select_entry_text);
}

// A default PortalData takes "Sales" as its only group. Names that differ only in case are
// separate groups, so "sales" is appended.
TEST(AddGroupTest, FirstGroupFillsTheEmptyEntryLaterOnesAreAppended) {
  PortalData data;
  ScriptedDialogs dialogs;
  CommandOutcome out = AcceptGroupName(&data, "Sales", dialogs);
  EXPECT_EQ(Groups(data), std::vector<std::string>{"Sales"});
  EXPECT_TRUE(out.tables_changed && out.show_group_desktops && out.reset_data_entry);
  EXPECT_FALSE(out.select_entry_text);
  out = AcceptGroupName(&data, "sales", dialogs);  // case-sensitive duplicates
  EXPECT_EQ(Groups(data), (std::vector<std::string>{"Sales", "sales"}));
  EXPECT_TRUE(dialogs.shown.empty());
}

// Each refusal leaves the groups unchanged, shows one message that is also in the outcome, and
// keeps the entry text selected. "unassigned" is refused as existing even though it differs in
// case from the root.
TEST(AddGroupTest, RefusalsKeepTheLineOpenWithTheTextSelected) {
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"Sales", "The group 'Sales ' already exists.  Please enter a unique group name."},
      // Would be taken for the root and could never be removed.
      {"unassigned", "The group 'unassigned ' already exists.  Please enter a unique group name."},
      {".x",
       ".x is an invalid group name.\r\nA group name cannot start with a \".\" or an empty "
       "space."},
  };
  for (const Case& c : cases) {
    PortalData data = Data({"PC"}, {"Sales"}, {});
    ScriptedDialogs dialogs;
    const CommandOutcome out = AcceptGroupName(&data, c.name, dialogs);
    EXPECT_EQ(Groups(data), std::vector<std::string>{"Sales"}) << c.name;
    ASSERT_EQ(dialogs.shown.size(), 1U) << c.name;
    EXPECT_EQ(dialogs.shown[0].text, c.message);
    EXPECT_EQ(out.messages, dialogs.shown);
    EXPECT_TRUE(out.select_entry_text);
    EXPECT_FALSE(out.reset_data_entry || out.tables_changed);
  }
}

// --- remove a group ------------------------------------------------------------

TEST(RemoveGroupTest, TerminalsGoToUnassignedAndTheOtherGroupsKeepTheirOrder) {
  // Removing B, the node P1 here as the question shows, sends terminals 00 and 02 to Unassigned
  // and clears 00's reference flag. Terminal 01 stays in A, and A and C keep their order.
  PortalData data = Data({"PC"}, {"A", "B", "C"},
                         {Terminal("00", "a", "PC", "B", "", true), Terminal("01", "b", "PC", "A"),
                          Terminal("02", "c", "PC", "B")});
  const GroupTree tree = Tree(data);
  ScriptedDialogs dialogs({Answer::kOk});
  const CommandOutcome out = RemoveGroup(&data, tree, NodeOf(tree, "P1"), dialogs);
  ASSERT_EQ(dialogs.shown.size(), 1U);
  EXPECT_EQ(dialogs.shown[0], (Message{"Are you sure you want to remove the B group?",
                                       "Remove Group", Buttons::kOkCancel, Icon::kNone}));
  EXPECT_EQ(Groups(data), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(GroupsOfTerminals(data), (std::vector<std::string>{"Unassigned", "A", "Unassigned"}));
  EXPECT_EQ(References(data), (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(out.show_group_desktops && out.clear_selected_index && out.tables_changed);
}

// With only one group, its entry is emptied but kept, leaving the placeholder {""}.
TEST(RemoveGroupTest, TheOnlyGroupLeavesTheEmptyEntry) {
  PortalData data = Data({"PC"}, {"A"}, {});
  const GroupTree tree = Tree(data);
  ScriptedDialogs dialogs({Answer::kOk});
  RemoveGroup(&data, tree, NodeOf(tree, "P0"), dialogs);
  EXPECT_EQ(Groups(data), std::vector<std::string>{""});
}

// Cancel changes nothing and sets no flag. No selection shows one message and asks for the index
// to be cleared. The root and model nodes are ignored before any question is asked.
TEST(RemoveGroupTest, CancelNoSelectionAndNonGroupNodesChangeNothing) {
  const PortalData before = Data(
      {"PC"}, {"A"}, {Terminal("00", "a", "PC", "A"), Terminal("01", "b", "PC", "Unassigned")});
  const GroupTree tree = Tree(before);
  {
    PortalData data = before;
    ScriptedDialogs dialogs({Answer::kCancel});
    const CommandOutcome out = RemoveGroup(&data, tree, NodeOf(tree, "P0"), dialogs);
    EXPECT_EQ(data.Groups, before.Groups);
    EXPECT_EQ(data.Terminals, before.Terminals);
    EXPECT_FALSE(out.show_group_desktops || out.clear_selected_index);
  }
  {
    PortalData data = before;
    ScriptedDialogs dialogs;
    const CommandOutcome out = RemoveGroup(&data, tree, std::nullopt, dialogs);
    ASSERT_EQ(dialogs.shown.size(), 1U);
    EXPECT_EQ(dialogs.shown[0].text, "Please select a group to remove first.");
    EXPECT_TRUE(out.clear_selected_index);
    EXPECT_EQ(data.Groups, before.Groups);
  }
  for (const char* key : {"PDefault", "C0", "C0_0"}) {
    PortalData data = before;
    ScriptedDialogs dialogs({Answer::kOk});
    RemoveGroup(&data, tree, NodeOf(tree, key), dialogs);
    EXPECT_TRUE(dialogs.shown.empty()) << key;
    EXPECT_EQ(data.Groups, before.Groups) << key;
    EXPECT_EQ(data.Terminals, before.Terminals) << key;
  }
}

// --- reference terminal --------------------------------------------------------

struct ReferenceCase {
  const char* name;
  std::vector<TerminalInfo> terminals;
  const char* mac;  // nullptr: nothing selected
  std::vector<bool> expected;
  const char* message;  // "" none
};

class ReferenceTest : public ::testing::TestWithParam<ReferenceCase> {};

// A message of "" means no message may be shown. A null MAC address stands for no selection.
TEST_P(ReferenceTest, Toggle) {
  const ReferenceCase& c = GetParam();
  PortalData data = Data({"PC", "KX-10"}, {"A", "B"}, c.terminals);
  ScriptedDialogs dialogs;
  const std::optional<std::string_view> mac =
      c.mac ? std::optional<std::string_view>(c.mac) : std::nullopt;
  const CommandOutcome out = ToggleReferenceTerminal(&data, mac, dialogs);
  EXPECT_EQ(References(data), c.expected);
  if (*c.message == 0) {
    EXPECT_TRUE(dialogs.shown.empty());
  } else {
    ASSERT_EQ(dialogs.shown.size(), 1U);
    EXPECT_EQ(dialogs.shown[0].text, c.message);
  }
}

// In the first case, setting 01 clears 00, which has the same group and model. 02 has another
// model and 03 another group, so both keep their flags. Clearing a flag never changes other
// terminals.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReferenceTest,
    ::testing::Values(
        ReferenceCase{
            "SettingClearsTheFormerReferenceOfTheSameGroupAndModel",
            {Terminal("00", "a", "PC", "A", "", true), Terminal("01", "b", "PC", "A"),
             Terminal("02", "c", "KX-10", "A", "", true), Terminal("03", "d", "PC", "B", "", true)},
            "01",
            {false, true, true, true},
            ""},
        ReferenceCase{"ClearingTouchesNoOtherTerminal",
                      {Terminal("00", "a", "PC", "A", "", true), Terminal("01", "b", "PC", "A"),
                       Terminal("02", "c", "KX-10", "A", "", true)},
                      "00",
                      {false, false, true},
                      ""},
        // Devices added by MAC address share the empty name.
        ReferenceCase{"TerminalsWithTheSameNameAreStillDistinct",
                      {Terminal("00", "", "", "A", "", true), Terminal("01", "", "", "A")},
                      "01",
                      {false, true},
                      ""},
        ReferenceCase{"UnassignedCannotHaveOne",
                      {Terminal("00", "a", "PC", "unassigned")},
                      "00",
                      {false},
                      "You cannot assign a reference terminal to the unassigned group."},
        ReferenceCase{"NothingSelected",
                      {Terminal("00", "a", "PC", "A")},
                      nullptr,
                      {false},
                      "Please select a terminal first."}),
    [](const auto& p) { return std::string(p.param.name); });

// Both the toggle and the no-selection path refill and rebuild, but only the toggle asks for a
// save. The refusal for an Unassigned terminal sets none of the three flags.
TEST(ReferenceTest, RefillsAndRebuildsExceptAfterTheUnassignedRefusal) {
  PortalData data = Data({"PC"}, {"A"},
                         {Terminal("00", "a", "PC", "A"), Terminal("01", "b", "PC", "Unassigned")});
  ScriptedDialogs dialogs;
  CommandOutcome out = ToggleReferenceTerminal(&data, "00", dialogs);
  EXPECT_TRUE(out.refill_group_list && out.rebuild_tree && out.tables_changed);
  out = ToggleReferenceTerminal(&data, std::nullopt, dialogs);
  EXPECT_TRUE(out.refill_group_list && out.rebuild_tree);
  EXPECT_FALSE(out.tables_changed);
  out = ToggleReferenceTerminal(&data, "01", dialogs);
  EXPECT_FALSE(out.refill_group_list || out.rebuild_tree || out.tables_changed);
}

// --- drag and drop -------------------------------------------------------------

TEST(AssignTest, MovesKnownModelsAndClearsTheirReferenceFlag) {
  // Terminal 01 has model ZX-9, which is not in Models, so it can never be moved. Terminals 00, 02
  // and 03 start as references.
  const PortalData before = Data(
      {"PC", "KX-41"}, {"A", "B"},
      {Terminal("00", "a", "PC", "A", "", true), Terminal("01", "b", "ZX-9", "A"),
       Terminal("02", "c", "KX-41", "B", "", true), Terminal("03", "d", "KX-41", "A", "", true)});
  const GroupTree tree = Tree(before);
  struct Case {
    const char* target;
    std::vector<std::string> macs;
    std::size_t moved;
    std::vector<std::string> groups;
    std::vector<bool> references;
  };
  // Tracing the first case: P1 is group B, so 00 moves to B and loses its flag, while 01 stays in
  // A. One terminal moved. An unknown address such as "99" moves nothing and leaves every flag as
  // it was.
  const Case cases[] = {
      // A model not in Models is not moved.
      {"P1", {"00", "01"}, 1, {"B", "A", "B", "A"}, {false, false, true, true}},
      // Onto its own group: the flag goes all the same.
      {"P0", {"00"}, 1, {"A", "A", "B", "A"}, {false, false, true, true}},
      // Onto a model node: into that node's group, whatever the model.
      {"C1_1", {"00"}, 1, {"B", "A", "B", "A"}, {false, false, true, true}},
      {"PDefault",
       {"02", "03"},
       2,
       {"A", "A", "Unassigned", "Unassigned"},
       {true, false, false, false}},
      {"P1", {"99"}, 0, {"A", "A", "B", "A"}, {true, false, true, true}},
  };
  for (const Case& c : cases) {
    // Each case starts again from the same tables, so the cases do not depend on each other.
    PortalData data = before;
    EXPECT_EQ(AssignSelectedTerminals(&data, tree, NodeOf(tree, c.target), c.macs), c.moved)
        << c.target;
    EXPECT_EQ(GroupsOfTerminals(data), c.groups) << c.target;
    EXPECT_EQ(References(data), c.references) << c.target;
  }
}

// Without a target, the drop shows one message, sets no refresh flags, and leaves the terminal in
// Unassigned. A drop on P0 then moves it to A and sets all three flags.
TEST(AssignTest, DropWithoutATargetAsksForAGroup) {
  PortalData data = Data({"PC"}, {"A"}, {Terminal("00", "a", "PC", "Unassigned")});
  const GroupTree tree = Tree(data);
  ScriptedDialogs dialogs;
  CommandOutcome out = DropOnTree(&data, tree, std::nullopt, {"00"}, dialogs);
  ASSERT_EQ(dialogs.shown.size(), 1U);
  EXPECT_EQ(dialogs.shown[0].text, "Please select a Group.");
  EXPECT_FALSE(out.rebuild_tree || out.refill_group_list);
  EXPECT_EQ(data.Terminals[0].Group, "Unassigned");

  out = DropOnTree(&data, tree, NodeOf(tree, "P0"), {"00"}, dialogs);
  EXPECT_TRUE(out.rebuild_tree && out.refill_group_list && out.tables_changed);
  EXPECT_EQ(data.Terminals[0].Group, "A");
}

// --- add a managed device ------------------------------------------------------

struct MacCase {
  const char* typed;
  const char* stored;  // "" when refused
  const char* message;
};

class ManagedDeviceTest : public ::testing::TestWithParam<MacCase> {};

// Every typed entry is added to group A, next to an existing terminal 0A0B0C0D0E0F. A refusal
// leaves one terminal and keeps the text selected. An accepted entry is appended second, with the
// normalized address, group A, version "0.0" and every other field at its default.
TEST_P(ManagedDeviceTest, Entry) {
  const MacCase& c = GetParam();
  PortalData data = Data({"PC"}, {"A"}, {Terminal("0A0B0C0D0E0F", "a", "PC", "A")});
  ScriptedDialogs dialogs;
  const CommandOutcome out = AcceptManagedDevice(&data, c.typed, "A", dialogs);
  if (*c.stored == 0) {
    ASSERT_EQ(dialogs.shown.size(), 1U);
    EXPECT_EQ(dialogs.shown[0],
              (Message{c.message, "Add Managed Device", Buttons::kOk, Icon::kExclamation}));
    EXPECT_TRUE(out.select_entry_text);
    EXPECT_FALSE(out.reset_data_entry || out.tables_changed);
    EXPECT_EQ(data.Terminals.size(), 1U);
    return;
  }
  EXPECT_TRUE(dialogs.shown.empty());
  ASSERT_EQ(data.Terminals.size(), 2U);
  TerminalInfo expected;
  expected.MACAddress = c.stored;
  expected.Group = "A";
  expected.SWVersionCode = "0.0";
  EXPECT_EQ(data.Terminals[1], expected);
  EXPECT_TRUE(out.reset_data_entry && out.refill_group_list && out.tables_changed);
}

constexpr const char* kNot12 = "Please enter a 12 digit MAC address for this device.";
constexpr const char* kInvalid = "Please enter a valid MAC address for this device.";
constexpr const char* kExists =
    "This MAC address already exists.  Please enter a unique MAC address.";

// Lowercase hex is uppercased. "G" is not a hex digit. Ten digits, or a partial address typed with
// colons, are too short. The last two cases show that the check for twelve characters comes before
// the hex check and the duplicate check.
INSTANTIATE_TEST_SUITE_P(Cases, ManagedDeviceTest,
                         ::testing::Values(MacCase{"001122aabbcc", "001122AABBCC", ""},
                                           MacCase{"001122AABBCC", "001122AABBCC", ""},
                                           MacCase{"00112233445G", "", kInvalid},
                                           MacCase{"0011223344", "", kNot12},
                                           // All the box takes of a colon-separated address.
                                           MacCase{"00:11:22:33:", "", kNot12},
                                           MacCase{"", "", kNot12},
                                           // Twelve characters, one of them two bytes long.
                                           MacCase{"00112233445\xC3\xA9", "", kInvalid},
                                           MacCase{"0a0b0c0d0e0f", "", kExists}));

// Adding to a default table leaves exactly one terminal, with the typed address and the group as
// given.
TEST(ManagedDeviceTest, FirstDeviceTakesTheEmptyTablesEntry) {
  PortalData data;
  ScriptedDialogs dialogs;
  AcceptManagedDevice(&data, "001122334455", "Unassigned", dialogs);
  ASSERT_EQ(data.Terminals.size(), 1U);
  EXPECT_EQ(data.Terminals[0].MACAddress, "001122334455");
  EXPECT_EQ(data.Terminals[0].Group, "Unassigned");
}

// --- restart a group -----------------------------------------------------------

TEST(RestartGroupTest, OneSilentRestartPerDeviceOfTheGroupAndModel) {
  // Group A with model PC matches 00, 02 and 04, in table order. 01 has another model and 03
  // another group. 04 has no address, yet it is restarted with an empty one.
  const PortalData data = Data(
      {"PC", "KX-41"}, {"A", "B"},
      {Terminal("00", "a", "PC", "A", "10.0.0.1"), Terminal("01", "b", "KX-41", "A", "10.0.0.2"),
       Terminal("02", "c", "PC", "A", "10.0.0.3"), Terminal("03", "d", "PC", "B", "10.0.0.4"),
       Terminal("04", "e", "PC", "A", "")});
  ScriptedDialogs dialogs({Answer::kYes});
  RecordingLauncher launcher;
  const CommandOutcome out =
      RestartGroup(data, {"A", "PC", true}, "/opt/orv/fathom", dialogs, launcher);
  ASSERT_EQ(dialogs.shown.size(), 1U);
  EXPECT_EQ(dialogs.shown[0],
            (Message{"Are you sure you want to Restart all PC Devices in the A group?",
                     "Restart Managed Devices", Buttons::kYesNo, Icon::kNone}));
  std::vector<std::string> displays;
  for (const LaunchCommand& c : launcher.started) {
    // The program path given to RestartGroup reaches every command unchanged, while the display
    // strings use the bare name.
    EXPECT_EQ(c.program, "/opt/orv/fathom");
    displays.push_back(c.display);
  }
  EXPECT_EQ(displays, (std::vector<std::string>{"fathom /PCREBOOT /IP 10.0.0.1 /SILENT",
                                                "fathom /PCREBOOT /IP 10.0.0.3 /SILENT",
                                                "fathom /PCREBOOT /IP  /SILENT"}));
  EXPECT_EQ(out.started.size(), 3U);

  RecordingLauncher dotnet;
  ScriptedDialogs yes({Answer::kYes});
  // A KX-41 device gets the /DOTNETREBOOT command with /SILENT, not /PCREBOOT.
  RestartGroup(data, {"A", "KX-41", true}, "fathom", yes, dotnet);
  ASSERT_EQ(dotnet.started.size(), 1U);
  EXPECT_EQ(dotnet.started[0].args,
            (std::vector<std::string>{"/DOTNETREBOOT", "/IP", "10.0.0.2", "/SILENT"}));
}

// No starts nothing. Where the item is not offered, not even the question is asked. After the
// first failed start, the loop stops: the launcher saw one command, the dialogs showed the
// question and one failure message, the outcome holds the same two messages, and no pid is
// recorded.
TEST(RestartGroupTest, NoStartsNothingAndAFailedStartIsReportedOnce) {
  const PortalData data = Data(
      {"PC"}, {"A"},
      {Terminal("00", "a", "PC", "A", "10.0.0.1"), Terminal("01", "b", "PC", "A", "10.0.0.2")});
  {
    ScriptedDialogs dialogs({Answer::kNo});
    RecordingLauncher launcher;
    RestartGroup(data, {"A", "PC", true}, "fathom", dialogs, launcher);
    EXPECT_TRUE(launcher.started.empty());
  }
  // Where the item is not offered (Unassigned, other models) nothing is asked.
  for (const GroupMenuContext& menu :
       {GroupMenuContext{"Unassigned", "PC", false}, GroupMenuContext{"A", "KX-10", false},
        GroupMenuContext{"A", "PC", false}}) {
    ScriptedDialogs dialogs({Answer::kYes});
    RecordingLauncher launcher;
    RestartGroup(data, menu, "fathom", dialogs, launcher);
    EXPECT_TRUE(dialogs.shown.empty() && launcher.started.empty()) << menu.group_name;
  }
  {
    ScriptedDialogs dialogs({Answer::kYes});
    RecordingLauncher launcher;
    launcher.fail = true;
    const CommandOutcome out = RestartGroup(data, {"A", "PC", true}, "fathom", dialogs, launcher);
    EXPECT_EQ(launcher.started.size(), 1U);
    ASSERT_EQ(dialogs.shown.size(), 2U);
    EXPECT_EQ(dialogs.shown[1].text, "Unable to start fathom /PCREBOOT /IP 10.0.0.1 /SILENT.");
    EXPECT_EQ(out.messages, dialogs.shown);
    EXPECT_TRUE(out.started.empty());
  }
}

// --- delete a device -----------------------------------------------------------

class RefusingPortal : public FakePortal {
 public:
  // Carries out the fake removal and then reports false, so RemoveDevice must keep the terminal
  // without showing any message.
  PortalResult<bool> removekey(std::int32_t root, std::string_view key) override {
    FakePortal::removekey(root, key);
    return PortalResult<bool>::Ok(false);
  }
};

// The key RemoveDevice is expected to build for the MAC address used in these tests.
const std::string kTerminalKey = std::string(kManagementKey) + "\\Managed Terminals\\0A0B0C0D0E0F";

// Removing the only terminal makes exactly one removekey call on kRoot, deletes the key, puts back
// the blank placeholder entry, and asks to save and show the report.
TEST(RemoveDeviceTest, DeletingTheOnlyTerminalLeavesAnEmptyTable) {
  PortalData data = Data({"PC"}, {}, {Terminal("0A0B0C0D0E0F", "a", "PC", "Unassigned")});
  FakePortal portal;
  portal.AddKey(kTerminalKey);
  ScriptedDialogs dialogs({Answer::kYes});
  const CommandOutcome out =
      RemoveDevice(&data, portal, {"10.0.0.1", "0A0B0C0D0E0F"}, VisiblePanel::kReport, dialogs);
  EXPECT_EQ(dialogs.shown.at(0), (Message{"Are you sure you want to Remove 0A0B0C0D0E0F ?",
                                          "Remove Device", Buttons::kYesNo, Icon::kNone}));
  EXPECT_EQ(portal.Log(), std::vector<std::string>{"removekey(" + kTerminalKey + ")"});
  EXPECT_EQ(portal.calls().at(0).root, kRoot);
  EXPECT_FALSE(portal.HasKey(kTerminalKey));
  EXPECT_EQ(data.Terminals, std::vector<TerminalInfo>{TerminalInfo{}});
  EXPECT_TRUE(out.show_report && out.tables_changed);
}

// No key is added to the fake, yet the test expects the removal to go through. The two other
// terminals keep their order, and the group desktops panel gets its three flags instead of the
// report.
TEST(RemoveDeviceTest, TheOthersKeepTheirOrder) {
  PortalData data = Data({"PC"}, {"A"},
                         {Terminal("00", "a", "PC", "A"), Terminal("0A0B0C0D0E0F", "b", "PC", "A"),
                          Terminal("02", "c", "PC", "A")});
  FakePortal portal;
  ScriptedDialogs dialogs({Answer::kYes});
  const CommandOutcome out =
      RemoveDevice(&data, portal, {"", "0A0B0C0D0E0F"}, VisiblePanel::kGroupDesktops, dialogs);
  ASSERT_EQ(data.Terminals.size(), 2U);
  EXPECT_EQ(data.Terminals[0].MACAddress, "00");
  EXPECT_EQ(data.Terminals[1].MACAddress, "02");
  EXPECT_TRUE(out.show_group_desktops && out.clear_selected_index && out.refill_group_list);
  EXPECT_FALSE(out.show_report);
}

// No makes no portal call. A false result leaves the table unchanged and shows only the question.
// A failed call leaves the table unchanged and adds a critical message built from the error's
// code, source and description.
TEST(RemoveDeviceTest, TheTableStaysWhenTheRemovalDoesNotSucceed) {
  const PortalData before = Data({"PC"}, {}, {Terminal("0A0B0C0D0E0F", "a", "PC", "Unassigned")});
  {
    // Answered No.
    PortalData data = before;
    FakePortal portal;
    ScriptedDialogs dialogs({Answer::kNo});
    RemoveDevice(&data, portal, {"", "0A0B0C0D0E0F"}, VisiblePanel::kReport, dialogs);
    EXPECT_TRUE(portal.calls().empty());
    EXPECT_EQ(data.Terminals, before.Terminals);
  }
  {
    // Refused by the portal: silently.
    PortalData data = before;
    RefusingPortal portal;
    ScriptedDialogs dialogs({Answer::kYes});
    RemoveDevice(&data, portal, {"", "0A0B0C0D0E0F"}, VisiblePanel::kReport, dialogs);
    EXPECT_EQ(portal.Count("removekey"), 1U);
    EXPECT_EQ(dialogs.shown.size(), 1U);
    EXPECT_EQ(data.Terminals, before.Terminals);
  }
  {
    // The call failed: reported.
    PortalData data = before;
    FakePortal portal;
    // Every removekey call fails with this error, which RemoveDevice must show in its critical
    // message.
    portal.FailAll("removekey", {-2147024891, "DOCKremote", "Access is denied"});
    ScriptedDialogs dialogs({Answer::kYes});
    const CommandOutcome out =
        RemoveDevice(&data, portal, {"", "0A0B0C0D0E0F"}, VisiblePanel::kReport, dialogs);
    EXPECT_EQ(data.Terminals, before.Terminals);
    ASSERT_EQ(dialogs.shown.size(), 2U);
    EXPECT_EQ(dialogs.shown[1],
              (Message{"Remove Device Error: -2147024891;   Source: DOCKremote;   Description: "
                       "Access is denied",
                       "Remove Device", Buttons::kOk, Icon::kCritical}));
    EXPECT_FALSE(out.tables_changed);
    EXPECT_TRUE(out.show_report);
  }
}

// An empty address and one with a backslash are never sent. An address that is not in the table is
// not sent either. In each case the two entries, the placeholder and the added terminal, both
// remain.
TEST(RemoveDeviceTest, AnAddressThatNamesNoSingleTerminalKeyIsNeverSent) {
  // The empty table's blank entry has an empty address: removing it would
  // name the whole "Managed Terminals" key.
  for (const char* mac : {"", "..\\Managed Software", "99"}) {
    PortalData data = Data({"PC"}, {}, {});
    data.Terminals.push_back(Terminal("..\\Managed Software", "x", "PC", "Unassigned"));
    FakePortal portal;
    ScriptedDialogs dialogs({Answer::kYes});
    RemoveDevice(&data, portal, {"", mac}, VisiblePanel::kOther, dialogs);
    EXPECT_TRUE(portal.calls().empty()) << mac;
    EXPECT_EQ(data.Terminals.size(), 2U) << mac;
  }
}

}  // namespace
}  // namespace orv::console
