#pragma once

// Runs a fleet: the agents' listeners on one epoll loop, the check-ins on a
// few portal clients. Progress and refusals go to `log` (never a secret).

#include <atomic>
#include <ostream>

#include "orv/sim/options.h"

namespace orv::sim {

struct Secrets {
  std::string enroll_secret;
  std::string user;
  std::string password;
  std::string prompt_password{kDefaultPromptPassword};
  std::string rsh_password;
};

// Reads the files (or standard input) the options name. Empty on success,
// else what failed.
std::string LoadSecrets(const Options& o, Secrets* out);

// Until `stop` is set or the duration passes. Returns the exit status.
int RunFleet(const Options& o, const Secrets& secrets, const std::atomic<bool>& stop,
             std::ostream& log);

}  // namespace orv::sim
