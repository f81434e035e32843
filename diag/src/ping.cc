/*
 * Sends one ICMP echo request to an IPv4 address and waits for a matching reply or ICMP error
 * until a timeout, returning a line of text and a success flag. It first tries an unprivileged
 * datagram ICMP socket, where the ICMP message arrives without an IP header and errors arrive on
 * the socket's error queue. Otherwise it uses a raw socket, where each packet carries its IP
 * header and errors quote the original request. ICMP errors and send errors are mapped to status
 * codes, which IcmpStatusText turns into messages. Each call takes a new sequence number from a
 * process-wide counter.
 */
#include "orv/diag/ping.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace orv::diag {
namespace {

// ICMP message type numbers, compared against the first byte of an ICMP header.
constexpr int kEchoReply = 0;
constexpr int kDestUnreachable = 3;
constexpr int kSourceQuench = 4;
constexpr int kEchoRequest = 8;
constexpr int kTimeExceeded = 11;
constexpr int kParameterProblem = 12;
// Type, code, checksum, identifier and sequence; the identifier sits at offset 4 and the sequence
// at offset 6.
constexpr std::size_t kIcmpHeader = 8;

// Shared by all PingOnce calls, so successive or concurrent pings get different sequence numbers;
// it wraps at 65536.
std::atomic<std::uint16_t> g_sequence{0};

// Closes the descriptor when it leaves scope, so every early return in PingOnce releases the
// socket. Copying is deleted so the descriptor is closed only once.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// The unprivileged datagram kind where the system allows it, raw otherwise.
int OpenIcmpSocket(bool* datagram) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd >= 0) {
    *datagram = true;
    return fd;
  }
  *datagram = false;
  // Returns -1 if the raw socket also fails; callers test for a negative value.
  return ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
}

// Internet checksum: sums big-endian 16-bit words, pads an odd last byte with a zero low byte,
// folds carries into the low 16 bits and complements the result. For example, words 0x0800 and
// 0x0001 sum to 0x0801, giving 0xF7FE.
std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += (data[i] << 8) | data[i + 1];
  if (size % 2 != 0) sum += data[size - 1] << 8;
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

// Reads a big-endian 16-bit field.
std::uint16_t Read16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// The address is in network order, so its bytes in memory are already in dotted order on any host.
std::string DottedQuad(std::uint32_t network_order) {
  std::array<std::uint8_t, 4> b{};
  std::memcpy(b.data(), &network_order, 4);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

struct Match {
  // kNone means the packet is not for this ping and waiting continues; status holds a code for
  // IcmpStatusText.
  enum Kind { kNone, kReply, kError } kind = kNone;
  std::int32_t status = 0;
};

// Recognises the echo request this call sent. check_id is false on the datagram path, where only
// type and sequence are compared.
bool IsOurRequest(const std::uint8_t* icmp, std::size_t size, std::uint16_t id, std::uint16_t seq,
                  bool check_id) {
  return size >= kIcmpHeader && icmp[0] == kEchoRequest && Read16(icmp + 6) == seq &&
         (!check_id || Read16(icmp + 4) == id);
}

// A packet read from a raw socket: IP header, then ICMP.
Match ParseRaw(const std::uint8_t* buf, std::size_t size, std::uint32_t target, std::uint16_t id,
               std::uint16_t seq) {
  // 20 bytes is the smallest IPv4 header; ihl counts 4-byte words, so a first byte of 0x45 gives
  // 20.
  if (size < 20) return {};
  const std::size_t ihl = (buf[0] & 0x0F) * 4U;
  if (size < ihl + kIcmpHeader) return {};
  const std::uint8_t* icmp = buf + ihl;
  const std::size_t icmp_size = size - ihl;
  const int type = icmp[0];
  if (type == kEchoReply) {
    // A reply must carry this process's identifier and this call's sequence; replies to other
    // pings are ignored.
    if (Read16(icmp + 4) == id && Read16(icmp + 6) == seq) return {Match::kReply, kIcmpSuccess};
    return {};
  }
  // Only these error types quote the packet that caused them; any other type is skipped.
  if (type != kDestUnreachable && type != kSourceQuench && type != kTimeExceeded &&
      type != kParameterProblem) {
    return {};
  }
  // The error's body holds the IP header and the start of the request it answers.
  const std::uint8_t* inner = icmp + kIcmpHeader;
  const std::size_t inner_size = icmp_size - kIcmpHeader;
  if (inner_size < 20) return {};
  const std::size_t inner_ihl = (inner[0] & 0x0F) * 4U;
  std::uint32_t inner_dst = 0;
  std::memcpy(&inner_dst, inner + 16, 4);
  // The quoted packet must be ICMP sent to the same target, and long enough to hold an ICMP header
  // past its own IP header.
  if (inner[9] != IPPROTO_ICMP || inner_dst != target || inner_size < inner_ihl + kIcmpHeader) {
    return {};
  }
  if (!IsOurRequest(inner + inner_ihl, inner_size - inner_ihl, id, seq, true)) return {};
  // The code byte at offset 1 refines the type.
  return {Match::kError, StatusFromIcmpError(type, icmp[1])};
}

// An error queued on a datagram socket for one of our requests.
Match ReadErrorQueue(int fd, std::uint16_t seq) {
  // data receives the queued copy of the request; control receives the extended error.
  std::array<std::uint8_t, 576> data{};
  std::array<char, 512> control{};
  iovec iov{data.data(), data.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  // MSG_DONTWAIT keeps the read from blocking if the queue turns out empty.
  const ssize_t n = ::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
  if (n < 0) return {};
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    // Only IP_RECVERR messages carry a sock_extended_err.
    if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
    sock_extended_err err{};
    std::memcpy(&err, CMSG_DATA(c), sizeof err);
    if (!IsOurRequest(data.data(), static_cast<std::size_t>(n), 0, seq, false)) return {};
    // Errors from ICMP messages keep their type and code; locally raised errors carry only an
    // errno.
    if (err.ee_origin == SO_EE_ORIGIN_ICMP) {
      return {Match::kError, StatusFromIcmpError(err.ee_type, err.ee_code)};
    }
    return {Match::kError, StatusFromSendErrno(static_cast<int>(err.ee_errno))};
  }
  return {};
}

}  // namespace

