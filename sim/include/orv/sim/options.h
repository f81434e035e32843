#pragma once

// The command line of fleetsim. Secrets never come from it: only the files
// (or standard input) named here hold them.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "orv/sim/agents.h"
#include "orv/sim/fleet.h"

namespace orv::sim {

struct Options {
  FleetPlan fleet;
  std::string portal_url = "http://127.0.0.1:8080";
  std::string ca_file;
  double interval_seconds = 60;
  double jitter = 0.2;  // each interval is stretched or shrunk by up to this share
  double fault_rate = 0;
  double reboot_seconds = 30;
  double idle_seconds = 30;
  double duration_seconds = 0;  // 0: until SIGINT/SIGTERM
  int workers = 4;
  std::size_t max_agent_terminals = 0;  // 0: as many as the open-file limit allows
  bool checkins = true;
  bool agents = true;
  bool list = false;
  // Logins: enrollment with the site secret, or one account.
  std::string enroll_secret_file;
  std::string login_file;  // first line user, second line password
  bool login_stdin = false;
  std::string prompt_password_file;
  std::string rsh_password_file;
  Handshake handshake = kDefaultHandshake;
  std::string ready_file;
  // --storm N: N terminals check in back to back (or at `rate` per second
  // in all) while one reader pages through tidewater's terminal views.
  std::size_t storm = 0;
  double rate = 0;
  int page_size = 50;
  int tidewater_pid = 0;
  int portal_pid = 0;
};

struct OptionsError {
  std::string text;
};

std::variant<Options, OptionsError> ParseOptions(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace orv::sim
