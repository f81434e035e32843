/*
 * Text rules of the agent routes: the display text of a connection state, the prompt request, the
 * filtering of shown data, the handshake answer and the reading of the agent's messages.
 * ProcessPCMessage ties them together: it strips "HELLO" from a challenge, reads the number with
 * ParseNumber, computes the reply with HandshakeAnswer and, for later messages, picks the request
 * to send and the reboot or shell result. Arithmetic failures come back as RuntimeError values.
 */
#include "orv/diag/agent_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace orv::diag {

// Only the listed states have a text; any other state, the connected one included, gives nullopt.
std::optional<std::string> StateDisplayText(int state, std::string_view target_address) {
  switch (state) {
    case kStateClosed:
      return "Default. Closed";
    case kStateOpen:
      return "Open";
    case kStateListening:
      return "Listening";
    case kStatePending:
      return "Connection pending";
    case kStateResolvingHost:
      return "Resolving host";
    case kStateHostResolved:
      return "Host resolved";
    case kStateConnecting:
      return "Connecting";
    case kStatePeerClosing:
      return "Peer is closing the connection";
    case kStateError:
      return "There has been an error recieving data from " + std::string(target_address) + ".";
    default:
      return std::nullopt;
  }
}

// Password line, then command line, each ended by CR LF: ("pw", "ps") gives "pw\r\nps\r\n".
std::string PromptRequest(std::string_view password, std::string_view command) {
  std::string out(password);
  out += "\r\n";
  out += command;
  out += "\r\n";
  return out;
}

// Non-overlapping, left to right, in one pass: text produced by a replacement is not searched
// again. An empty `from` returns the text unchanged, since find would match it at the same
// position forever and pos would never advance.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Order matters: the "> ps" and "> regdump" echoes go before the lone ">", which would otherwise
// leave " ps" behind. An empty password word removes nothing, through ReplaceAll.
std::string FilterShowData(std::string data, std::string_view password_word) {
  static constexpr char kTelnet[] = {'\xFF', '\xFB', '\x03', '\xFF', '\xFD',
                                     '\x03', '\xFF', '\xFB', '\x01'};
  data = ReplaceAll(std::move(data), "Password:", "");
  data = ReplaceAll(std::move(data), password_word, "");
  data = ReplaceAll(std::move(data), "> ps", "");
  data = ReplaceAll(std::move(data), "> regdump", "");
  data = ReplaceAll(std::move(data), ">", "");
  // The nine bytes of kTelnet are removed only as one whole sequence, not byte by byte.
  data = ReplaceAll(std::move(data), std::string_view(kTelnet, sizeof kTelnet), "");
  return data;
}

// Computes (challenge - offset) / divisor + addend in 64 bits, checking each step against the
// 32-bit range. E.g. challenge 1000 with {100, 7, 5}: 900 / 7 = 128, plus 5 gives 133. With the
// difference in range, the quotient can leave it only for INT32_MIN / -1.
std::variant<std::int32_t, RuntimeError> HandshakeAnswer(std::int32_t challenge,
                                                         const HandshakeConstants& constants) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int64_t diff = std::int64_t{challenge} - constants.offset;
  if (diff < kMin || diff > kMax) return OverflowError();
  // Tested after the difference, so an overflowing difference is reported before a zero divisor.
  if (constants.divisor == 0) return DivisionByZeroError();
  const std::int64_t quotient = diff / constants.divisor;  // truncates toward zero
  if (quotient < kMin || quotient > kMax) return OverflowError();
  const std::int64_t sum = quotient + constants.addend;
  if (sum < kMin || sum > kMax) return OverflowError();
  return static_cast<std::int32_t>(sum);
}

// Accepts only plain decimal numbers with an optional sign, fraction and exponent, trimmed of
// spaces and tabs; anything left after the number, as in "12 34", gives nullopt.
std::optional<double> ParseNumber(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars takes no sign of its own and neither hex nor inf/nan here.
  if (text.empty() ||
      !(std::isdigit(static_cast<unsigned char>(text.front())) != 0 || text.front() == '.')) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // A value out of the double range is an error from from_chars and also gives nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

// The shown message is the input with every "HELLO" removed: "HELLO 30" with {10, 2, 1} shows "
// 30" and answers "CONNECT 11", since (30 - 10) / 2 + 1 = 11.
PcMessageOutcome ProcessPCMessage(std::string message, std::string_view request,
                                  const HandshakeSetting& constants) {
  PcMessageOutcome out;
  if (message.find("HELLO") != std::string::npos) {
    message = ReplaceAll(std::move(message), "HELLO", "");
    const std::optional<double> number = ParseNumber(message);
    out.message = message;
    // A challenge that is not a number is error 13, reported before the constants are looked at.
    if (!number) {
      out.error = TypeMismatchError();
      return out;
    }
    // Zero, negative values and values above the 32-bit maximum get neither an answer nor an
    // error.
    if (*number > 0 && *number <= 2147483647.0) {
      // Rounds to nearest, halves to even, as a 32-bit conversion does.
      const auto challenge = static_cast<std::int32_t>(std::nearbyint(*number));
      // A settings error is reported only here, when a valid challenge needs the constants.
      if (const auto* error = std::get_if<RuntimeError>(&constants)) {
        out.error = *error;
        return out;
      }
      const auto answer = HandshakeAnswer(challenge, std::get<HandshakeConstants>(constants));
      if (const auto* error = std::get_if<RuntimeError>(&answer)) {
        out.error = *error;
        return out;
      }
      out.answer = "CONNECT " + std::to_string(std::get<std::int32_t>(answer));
    }
  }
  out.message = message;
  // Set after the challenge branch, so a message holding both "HELLO" and "CONNECTED" answers with
  // the request.
  if (message.find("CONNECTED") != std::string::npos) out.answer = std::string(request);
  if (message.find("SHELL FAILED") != std::string::npos) {
    out.result = PcResult::kShellFailed;
  } else if (message.find("SHELLED OK") != std::string::npos) {
    out.result = PcResult::kShelledOk;
  }
  // The reboot checks come after the shell checks, so a reboot result replaces a shell result in
  // the same message; within each pair the FAILED text is tested first.
  if (message.find("REBOOT FAILED") != std::string::npos) {
    out.result = PcResult::kRebootFailed;
  } else if (message.find("REBOOT OK") != std::string::npos) {
    out.result = PcResult::kRebootOk;
  }
  return out;
}

}  // namespace orv::diag
