/*
 * Checks ErrorReport's layout and that PortalRemote's default ReadValues and writeValues run the
 * single calls in order against FakePortal, with one result per item.
 */
#include "orv/console/portal_remote.h"

#include <gtest/gtest.h>

#include "fake_portal.h"

namespace orv::console {
namespace {

TEST(ErrorReportTest, JoinsTheFieldsWithThreeBlanks) {
  EXPECT_EQ(ErrorReport("Login Error: ", {5030, "DOCKremote.GetVersion", "HTTP 401"}),
            "Login Error: 5030;   Source: DOCKremote.GetVersion;   Description: HTTP 401");
  // Empty source and description still keep their labels, and a negative number keeps its sign.
  EXPECT_EQ(ErrorReport("", {-2147024891, "", ""}), "-2147024891;   Source: ;   Description: ");
}

// The default batch calls are the single calls one after the other, in
// order, each with its own outcome.
TEST(PortalRemoteTest, DefaultBatchesAreTheSingleCallsInOrder) {
  FakePortal portal;
  const std::string t = std::string(kManagementKey) + "\\Managed Terminals\\";
  portal.SetValue(t + "000000000001", "Portal Group", "Sales");
  portal.SetValue(t + "000000000002", "Portal Group", "Office");

  // One key fails and key …09 was never set: the unset key reads as an empty value, the failing
  // one carries FakePortal's default error, and neither stops the reads after it.
  portal.FailKey("ReadValue", t + "000000000008");

  const std::vector<std::string> keys = {t + "000000000002", t + "000000000009", t + "000000000008",
                                         t + "000000000001"};
  const auto read = portal.ReadValues(kRoot, keys, "Portal Group");
  ASSERT_EQ(read.size(), 4U);
  EXPECT_EQ(read[0].value, "Office");
  EXPECT_EQ(read[1].value, "");
  EXPECT_FALSE(read[2].ok());
  EXPECT_EQ(read[2].error, FakePortal::DefaultError());
  EXPECT_EQ(read[3].value, "Sales");
  EXPECT_EQ(portal.Count("ReadValue"), 4U);

  // Two writes to the same value in one batch: because they run in order, Lab, the second, is what
  // the store keeps; the int16 value reads back as the text "2".
  const std::vector<PortalRemote::Write> writes = {
      {t + "000000000001", "Portal Group", support::Variant("Office")},
      {t + "000000000001", "Portal Group", support::Variant("Lab")},
      {t + "000000000003", "Upgrade Policy", support::Variant(std::int16_t{2})},
  };
  const auto written = portal.writeValues(kRoot, writes);
  ASSERT_EQ(written.size(), 3U);
  for (const auto& w : written) EXPECT_EQ(w.value, true);
  EXPECT_EQ(portal.Value(t + "000000000001", "Portal Group"), "Lab");  // the later write wins
  EXPECT_EQ(portal.Value(t + "000000000003", "Upgrade Policy"), "2");
  EXPECT_EQ(portal.Log("writeValue").size(), 3U);
}

}  // namespace
}  // namespace orv::console
