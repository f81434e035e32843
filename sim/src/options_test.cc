/*
 * Checks option parsing: an empty argument list yields the defaults, a full list sets each field
 * it names, and each of a set of malformed or conflicting lists yields an OptionsError instead of
 * Options.
 */
#include "orv/sim/options.h"

#include <gtest/gtest.h>

namespace orv::sim {
namespace {

TEST(SimOptions, DefaultsAndValues) {
  auto parsed = ParseOptions({});
  ASSERT_TRUE(std::holds_alternative<Options>(parsed));
  const Options d = std::get<Options>(parsed);
  EXPECT_EQ(d.fleet.size, 20U);
  EXPECT_EQ(d.handshake.offset, 7919);
  EXPECT_EQ(d.handshake.divisor, 3);
  EXPECT_EQ(d.handshake.addend, 104729);

  parsed = ParseOptions({"--size", "5", "--models", "32", "--seed", "9", "--first-address",
                         "127.20.0.1", "--interval", "0.5", "--handshake", "1,-2,3",
                         "--enroll-secret-file", "s", "--agents-only", "--fault-rate", "0.25"});
  ASSERT_TRUE(std::holds_alternative<Options>(parsed));
  const Options o = std::get<Options>(parsed);
  EXPECT_EQ(o.fleet.size, 5U);
  // A single --models value gives a model mix of exactly one entry.
  EXPECT_EQ(o.fleet.mix.size(), 1U);
  EXPECT_EQ(o.fleet.seed, 9U);
  EXPECT_EQ(o.fleet.first_address, 0x7F140001U);
  EXPECT_DOUBLE_EQ(o.interval_seconds, 0.5);
  EXPECT_EQ(o.handshake.divisor, -2);
  // Passing --agents-only turns the check-in side off.
  EXPECT_FALSE(o.checkins);
  EXPECT_DOUBLE_EQ(o.fault_rate, 0.25);
}

TEST(SimOptions, Refusals) {
  const std::vector<std::vector<std::string>> cases = {
      {"--size"},
      {"--size", "0"},
      {"--size", "x"},
      {"--first-address", "10.0.0.1"},
      {"--handshake", "1,0,3"},
      {"--handshake", "1,2"},
      {"--portal-url", "ftp://x"},
      {"--fault-rate", "2"},
      {"--interval", "nan"},
      {"--enroll-secret-file", "a", "--login-file", "b"},
      {"--agents-only", "--checkins-only"},
      {"--password", "secret"},
      {"--first-address", "127.255.255.200", "--size", "1000"},
  };
  for (const auto& args : cases) {
    // Streaming args[0] into the failure message shows which case was wrongly accepted.
    EXPECT_TRUE(std::holds_alternative<OptionsError>(ParseOptions(args))) << args[0];
  }
}

}  // namespace
}  // namespace orv::sim
