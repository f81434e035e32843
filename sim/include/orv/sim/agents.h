#pragma once

// The terminal agents as byte-in, byte-out state machines: the KX report
// port (5998), the KX prompt port (5999), the PC agent (5999) and the remote
// shell (514). The event loop feeds them what arrives and sends what they
// answer; no sockets here.

#include <cstdint>
#include <string>
#include <string_view>

#include "orv/sim/fleet.h"

namespace orv::sim {

inline constexpr std::uint16_t kReportPort = 5998;
inline constexpr std::uint16_t kPromptPort = 5999;
inline constexpr std::uint16_t kRshPort = 514;

// Defaults shared with the diagnostic tool's settings.
inline constexpr std::string_view kDefaultPromptPassword = "lanternfish";
struct Handshake {
  std::int32_t offset = 7919;
  std::int32_t divisor = 3;
  std::int32_t addend = 104729;
};
inline constexpr Handshake kDefaultHandshake{};

// The longest line or message an agent buffers; more closes the connection.
inline constexpr std::size_t kMaxLine = 1024;

// (challenge - offset) / divisor, truncated toward zero, + addend; nullopt
// on overflow or a zero divisor.
std::optional<std::int32_t> HandshakeAnswer(std::int32_t challenge, const Handshake& k);

struct Reply {
  std::string send;
  bool close = false;   // after `send` is written
  bool reboot = false;  // the terminal goes quiet after this answer
};

// Port 5998: the report, sent at once; then the agent closes.
std::string DiagnosticReport(const Terminal& t);

// The nine-byte Telnet negotiation the prompt port opens with.
std::string_view TelnetNegotiation();

// Port 5999 of a KX terminal: "Password:", the password line, then one of
// "regdump" or "ps"; the output ends with a ">" prompt and the agent closes.
class KxPrompt {
 public:
  KxPrompt(const Terminal& t, std::string password) : t_(&t), password_(std::move(password)) {}
  [[nodiscard]] std::string Greeting() const;
  Reply Feed(std::string_view bytes);

 private:
  enum class State { kPassword, kCommand, kDone };
  const Terminal* t_;
  std::string password_;
  std::string buffer_;
  State state_ = State::kPassword;
};

// Port 5999 of a PC: "HELLO" → "HELLO <challenge>", "CONNECT <answer>" →
// "CONNECTED", then one request (TCPREAD, TCPSHELL, TCPREBOOT). Messages
// carry no terminator: each read is one message (a trailing CR LF is
// dropped).
class PcAgent {
 public:
  PcAgent(const Terminal& t, Handshake k, std::int32_t challenge)
      : t_(&t), k_(k), challenge_(challenge) {}
  Reply Feed(std::string_view bytes);

 private:
  enum class State { kHello, kConnect, kRequest, kDone };
  Reply Request(std::string_view message);
  const Terminal* t_;
  Handshake k_;
  std::int32_t challenge_;
  State state_ = State::kHello;
};

// A PC's simulated files (TCPREAD) and programs (TCPSHELL); empty when none.
std::string PcFile(const Terminal& t, std::string_view name);
bool PcProgram(std::string_view name);

// The remote shell's request: "<stderr port>\0<local user>\0<remote user>\0<command>\0".
struct RshRequest {
  std::uint16_t stderr_port = 0;
  std::string local_user;
  std::string remote_user;
  std::string command;
};

class RshParser {
 public:
  enum class Status { kMore, kDone, kRefused };
  // Takes bytes until the fourth NUL; a field too long, a port that is not a
  // number, or bytes after the request refuse it.
  Status Feed(std::string_view bytes);
  [[nodiscard]] const RshRequest& request() const { return request_; }
  // The stderr port is known (the client waits for that channel before it
  // sends the rest).
  [[nodiscard]] bool port_known() const { return index_ >= 1; }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  Status Refuse(std::string text);
  std::string field_;
  int index_ = 0;
  RshRequest request_;
  std::string error_;
  Status status_ = Status::kMore;
};

// The answer of the remote shell to a parsed request: "\0" then the output,
// or "\1<reason>\n" for a refusal. `password` empty: no password is asked.
Reply RshAnswer(const Terminal& t, std::string_view command, std::string_view password);

}  // namespace orv::sim
