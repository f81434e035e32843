/*
 * Simulated terminal agents that answer the way real ones do: a password prompt on KX terminals, a
 * HELLO/CONNECT handshake on PCs, and rsh requests. Each protocol is a state machine with no
 * sockets or clocks. The caller passes in the bytes it read and gets back a Reply that says what
 * to send, whether to close and whether the terminal reboots. KxPrompt buffers partial lines
 * across calls and PcAgent takes one message per call. RshParser collects the NUL-ended request
 * fields, and RshAnswer then answers from the Terminal's own values.
 */
#include "orv/sim/agents.h"

#include <cstdio>
#include <limits>

namespace orv::sim {
namespace {

// Strips every trailing CR and LF, so "ps\r\n", "ps\n" and "ps\r" all compare equal to "ps"; other
// trailing whitespace is kept.
std::string_view TrimLineEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Case folding covers only A to Z, so every other byte must match exactly; PC file and program
// names are matched this way.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The time taken does not depend on where the texts differ.
bool SameSecret(std::string_view a, std::string_view b) {
  // An empty expected secret never matches, so an unset password can never be satisfied by an
  // empty line.
  if (b.empty()) return false;
  // A length mismatch seeds diff with 1, and every byte of a is still compared (against b[0] once
  // past the end of b), so the loop length depends only on a.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i < b.size() ? i : 0]);
  }
  return diff == 0;
}

// Eight lower-case hex digits of the bit pattern, as a registry dword shows it: 10 gives
// "0000000a", and a negative value gives its two's-complement form.
std::string Hex8(std::int32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(v));
  return buf;
}

// Registry export text in CRLF lines built from the terminal's fields; the prompt tests look for
// its Version key and value.
std::string RegDump(const Terminal& t) {
  return "[HKEY_LOCAL_MACHINE\\Software\\Orv\\WBT]\r\n\"Terminal Name\"=\"" + t.name +
         "\"\r\n\"Model\"=dword:" + Hex8(t.model) + "\r\n\"OS\"=dword:" + Hex8(t.os) +
         "\r\n\"Serial Number\"=\"" + t.serial + "\"\r\n\"IP addr\"=\"" + t.ip() +
         "\"\r\n[HKEY_LOCAL_MACHINE\\Software\\Orv\\WBT\\Version]\r\n\"Version\"=\"" +
         t.sw_version + "\"\r\n";
}

// Fixed text, the same for every terminal.
std::string ProcessList() {
  return "PID  THREADS  NAME\r\n"
         "1    1        kernel\r\n"
         "12   4        filesys\r\n"
         "31   2        device\r\n"
         "57   3        shell\r\n"
         "88   2        orvagent\r\n"
         "104  1        diagsrv\r\n";
}

}  // namespace

// Works in 64 bits so neither the subtraction nor the addition can overflow, and refuses a zero
// divisor or any step outside int32. Division truncates toward zero: with offset 7919, divisor 3
// and addend 104729, challenge 1000 gives -6919 / 3 = -2306, then -2306 + 104729 = 102423.
std::optional<std::int32_t> HandshakeAnswer(std::int32_t challenge, const Handshake& k) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int64_t diff = std::int64_t{challenge} - k.offset;
  if (k.divisor == 0 || diff < kMin || diff > kMax) return std::nullopt;
  const std::int64_t sum = diff / k.divisor + k.addend;
  if (sum < kMin || sum > kMax) return std::nullopt;
  return static_cast<std::int32_t>(sum);
}

// The memory, flash and uptime figures are fixed. The report carries no ">" prompt.
std::string DiagnosticReport(const Terminal& t) {
  return "Diagnostic report of " + t.name + "\r\nModel: " + t.model_key + " (" +
         std::to_string(t.model) + ")\r\nMAC: " + t.key + "\r\nIP: " + t.ip() +
         "\r\nOS: " + std::to_string(t.os) + "\r\nSoftware: " + t.sw_version +
         "\r\nSerial: " + t.serial +
         "\r\nMemory: 65536 KB total, 23112 KB free\r\n"
         "Flash: 32768 KB total, 9120 KB free\r\nUptime: 3 days 04:12:55\r\n";
}

// The view points at static storage, so it stays valid after the call returns.
std::string_view TelnetNegotiation() {
  static constexpr char kBytes[] = {'\xFF', '\xFB', '\x03', '\xFF', '\xFD',
                                    '\x03', '\xFF', '\xFB', '\x01'};
  return {kBytes, sizeof kBytes};
}

std::string KxPrompt::Greeting() const { return std::string(TelnetNegotiation()) + "Password:"; }