// Codes not listed give the generic line with the number; for example, 42 gives "Unknown message
// returned.  Status Code: 42".
std::string IcmpStatusText(std::int32_t status) {
  switch (status) {
    case 0:
      return "ip success";
    case 500:
      return "ping timeout";
    case 11001:
      return "ip buf too_small";
    case 11002:
      return "ip dest net unreachable";
    case 11003:
      return "ip dest host unreachable";
    case 11004:
      return "ip dest prot unreachable";
    case 11005:
      return "ip dest port unreachable";
    case 11006:
      return "ip no resources";
    case 11007:
      return "ip bad option";
    case 11008:
      return "ip hw_error";
    case 11009:
      return "ip packet too_big";
    case 11010:
      return "Request timed out.";
    case 11011:
      return "ip bad req";
    case 11012:
      return "ip bad route";
    case 11013:
      return "ip ttl expired transit";
    case 11014:
      return "ip ttl expired reassem";
    case 11015:
      return "ip param_problem";
    case 11016:
      return "ip source quench";
    case 11017:
      return "ip option too_big";
    case 11018:
      return "ip bad destination";
    case 11019:
      return "ip addr deleted";
    case 11020:
      return "ip spec mtu change";
    case 11021:
      return "ip mtu_change";
    case 11022:
      return "ip unload";
    case 11023:
      return "ip addr added";
    case 11050:
      return "ip general failure";
    case 11255:
      return "ip pending";
    case -1:
      return "inet_addr: bad IP format";
    default:
      return "Unknown message returned.  Status Code: " + std::to_string(status);
  }
}

// Destination-unreachable codes not listed fall back to host unreachable. Time exceeded with code
// 1 means reassembly, and any other code means transit. Unknown types become a general failure.
std::int32_t StatusFromIcmpError(int type, int code) {
  switch (type) {
    case kDestUnreachable:
      switch (code) {
        case 0:   // net unreachable
        case 6:   // net unknown
        case 9:   // net administratively prohibited
        case 11:  // net unreachable for type of service
          return kIcmpDestNetUnreachable;
        case 2:
          return kIcmpDestProtUnreachable;
        case 3:
          return kIcmpDestPortUnreachable;
        case 4:
          return kIcmpPacketTooBig;
        case 5:
          return kIcmpBadRoute;
        default:
          return kIcmpDestHostUnreachable;
      }
    case kTimeExceeded:
      return code == 1 ? kIcmpTtlExpiredReassembly : kIcmpTtlExpiredTransit;
    case kParameterProblem:
      return kIcmpParamProblem;
    case kSourceQuench:
      return kIcmpSourceQuench;
    default:
      return kIcmpGeneralFailure;
  }
}

// Translates an errno from sendto or from a queued local error; any other value becomes a general
// failure.
std::int32_t StatusFromSendErrno(int errno_value) {
  switch (errno_value) {
    case ENETUNREACH:
    case ENETDOWN:
      return kIcmpDestNetUnreachable;
    case EHOSTUNREACH:
    case EHOSTDOWN:
      return kIcmpDestHostUnreachable;
    case EMSGSIZE:
      return kIcmpPacketTooBig;
    case ENOBUFS:
    case ENOMEM:
      return kIcmpNoResources;
    default:
      return kIcmpGeneralFailure;
  }
}

std::optional<std::uint32_t> InetAddr(std::string_view text) {
  // An embedded NUL would make c_str end the text early, so that only its prefix would be parsed.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string copy(text);
  const in_addr_t addr = ::inet_addr(copy.c_str());
  if (addr == INADDR_NONE) return std::nullopt;
  return addr;
}

