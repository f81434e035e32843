/*
 * Checks the fleet generator and its helpers in-process, with no sockets or child processes.
 * GenerateFleet is checked for determinism by seed, unique 12-digit hex keys, loopback addresses
 * that skip .0 and .255, and exact model shares. The parsers ParseModelMix and ParseDottedQuad are
 * checked on accepted and refused text. CheckinRecord and LogEntry output is loaded with pugixml
 * to check the escaping and the exact set of value names. ConfigUrl is checked to return a URL
 * only for a relative /Groups/<a>/<b>/Config.dat path.
 */
#include "orv/sim/fleet.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <set>

namespace orv::sim {
namespace {

TEST(SimFleet, SameSeedSameFleetOtherSeedOtherKeys) {
  FleetPlan plan;
  plan.size = 300;
  const auto a = GenerateFleet(plan);
  const auto b = GenerateFleet(plan);
  plan.seed = 2;
  const auto c = GenerateFleet(plan);
  ASSERT_EQ(a.size(), 300U);
  std::set<std::string> keys;
  std::set<std::uint32_t> addresses;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].key, b[i].key);
    EXPECT_EQ(a[i].sw_version, b[i].sw_version);
    EXPECT_NE(a[i].key, c[i].key);
    EXPECT_EQ(a[i].key.size(), 12U);
    EXPECT_EQ(a[i].key.find_first_not_of("0123456789ABCDEF"), std::string::npos) << a[i].key;
    keys.insert(a[i].key);
    addresses.insert(a[i].address);
    const auto last = a[i].address & 0xFFU;
    EXPECT_TRUE(last != 0 && last != 255) << a[i].ip();
    EXPECT_EQ(a[i].address >> 24, 127U);
  }
  EXPECT_EQ(keys.size(), a.size());
  EXPECT_EQ(addresses.size(), a.size());
  EXPECT_EQ(a[0].ip(), "127.16.0.1");
  EXPECT_EQ(a[254].ip(), "127.16.1.1");  // .255 and .0 skipped
}

TEST(SimFleet, EveryModelByDefaultAndExactSharesOfAMix) {
  FleetPlan plan;
  plan.size = 11;
  std::set<std::int32_t> models;
  // A default plan of 11 terminals covers 11 distinct model codes, matching the eleven codes
  // accepted in the parsing cases below.
  for (const auto& t : GenerateFleet(plan)) models.insert(t.model);
  EXPECT_EQ(models.size(), 11U);
  EXPECT_EQ(models.count(kPcTypeCode), 1U);

  // A mix of 10:3,32:1 over 40 terminals is split exactly: 30 with model key KX-41 and 10 PCs,
  // with no random drift.
  plan.mix = *ParseModelMix("10:3,32:1");
  plan.size = 40;
  int pcs = 0;
  for (const auto& t : GenerateFleet(plan)) {
    pcs += t.pc() ? 1 : 0;
    EXPECT_EQ(t.model_key, t.pc() ? "PC" : "KX-41");
  }
  EXPECT_EQ(pcs, 10);
}

TEST(SimFleet, ModelMixParsing) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {{"10", true},   {"10:2,32", true}, {"0,1,2,3,6,7,8,9,10,32,200", true},
               {"", false},    {"4", false},      {"10:0", false},
               {"10,", false}, {",10", false},    {"10:x", false},
               {"ten", false}, {"10:2:3", false}, {"10 ", false}};
  for (const auto& c : cases) EXPECT_EQ(ParseModelMix(c.text).has_value(), c.ok) << c.text;
}

TEST(SimFleet, DottedQuads) {
  // 0x7F100001 is 127<<24 | 16<<16 | 0<<8 | 1. A fourth octet of 256, five parts, an empty part or
  // a zero-padded octet are refused.
  EXPECT_EQ(ParseDottedQuad("127.16.0.1"), 0x7F100001U);
  for (const char* bad :
       {"127.16.0", "127.16.0.256", "1.2.3.4.5", "a.b.c.d", "1..2.3", "0001.2.3.4"}) {
    EXPECT_FALSE(ParseDottedQuad(bad)) << bad;
  }
}

TEST(SimFleet, CheckinRecordHoldsOnlyReportedValuesEscaped) {
  FleetPlan plan;
  plan.size = 1;
  Terminal t = GenerateFleet(plan)[0];
  // The name carries a quote, an ampersand and angle brackets, so the value only round-trips
  // through the XML parser if CheckinRecord escapes them.
  t.name = "Till \"4\" & <co>";
  const std::string xml = CheckinRecord(t);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
  const auto key = doc.child("orvRegKey");
  EXPECT_EQ(std::string(key.attribute("name").value()), t.key);
  std::set<std::string> names;
  for (const auto v : key.children("orvRegValue")) {
    names.insert(v.attribute("name").value());
    if (std::string(v.attribute("name").value()) == "Terminal Name") {
      EXPECT_EQ(std::string(v.attribute("value").value()), t.name);
    }
    const std::string type = v.attribute("type").value();
    // Only Model is written as a REG_DWORD. Every other value is REG_SZ.
    EXPECT_EQ(type, std::string(v.attribute("name").value()) == "Model" ? "REG_DWORD" : "REG_SZ");
  }
  // Exactly these seven names are reported, with no extra values.
  EXPECT_EQ(names, (std::set<std::string>{"Terminal Name", "IP addr", "Subnet Mask",
                                          "Serial Number", "Model", "OS", "SWVersionCD"}));
  const std::string log = LogEntry(t, "Checkin", "in");
  ASSERT_TRUE(doc.load_string(log.c_str())) << log;
  EXPECT_EQ(std::string(doc.child("orvLogWriteEntry").attribute("id").value()), t.key);
  EXPECT_EQ(std::string(doc.child("orvLogWriteEntry").attribute("term").value()), t.name);
}

TEST(SimFleet, ConfigUrlFollowsOnlyGroupConfigurationFiles) {
  const struct {
    const char* xml;
    const char* url;
  } cases[] = {
      {"<orvTerminalEnvironment id=\"K\" ><orvUpdateDetail url=\"/Groups/KX-41/Sales/Config.dat\" "
       "/></orvTerminalEnvironment>",
       "/Groups/KX-41/Sales/Config.dat"},
      {"<orvTerminalEnvironment id=\"K\" ></orvTerminalEnvironment>", nullptr},
      {"<orvUpdateDetail url=\"http://elsewhere/Groups/a/b/Config.dat\" />", nullptr},
      {"<orvUpdateDetail url=\"/Groups/../../etc/Config.dat\" />", nullptr},
      {"<orvUpdateDetail url=\"/Groups/a/b/other.dat\" />", nullptr},
      {"<orvUpdateDetail url=\"/Groups/\" />", nullptr},
      {"<orvUpdateDetail url=\"/Groups/a&amp;b/c/Config.dat\" />", nullptr},
      {"<orvUpdateDetail url=\"/Groups/a/b/Config.dat", nullptr},
  };
  for (const auto& c : cases) {
    const auto url = ConfigUrl(c.xml);
    if (c.url == nullptr) {
      EXPECT_FALSE(url) << c.xml;
    } else {
      EXPECT_EQ(url.value_or("<none>"), c.url);
    }
  }
}

}  // namespace
}  // namespace orv::sim