// Appends to buffer_ and handles each complete line in order; a line without its newline waits for
// a later call. The first line is the password. After that, empty lines and unknown commands get a
// fresh prompt, and "regdump" or "ps" is answered and the session closes. Once the state is kDone,
// every call returns an empty reply.
Reply KxPrompt::Feed(std::string_view bytes) {
  Reply out;
  if (state_ == State::kDone) return out;
  buffer_.append(bytes);
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = buffer_.find('\n', start);
    if (nl == std::string::npos) break;
    const std::string_view line = TrimLineEnd(std::string_view(buffer_).substr(start, nl - start));
    start = nl + 1;
    if (state_ == State::kPassword) {
      // A wrong password closes without sending anything, and any lines after it in the same read
      // are dropped.
      if (!SameSecret(line, password_)) {
        state_ = State::kDone;
        out.close = true;
        return out;
      }
      out.send += "\r\n> ";
      state_ = State::kCommand;
    } else if (line == "regdump" || line == "ps") {
      out.send +=
          std::string(line) + "\r\n" + (line == "ps" ? ProcessList() : RegDump(*t_)) + "\r\n>";
      out.close = true;
      state_ = State::kDone;
      return out;
    } else if (line.empty()) {
      out.send += "\r\n> ";
    } else {
      out.send += "\r\nUnknown command\r\n> ";
    }
  }
  // Keeps only the unfinished tail. A tail longer than kMaxLine with no newline ends the session,
  // so buffer_ cannot grow without bound.
  buffer_.erase(0, start);
  if (buffer_.size() > kMaxLine) {
    state_ = State::kDone;
    out.close = true;
  }
  return out;
}

// Three known files are matched without case, with content drawn from the terminal. Any other
// name, paths included, gives an empty string, which Request turns into a not-found reply.
std::string PcFile(const Terminal& t, std::string_view name) {
  if (EqualsIgnoringCase(name, "orvsrv.log")) {
    return "2026-12-13 08:00:01 service started on " + t.name + "\r\n" +
           "2026-12-13 08:00:02 portal contacted, version " + t.sw_version + "\r\n" +
           "2026-12-13 08:15:40 configuration current\r\n";
  }
  if (EqualsIgnoringCase(name, "orvagent.ini")) {
    return "[Agent]\r\nPort=5999\r\nName=" + t.name + "\r\nMAC=" + t.key + "\r\n";
  }
  if (EqualsIgnoringCase(name, "setup.log")) {
    return "Setup " + t.sw_version + " completed\r\n";
  }
  return {};
}

// The programs that TCPSHELL reports as started.
bool PcProgram(std::string_view name) {
  for (const std::string_view p : {"notepad.exe", "orvupdate.exe", "setup.exe"}) {
    if (EqualsIgnoringCase(name, p)) return true;
  }
  return false;
}

// Takes each call as one whole message: HELLO is answered with the challenge, then CONNECT must
// carry HandshakeAnswer of that challenge, then exactly one request is served. A message out of
// order, a wrong answer or input over kMaxLine ends the session with close set and nothing sent.
Reply PcAgent::Feed(std::string_view bytes) {
  Reply out;
  out.close = true;
  if (state_ == State::kDone || bytes.size() > kMaxLine) {
    state_ = State::kDone;
    return out;
  }
  const std::string_view message = TrimLineEnd(bytes);
  switch (state_) {
    case State::kHello:
      // The break leads to the shared ending below, which marks the agent done and returns the
      // closing reply.
      if (message != "HELLO") break;
      state_ = State::kConnect;
      return {"HELLO " + std::to_string(challenge_), false, false};
    case State::kConnect: {
      const auto answer = HandshakeAnswer(challenge_, k_);
      if (!answer || message != "CONNECT " + std::to_string(*answer)) break;
      state_ = State::kRequest;
      return {"CONNECTED", false, false};
    }
    case State::kRequest:
      // Done is set before the request runs, so a connection serves one request even when the
      // reply keeps the socket open.
      state_ = State::kDone;
      return Request(message);
    case State::kDone:
      break;
  }
  state_ = State::kDone;
  return out;
}

// An unknown request ends with an empty send and close set. TCPREBOOT closes too and sets reboot
// for the caller.
Reply PcAgent::Request(std::string_view message) {
  Reply out;
  out.close = true;
  if (message.rfind("TCPREAD ", 0) == 0) {
    // The file name is everything after "TCPREAD ", spaces included.
    const std::string_view file = message.substr(8);
    out.send = PcFile(*t_, file);
    if (out.send.empty()) out.send = "TCPREAD FAILED: " + std::string(file) + " not found\r\n";
  } else if (message.rfind("TCPSHELL ", 0) == 0) {
    // The tool ends on the result and closes; the agent waits for that.
    out.send = PcProgram(message.substr(9)) ? "SHELLED OK" : "SHELL FAILED";
    out.close = false;
  } else if (message == "TCPREBOOT") {
    out.send = "REBOOT OK";
    out.reboot = true;
  }
  return out;
}

