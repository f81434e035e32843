#pragma once

// ICMP echo for the ping sequence: one request per call, the line to show.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orv/diag/runtime_error.h"

namespace orv::diag {

// Status codes of the echo service.
inline constexpr std::int32_t kIcmpSuccess = 0;
inline constexpr std::int32_t kIcmpDestNetUnreachable = 11002;
inline constexpr std::int32_t kIcmpDestHostUnreachable = 11003;
inline constexpr std::int32_t kIcmpDestProtUnreachable = 11004;
inline constexpr std::int32_t kIcmpDestPortUnreachable = 11005;
inline constexpr std::int32_t kIcmpNoResources = 11006;
inline constexpr std::int32_t kIcmpPacketTooBig = 11009;
inline constexpr std::int32_t kIcmpRequestTimedOut = 11010;
inline constexpr std::int32_t kIcmpBadRoute = 11012;
inline constexpr std::int32_t kIcmpTtlExpiredTransit = 11013;
inline constexpr std::int32_t kIcmpTtlExpiredReassembly = 11014;
inline constexpr std::int32_t kIcmpParamProblem = 11015;
inline constexpr std::int32_t kIcmpSourceQuench = 11016;
inline constexpr std::int32_t kIcmpGeneralFailure = 11050;

std::string IcmpStatusText(std::int32_t status);

// The status for an ICMP error message (type, code) that answered our
// request, and for an errno of sending it.
std::int32_t StatusFromIcmpError(int type, int code);
std::int32_t StatusFromSendErrno(int errno_value);

// inet_addr: dotted IPv4 text (with its classic short and hex forms) to an
// address in network byte order. None for text it does not take and for
// 255.255.255.255, whose value is the invalid-address value.
std::optional<std::uint32_t> InetAddr(std::string_view text);

inline constexpr int kDefaultPingTtl = 128;
inline constexpr int kDefaultPingRetryCount = 5;
inline constexpr int kPingPayloadBytes = 32;
inline constexpr std::chrono::milliseconds kPingTimeout{2000};

// The settings as stored, already converted by the local settings.
struct RawPingSettings {
  std::variant<int, RuntimeError> ttl;          // 0..255
  std::variant<int, RuntimeError> retry_count;  // any 32-bit number
};

struct PingSettings {
  int ttl = kDefaultPingTtl;
  int retry_count = kDefaultPingRetryCount;  // requests sent: retry_count + 1
};

// 0 means the default; a retry count outside the 16-bit range is an overflow.
std::variant<PingSettings, RuntimeError> ResolvePingSettings(const RawPingSettings& raw);

struct PingResult {
  std::string line;
  bool replied = false;
};

// One echo request to the address with the TTL. The line is the reply line,
// the status text, the not-valid-address line or "File handle error.".
PingResult PingOnce(std::string_view address, int ttl,
                    std::chrono::milliseconds timeout = kPingTimeout);

// Whether this process can open an ICMP socket of either kind.
bool IcmpAvailable();

}  // namespace orv::diag
