#pragma once

// The text side of the terminal agent protocol: connection state texts, the
// ShowData filter, the PC agent's challenge and answer, and the handling of a
// PC agent's message. No sockets here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orv/diag/runtime_error.h"

namespace orv::diag {

// Connection states of the TCP client.
enum WinsockState : int {
  kStateClosed = 0,
  kStateOpen = 1,
  kStateListening = 2,
  kStatePending = 3,
  kStateResolvingHost = 4,
  kStateHostResolved = 5,
  kStateConnecting = 6,
  kStateConnected = 7,
  kStatePeerClosing = 8,
  kStateError = 9,
};

// The display text of a state; none for 7 (data is read) and for unknown
// numbers. State 9 names the target address.
std::optional<std::string> StateDisplayText(int state, std::string_view target_address);

// The default word the KX prompt port expects before a command.
inline constexpr std::string_view kDefaultPromptPassword = "lanternfish";

// The password line and command line sent to the prompt port in one send.
std::string PromptRequest(std::string_view password, std::string_view command);

// Removes, in this order, every "Password:", the password word, "> ps",
// "> regdump", ">" and the nine-byte Telnet negotiation FF FB 03 FF FD 03 FF
// FB 01. An empty password word removes nothing for that step.
std::string FilterShowData(std::string data, std::string_view password_word);

// The three constants shared with the PC agent.
struct HandshakeConstants {
  std::int32_t offset = 0;
  std::int32_t divisor = 1;
  std::int32_t addend = 0;
};

// The constants as configured: a setting that cannot be read as a 32-bit
// number is an error raised when the handshake needs it.
using HandshakeSetting = std::variant<HandshakeConstants, RuntimeError>;

// (challenge - offset) / divisor, truncated toward zero, + addend. Overflow
// and a zero divisor are errors.
std::variant<std::int32_t, RuntimeError> HandshakeAnswer(std::int32_t challenge,
                                                         const HandshakeConstants& constants);

// A text read as a number: optional blanks around, a sign, digits, an
// optional "." fraction and exponent. Anything else is a type mismatch.
std::optional<double> ParseNumber(std::string_view text);

enum class PcResult { kNone, kShelledOk, kShellFailed, kRebootOk, kRebootFailed };

struct PcMessageOutcome {
  std::string message;  // after "HELLO" was removed
  std::string answer;   // what to send back; empty for nothing
  PcResult result = PcResult::kNone;
  std::optional<RuntimeError> error;  // handling stopped here
};

// Examines one message of the PC agent. `request` is the run's request, sent
// once the agent says "CONNECTED".
PcMessageOutcome ProcessPCMessage(std::string message, std::string_view request,
                                  const HandshakeSetting& constants);

// Every occurrence of `from` replaced by `to`, left to right, in one pass.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

}  // namespace orv::diag