// Stores the reason and pins the status at kRefused; Feed returns that status for every later
// byte.
RshParser::Status RshParser::Refuse(std::string text) {
  error_ = std::move(text);
  status_ = Status::kRefused;
  return status_;
}

// Reads four NUL-ended fields in order: stderr port, local user, remote user, command. Bytes may
// be split across calls in any way, and field_ holds the unfinished field. Limits are 5 bytes for
// the port, 64 for each user and kMaxLine for the command. Each limit is checked before a byte is
// added, so "000000" is refused at its sixth byte. After the command's NUL the status is kDone and
// any bytes left over are ignored.
RshParser::Status RshParser::Feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (status_ != Status::kMore) return status_;
    if (c != '\0') {
      const std::size_t limit = index_ == 0 ? 5 : index_ == 3 ? kMaxLine : 64;
      if (field_.size() >= limit) return Refuse("request too long");
      field_ += c;
      continue;
    }
    switch (index_) {
      case 0: {
        unsigned port = 0;
        for (const char d : field_) {
          // The port has at most five digits, so it stays below 100000 and the unsigned sum cannot
          // overflow before the 65535 check.
          if (d < '0' || d > '9') return Refuse("bad port");
          port = port * 10 + static_cast<unsigned>(d - '0');
        }
        if (field_.empty() || port > 65535) return Refuse("bad port");
        request_.stderr_port = static_cast<std::uint16_t>(port);
        break;
      }
      case 1:
        request_.local_user = field_;
        break;
      case 2:
        request_.remote_user = field_;
        break;
      default:
        request_.command = field_;
        status_ = Status::kDone;
    }
    field_.clear();
    ++index_;
  }
  return status_;
}

// Successful replies start with a NUL byte and refusals with byte 1, and every reply closes.
// "version" and "hwconfig" are answered for anyone; log, reboot and regmgr need the password when
// one is set.
Reply RshAnswer(const Terminal& t, std::string_view command, std::string_view password) {
  // "password P" may lead any command; where a password is set it must lead
  // the ones that read the log, the registry or reboot.
  bool authorised = password.empty();
  constexpr std::string_view kPassword = "password ";
  // Strips "password X " from the front, so "password pw log" leaves "log". "password pw" alone
  // leaves an empty command, which ends in "Command not allowed". With no password set, any
  // password given is accepted.
  if (command.rfind(kPassword, 0) == 0) {
    const std::string_view rest = command.substr(kPassword.size());
    const std::size_t space = rest.find(' ');
    const std::string_view given = rest.substr(0, space);
    if (!password.empty()) authorised = SameSecret(given, password);
    command = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  Reply out;
  out.close = true;
  // ok writes into out and returns it, so a reboot flag set on out beforehand is kept.
  const auto ok = [&out](std::string text) {
    out.send = std::string(1, '\0') + std::move(text);
    return out;
  };
  if (command == "version") {
    return ok("Orv terminal agent 3.2.1\r\nSoftware version " + t.sw_version + "\r\nOS " +
              std::to_string(t.os) + "\r\n");
  }
  if (command == "hwconfig") {
    return ok("Model: " + t.model_key +
              "\r\nCPU: 400 MHz\r\nRAM: 128 MB\r\nFlash: 64 MB\r\nMAC: " + t.key + "\r\n");
  }
  const bool guarded = command == "log" || command == "reboot" || command.rfind("regmgr ", 0) == 0;
  if (guarded && !authorised) {
    out.send = "\1Permission denied.\n";
    return out;
  }
  if (command == "log") {
    return ok("08:00:01 boot\r\n08:00:09 network up " + t.ip() +
              "\r\n08:00:12 portal check-in\r\n");
  }
  // Only this exact query has an answer; any other regmgr command reports the key as missing.
  if (command == "regmgr -q [HKEY_LOCAL_MACHINE\\Software\\Orv\\WBT\\Version]") {
    return ok("[HKEY_LOCAL_MACHINE\\Software\\Orv\\WBT\\Version]\r\n\"Version\"=\"" + t.sw_version +
              "\"\r\n");
  }
  if (command.rfind("regmgr ", 0) == 0) return ok("regmgr: key not found\r\n");
  if (command == "reboot") {
    out.reboot = true;
    return ok("Rebooting\r\n");
  }
  out.send = "\1Command not allowed.\n";
  return out;
}

}  // namespace orv::sim