// A raw field that already holds an error is returned unchanged, ttl first. Zero selects the
// default, so ttl 0 becomes kDefaultPingTtl, while ttl 256 is an overflow.
std::variant<PingSettings, RuntimeError> ResolvePingSettings(const RawPingSettings& raw) {
  if (const auto* e = std::get_if<RuntimeError>(&raw.ttl)) return *e;
  if (const auto* e = std::get_if<RuntimeError>(&raw.retry_count)) return *e;
  const int ttl = std::get<int>(raw.ttl);
  const int retry = std::get<int>(raw.retry_count);
  if (ttl < 0 || ttl > 255) return OverflowError();
  // The retry count is a 16-bit signed number.
  if (retry < -32768 || retry > 32767) return OverflowError();
  PingSettings out;
  out.ttl = ttl == 0 ? kDefaultPingTtl : ttl;
  out.retry_count = retry == 0 ? kDefaultPingRetryCount : retry;
  return out;
}

// Probes by opening an ICMP socket of either kind and closing it at once.
bool IcmpAvailable() {
  bool datagram = false;
  const Fd fd(OpenIcmpSocket(&datagram));
  return fd.get() >= 0;
}

// The flag is true only for a matching echo reply. Invalid address text, socket failure, a failed
// TTL setting and send errors all return at once without waiting.
PingResult PingOnce(std::string_view address, int ttl, std::chrono::milliseconds timeout) {
  const std::optional<std::uint32_t> target = InetAddr(address);
  if (!target) return {std::string(address) + " is not a valid IP Address.", false};
  bool datagram = false;
  const Fd fd(OpenIcmpSocket(&datagram));
  if (fd.get() < 0) return {"File handle error.", false};
  if (::setsockopt(fd.get(), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
    return {IcmpStatusText(kIcmpGeneralFailure), false};
  }
  if (datagram) {
    // Asks the kernel to queue ICMP errors on this socket, which poll then reports as POLLERR.
    const int on = 1;
    ::setsockopt(fd.get(), SOL_IP, IP_RECVERR, &on, sizeof on);
  }

  // The identifier is the low 16 bits of the process id; the datagram path does not compare it.
  const auto id = static_cast<std::uint16_t>(::getpid() & 0xFFFF);
  // fetch_add returns the old value, so the first ping uses sequence 1.
  const auto seq = static_cast<std::uint16_t>(g_sequence.fetch_add(1) + 1);
  std::array<std::uint8_t, kIcmpHeader + kPingPayloadBytes> packet{};
  packet[0] = kEchoRequest;
  packet[4] = static_cast<std::uint8_t>(id >> 8);
  packet[5] = static_cast<std::uint8_t>(id & 0xFF);
  packet[6] = static_cast<std::uint8_t>(seq >> 8);
  packet[7] = static_cast<std::uint8_t>(seq & 0xFF);
  // The payload is filled before the checksum, which covers both header and payload while the
  // checksum field is still zero.
  std::memset(packet.data() + kIcmpHeader, 'A', kPingPayloadBytes);
  const std::uint16_t sum = Checksum(packet.data(), packet.size());
  packet[2] = static_cast<std::uint8_t>(sum >> 8);
  packet[3] = static_cast<std::uint8_t>(sum & 0xFF);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = *target;
  // Taken just before sending, for both the deadline and the round trip.
  const auto sent_at = std::chrono::steady_clock::now();
  if (::sendto(fd.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to) < 0) {
    return {IcmpStatusText(StatusFromSendErrno(errno)), false};
  }

  const auto deadline = sent_at + timeout;
  std::array<std::uint8_t, 1500> buf{};
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Rounds up, so 0.4 ms left polls for 1 ms instead of 0, which would end the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd pfd{fd.get(), POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    // A signal restarts the wait with the time left; other poll failures and a timeout end it.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    Match match;
    sockaddr_in from{};
    // On a datagram socket, POLLERR means a queued error, which must be read with MSG_ERRQUEUE
    // instead of recvfrom.
    if (datagram && (pfd.revents & POLLERR) != 0) {
      match = ReadErrorQueue(fd.get(), seq);
    } else {
      socklen_t from_len = sizeof from;
      const ssize_t n = ::recvfrom(fd.get(), buf.data(), buf.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &from_len);
      // Failed or empty reads keep waiting until the deadline.
      if (n <= 0) continue;
      const auto size = static_cast<std::size_t>(n);
      if (datagram) {
        // Datagram sockets deliver the ICMP message without an IP header, so the type is at byte
        // 0.
        if (size >= kIcmpHeader && buf[0] == kEchoReply && Read16(buf.data() + 6) == seq) {
          match = {Match::kReply, kIcmpSuccess};
        }
      } else {
        match = ParseRaw(buf.data(), size, *target, id, seq);
      }
    }
    if (match.kind == Match::kReply) {
      const auto rtt = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - sent_at);
      // from is filled only on the recvfrom path, which is the only path that yields replies. The
      // TTL shown is the one sent, not the reply's.
      return {"Reply from " + DottedQuad(from.sin_addr.s_addr) +
                  ": Time: " + std::to_string(rtt.count()) + " ms" + " TTL=" + std::to_string(ttl),
              true};
    }
    // An error ends the wait at once; kNone keeps waiting.
    if (match.kind == Match::kError) return {IcmpStatusText(match.status), false};
  }
  // Reached when the deadline passes or poll fails.
  return {IcmpStatusText(kIcmpRequestTimedOut), false};
}

}  // namespace orv::diag
