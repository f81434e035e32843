#pragma once

// The diagnostic tool's settings, read from the per-user settings key
// "Software\Orv\Ridgeview" at each use:
//   "PingTTL", "PingRetryCount"   the ping parameters (local settings)
//   "DiagPromptPassword"           the word the KX prompt port expects
//   "PcHandshakeOffset", "PcHandshakeDivisor", "PcHandshakeAddend"
//                                  the constants shared with the PC agent

#include <cstdint>
#include <string>
#include <string_view>

#include "orv/diag/agent_text.h"
#include "orv/diag/ping.h"

namespace orv::diag {

inline constexpr std::string_view kPromptPasswordValue = "DiagPromptPassword";
inline constexpr std::string_view kHandshakeOffsetValue = "PcHandshakeOffset";
inline constexpr std::string_view kHandshakeDivisorValue = "PcHandshakeDivisor";
inline constexpr std::string_view kHandshakeAddendValue = "PcHandshakeAddend";

inline constexpr HandshakeConstants kDefaultHandshake{7919, 3, 104729};

struct AgentSettings {
  std::string prompt_password{kDefaultPromptPassword};
  HandshakeSetting handshake = kDefaultHandshake;

  // Missing or empty values give the defaults.
  static AgentSettings Load();
};

// "PingTTL" and "PingRetryCount" through the local settings; a value that
// cannot be converted is a type mismatch (13) or an overflow (6).
RawPingSettings ReadPingSettings();

}  // namespace orv::diag
