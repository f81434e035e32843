#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace orv::support::testing {

// A number as the store keeps a REG_DWORD: four bytes, little-endian.
inline std::string Dword(std::uint32_t n) {
  std::string d(4, '\0');
  for (int i = 0; i < 4; ++i) d[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return d;
}

// Sets variables for one test and restores the whole environment after it.
// The variables set here come first in the environment, so code that looks
// only at its first entries sees them; a null value removes the variable.
class ScopedEnv {
 public:
  using Vars = std::vector<std::pair<std::string, const char*>>;
  explicit ScopedEnv(const Vars& vars) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) saved_.emplace_back(*e);
    clearenv();
    for (const auto& [name, value] : vars) {
      if (value != nullptr) setenv(name.c_str(), value, 1);
    }
    for (const auto& entry : saved_) {
      const auto eq = entry.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = entry.substr(0, eq);
      bool overridden = false;
      for (const auto& var : vars) overridden = overridden || var.first == name;
      if (!overridden) setenv(name.c_str(), entry.c_str() + eq + 1, 0);
    }
  }
  ~ScopedEnv() {
    clearenv();
    for (const auto& entry : saved_) {
      const auto eq = entry.find('=');
      if (eq != std::string::npos) {
        setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::string> saved_;
};

}  // namespace orv::support::testing
