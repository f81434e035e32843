/*
 * Checks SoftwareUpdateCache with a hand-built tree of two models, one of them without modules.
 * The tests cover the empty state before any install and the exact XML of the whole-tree and
 * per-model texts. They also cover how setting the time reaches only per-model replies, and the
 * time format.
 */
#include "orv/service/views/update_cache.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orv::service::views {
namespace {

SoftwareTree SmallTree() {
  SoftwareModule module;
  module.display_name = "Viewer";
  module.type_code = 10;
  module.software_id = 7;
  module.version = "v1.0 b0.0";
  return {SoftwareModel{"KX-41", 10, {module}}, SoftwareModel{"PC", 32, {}}};
}

// Shared tail of the single module element. The id before it differs: the whole-tree text uses the
// ORV_MS prefix and the per-model text uses the model key.
constexpr std::string_view kModule =
    "\tmodel=\"10\" name=\"Viewer\" size=\"0\" version=\"v1.0 b0.0\"\tpolicy=\"-1\" "
    "priority=\"-1\" defIns=\"-1\" filedir=\"\" insfile=\"\" exefile=\"\" rootURL=\"\" "
    "help=\"\" >\n</orvMODULE>\n";

TEST(UpdateCache, EmptyUntilFirstRebuild) {
  SoftwareUpdateCache cache;
  EXPECT_EQ(cache.UpdateTime(), "");
  EXPECT_EQ(cache.UpdateXml(), "");
  // A default cache has empty texts, yet the per-model call still wraps them with the empty date.
  EXPECT_EQ(cache.UpdateXmlByModel(10), "<orvSwUpdate date=\"\"></orvSwUpdate>");
}

TEST(UpdateCache, TextsUseTheirPrefixes) {
  SoftwareUpdateCache cache;
  cache.Install(SmallTree(), "20240102.030405");
  EXPECT_EQ(cache.UpdateTime(), "20240102.030405");
  EXPECT_EQ(cache.UpdateXml(),
            "<orvSwUpdate date=\"20240102.030405\"><orvManagedSoftware id=\"ORV_MS\" >\n"
            "<orvMODEL id=\"ORV_MS_MOD10\" name=\"KX-41\" >\n<orvMODULE id=\"ORV_MS_MOD10_Sw7\"" +
                std::string(kModule) +
                "\n</orvMODEL>\n\n\n<orvMODEL id=\"ORV_MS_MOD32\" name=\"PC\" >\n</orvMODEL>\n\n\n"
                "</orvManagedSoftware>\n\n</orvSwUpdate>");
  EXPECT_EQ(cache.UpdateXmlByModel(10),
            "<orvSwUpdate date=\"20240102.030405\"><orvMODEL id=\"KX-41_MOD10\" name=\"KX-41\" >\n"
            "<orvMODULE id=\"KX-41_MOD10_Sw7\"" +
                std::string(kModule) + "\n</orvMODEL>\n\n</orvSwUpdate>");
  EXPECT_EQ(cache.UpdateXmlByModel(3), "<orvSwUpdate date=\"20240102.030405\"></orvSwUpdate>");
}

TEST(UpdateCache, SettingTheTimeLeavesTheTextsDated) {
  SoftwareUpdateCache cache;
  cache.Install(SmallTree(), "20240102.030405");
  cache.SetUpdateTime("20250101.000000");
  EXPECT_EQ(cache.UpdateTime(), "20250101.000000");
  // The whole-tree text keeps the install date, while per-model replies pick up the new time.
  EXPECT_TRUE(cache.UpdateXml().starts_with("<orvSwUpdate date=\"20240102.030405\">"));
  EXPECT_TRUE(cache.UpdateXmlByModel(32).starts_with("<orvSwUpdate date=\"20250101.000000\">"));
  cache.SetUpdateTimeNow();
  const std::string now = cache.UpdateTime();
  ASSERT_EQ(now.size(), 15U);
  for (std::size_t i = 0; i < now.size(); ++i) {
    // Index 8 must be the dot, and all 14 other characters must be digits.
    EXPECT_TRUE(i == 8 ? now[i] == '.' : (now[i] >= '0' && now[i] <= '9')) << now;
  }
}

TEST(UpdateCache, TimeFormat) {
  // 2024-01-02 03:04:05 in local time, whatever the zone.
  std::tm tm{};
  // Years count from 1900 and months from 0, so this is January 2024; tm_isdst -1 lets mktime
  // decide daylight saving.
  tm.tm_year = 124;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 3;
  tm.tm_min = 4;
  tm.tm_sec = 5;
  tm.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  EXPECT_EQ(FormatUpdateTime(when), "20240102.030405");
}

}  // namespace
}  // namespace orv::service::views
