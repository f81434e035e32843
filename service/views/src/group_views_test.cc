/*
 * Tests the grouped views against a temporary store seeded with two models and their groups. They
 * check that group names are listed once, that terminals are filed by effective group and type
 * code, which terminals get "Portal Group" written back, that markup is escaped, and that a store
 * without keys gives empty views.
 */
#include "orv/service/views/group_views.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "orv/service/testing/views_seed.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service::views {
namespace {

using testing::AddGroup;
using testing::AddModel;
using testing::Number;
using testing::TerminalPath;
using testing::Text;
using testing::WriteKey;

// Reads back a terminal's "Portal Group", or nullopt when its key cannot be opened.
std::optional<std::string> PortalGroup(std::string_view terminal) {
  store::Key key;
  if (core::schema::OpenManagement(TerminalPath(terminal), store::Access::kRead, &key) !=
      store::Status::kOk) {
    return std::nullopt;
  }
  return core::schema::ReadText(key, core::schema::kPortalGroup, 255);
}

class GroupViewsTest : public ::testing::Test {
 protected:
  // "Lab" sits under both models, so the group list must show it once; "Front Desk" and "Only PC"
  // each sit under one model.
  void SetUp() override {
    AddModel("KX-41", 10);
    AddModel("PC", 32);
    AddGroup("KX-41", "Lab");
    AddGroup("KX-41", "Front Desk");
    AddGroup("PC", "Lab");
    AddGroup("PC", "Only PC");
  }
  // Members are built before SetUp runs, so the temporary store exists before anything is seeded.
  testsupport::TempStore store_;
};

TEST_F(GroupViewsTest, GroupsAreListedOnceInEnumerationOrder) {
  // "Lab" appears once even though two models hold it.
  EXPECT_EQ(ManagementGroupsXml(),
            "<orvMgmtGroupName value=\"Front Desk\" /><orvMgmtGroupName value=\"Lab\" />"
            "<orvMgmtGroupName value=\"Only PC\" />");
}

TEST_F(GroupViewsTest, TerminalsAreFiledByEffectiveGroupAndModel) {
  WriteKey(TerminalPath("000000000001"),
           {Text("Terminal Name", "one"), Number("Model", 10), Text("Portal Group", "Lab"),
            Text("OS", "2000"), Text("IP addr", "10.0.0.1"), Text("SWVersionCD", "4.2")});
  // Only "Configuration Group": it counts, and "Portal Group" stays absent.
  WriteKey(TerminalPath("000000000002"),
           {Number("Model", 32), Text("Configuration Group", "Only PC"), Text("OS", "77")});
  // A deleted group and no group at all: both UNASSIGNED, written back.
  WriteKey(TerminalPath("000000000003"), {Number("Model", 10), Text("Portal Group", "Gone")});
  // Type code 6 has no model key, so the view names its model "UNKNOWN" while still printing the
  // code.
  WriteKey(TerminalPath("000000000004"), {Number("Model", 6)});

  core::schema::ModelTable models;
  const std::string xml = ManagedModelsByGroupXml(&models);
  // Collected groups come first in collected order, and "UNASSIGNED" comes last. Inside it, code 6
  // precedes 10, and the OS name falls back for "77" and for a missing "OS".
  EXPECT_EQ(xml,
            "<orvMgmtGrp value=\"Lab\" ><orvMgmtMT value=\"10\" ><orvMgmtTermInfo>"
            "000000000001;Lab;;10.0.0.1;10;KX-41;;;;one;;;2000;Linux;4.2"
            "</orvMgmtTermInfo></orvMgmtMT></orvMgmtGrp>"
            "<orvMgmtGrp value=\"Only PC\" ><orvMgmtMT value=\"32\" ><orvMgmtTermInfo>"
            "000000000002;Only PC;;;32;PC;;;;;;;77;OS Unknown;</orvMgmtTermInfo></orvMgmtMT>"
            "</orvMgmtGrp>"
            "<orvMgmtGrp value=\"UNASSIGNED\" ><orvMgmtMT value=\"6\" ><orvMgmtTermInfo>"
            "000000000004;UNASSIGNED;;;6;UNKNOWN;;;;;;;;OS Unknown;</orvMgmtTermInfo>"
            "</orvMgmtMT><orvMgmtMT value=\"10\" ><orvMgmtTermInfo>"
            "000000000003;UNASSIGNED;;;10;KX-41;;;;;;;;OS Unknown;</orvMgmtTermInfo>"
            "</orvMgmtMT></orvMgmtGrp>");
  EXPECT_EQ(PortalGroup("000000000001"), "Lab");
  // Terminal 2's group came from "Configuration Group" and is valid, so no "Portal Group" was
  // written.
  EXPECT_EQ(PortalGroup("000000000002"), std::nullopt);
  EXPECT_EQ(PortalGroup("000000000003"), "UNASSIGNED");
  EXPECT_EQ(PortalGroup("000000000004"), "UNASSIGNED");
  // The same call filled the caller's model table, mapping code 10 to "KX-41".
  EXPECT_EQ(models.at(10), "KX-41");
}

TEST_F(GroupViewsTest, MarkupInNamesStaysWellFormed) {
  AddGroup("KX-41", "R&D \"<x>\"");
  WriteKey(TerminalPath("000000000001"), {Number("Model", 10), Text("Portal Group", "R&D \"<x>\""),
                                          Text("Terminal Name", "a<b&c")});
  core::schema::ModelTable models;
  // Both views are wrapped in one root element so the parser sees a single document.
  const std::string xml = "<r>" + ManagedModelsByGroupXml(&models) + ManagementGroupsXml() + "</r>";
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
  EXPECT_STREQ(doc.child("r").child("orvMgmtGrp").attribute("value").value(), "R&D \"<x>\"");
  EXPECT_NE(xml.find("a&lt;b&amp;c"), std::string::npos);
}

// Nothing is seeded here, so the group and terminal keys are absent and both views are empty.
TEST(GroupViewsEmpty, MissingKeysGiveEmptyViews) {
  testsupport::TempStore store;
  core::schema::ModelTable models;
  EXPECT_EQ(ManagementGroupsXml(), "");
  EXPECT_EQ(ManagedModelsByGroupXml(&models), "");
}

}  // namespace
}  // namespace orv::service::views
