/*
 * Checks the ping helpers from the outside in: status numbers to text, Linux ICMP errors and send
 * errnos to those numbers, dotted-address parsing, settings with defaults and range checks, and
 * single echo requests. The pure functions run anywhere, while tests that send ICMP skip
 * themselves when IcmpAvailable reports no usable socket. The silent-host fixture joins two
 * network namespaces with a veth pair and moves the calling thread into one for each request, so
 * its traffic never leaves the machine.
 */
#include "orv/diag/ping.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ping_text_check.h"

namespace orv::diag {
namespace {

TEST(IcmpStatusTextTest, Table) {
  EXPECT_EQ(IcmpStatusText(0), "ip success");
  EXPECT_EQ(IcmpStatusText(11003), "ip dest host unreachable");
  EXPECT_EQ(IcmpStatusText(11010), "Request timed out.");
  EXPECT_EQ(IcmpStatusText(11255), "ip pending");
  EXPECT_EQ(IcmpStatusText(-1), "inet_addr: bad IP format");
  // A number the table lacks falls back to a line carrying the number itself, as 42 shows.
  EXPECT_EQ(IcmpStatusText(42), "Unknown message returned.  Status Code: 42");
}

TEST(IcmpStatusTextTest, LinuxReportsMapToTheTable) {
  // Each ICMP type and code pair, or send errno, lands on a status number the table above renders;
  // for example type 3 code 1 becomes 11003, shown as "ip dest host unreachable".
  EXPECT_EQ(StatusFromIcmpError(3, 0), 11002);
  EXPECT_EQ(StatusFromIcmpError(3, 1), 11003);
  EXPECT_EQ(StatusFromIcmpError(3, 3), 11005);
  EXPECT_EQ(StatusFromIcmpError(3, 4), 11009);
  EXPECT_EQ(StatusFromIcmpError(11, 0), 11013);
  EXPECT_EQ(StatusFromIcmpError(11, 1), 11014);
  EXPECT_EQ(StatusFromSendErrno(ENETUNREACH), 11002);
  EXPECT_EQ(StatusFromSendErrno(EHOSTUNREACH), 11003);
  EXPECT_EQ(StatusFromSendErrno(EPERM), 11050);
}

TEST(InetAddrTest, DottedAddressesOnly) {
  EXPECT_TRUE(InetAddr("127.0.0.1").has_value());
  EXPECT_TRUE(InetAddr("10.1").has_value());  // the classic short form
  EXPECT_FALSE(InetAddr("255.255.255.255").has_value());
  EXPECT_FALSE(InetAddr("localhost").has_value());
  EXPECT_FALSE(InetAddr("").has_value());
  // The length 9 keeps the embedded NUL and the trailing "x" in the value; the test expects a
  // rejection, not a parse that stops at the NUL.
  EXPECT_FALSE(InetAddr(std::string("1.2.3.4\0x", 9)).has_value());
}

TEST(ResolvePingSettingsTest, DefaultsAndRange) {
  struct Case {
    std::variant<int, RuntimeError> ttl, retry;
    int want_ttl, want_retry, want_error;
  };
  // A zero TTL or retry count takes the default (128 and 5), and other values pass through, -1 for
  // retry included. A retry of 32768 or -32769 is refused with 6, the same number an incoming
  // OverflowError gives, while a TypeMismatchError in either field gives 13.
  const Case cases[] = {
      {0, 0, 128, 5, 0},
      {64, 1, 64, 1, 0},
      {255, -1, 255, -1, 0},
      {1, 32767, 1, 32767, 0},
      {1, 32768, 0, 0, 6},
      {1, -32769, 0, 0, 6},
      {TypeMismatchError(), 0, 0, 0, 13},
      {0, TypeMismatchError(), 0, 0, 13},
      {OverflowError(), 0, 0, 0, 6},
  };
  for (const Case& c : cases) {
    const auto r = ResolvePingSettings({c.ttl, c.retry});
    if (c.want_error != 0) {
      ASSERT_TRUE(std::holds_alternative<RuntimeError>(r));
      EXPECT_EQ(std::get<RuntimeError>(r).number, c.want_error);
    } else {
      ASSERT_TRUE(std::holds_alternative<PingSettings>(r));
      EXPECT_EQ(std::get<PingSettings>(r).ttl, c.want_ttl);
      EXPECT_EQ(std::get<PingSettings>(r).retry_count, c.want_retry);
    }
  }
}

TEST(PingOnceTest, InvalidAddressesAreNotSent) {
  // This test never skips without ICMP, so both refusals must come without any socket being sent
  // on.
  EXPECT_EQ(PingOnce("some.host", 128).line, "some.host is not a valid IP Address.");
  EXPECT_EQ(PingOnce("255.255.255.255", 128).line, "255.255.255.255 is not a valid IP Address.");
}

#define SKIP_WITHOUT_ICMP()                                            \
  if (!IcmpAvailable())                                                \
  GTEST_SKIP() << "no ICMP socket: unprivileged ping sockets are off " \
                  "(net.ipv4.ping_group_range) and raw sockets need root or CAP_NET_RAW"

TEST(PingOnceTest, LoopbackReplyCarriesTheTtlSent) {
  SKIP_WITHOUT_ICMP();
  // An uncommon TTL of 37 lets IsReplyLine confirm that the reply reports the value actually sent.
  const PingResult r = PingOnce("127.0.0.1", 37);
  EXPECT_TRUE(r.replied);
  EXPECT_TRUE(testing::IsReplyLine(r.line, "127.0.0.1", 37)) << r.line;
}

// A host that never answers echo, in network namespaces of our own: nothing
// leaves this machine.
class SilentHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IcmpAvailable()) GTEST_SKIP() << "no ICMP socket (needs root or ping sockets)";
    const std::string pid = std::to_string(::getpid());
    // The process id in every name keeps concurrent runs from colliding over namespaces and links.
    client_ = "orvdiag-c" + pid;
    host_ = "orvdiag-h" + pid;
    const std::string setup =
        "ip netns add " + client_ + " && ip netns add " + host_ + " && ip link add vc" + pid +
        " netns " + client_ + " type veth peer name vh" + pid + " netns " + host_ + " && ip -n " +
        client_ + " addr add 198.18.0.1/30 dev vc" + pid + " && ip -n " + host_ +
        " addr add 198.18.0.2/30 dev vh" + pid + " && ip -n " + client_ + " link set vc" + pid +
        " up && ip -n " + host_ + " link set vh" + pid + " up";
    // Set before the commands run, so TearDown also deletes namespaces left by a chain that failed
    // halfway; gtest runs TearDown even after a skip in SetUp.
    created_ = true;
    if (std::system((setup + " 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "cannot create network namespaces (needs root and iproute2)";
    }
  }
  void TearDown() override {
    if (!created_) return;
    std::system(("ip netns del " + client_ + " 2>/dev/null").c_str());
    std::system(("ip netns del " + host_ + " 2>/dev/null").c_str());
  }

  // One request from inside the client namespace.
  PingResult PingFromClient(const std::string& address) {
    // The current namespace is opened first so there is a handle to return with; setns moves only
    // the calling thread, and PingOnce makes its socket while the thread is inside.
    const int self = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int ns = ::open(("/run/netns/" + client_).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(self, 0);
    EXPECT_GE(ns, 0);
    EXPECT_EQ(::setns(ns, CLONE_NEWNET), 0);
    PingResult r = PingOnce(address, 64);
    // Without switching back, every later test on this thread would run in a namespace TearDown
    // deletes.
    EXPECT_EQ(::setns(self, CLONE_NEWNET), 0);
    ::close(ns);
    ::close(self);
    return r;
  }

  std::string client_, host_;
  bool created_ = false;
};

TEST_F(SilentHostTest, NoEchoReplyTimesOut) {
  // The host answers first, so the path itself works.
  EXPECT_TRUE(PingFromClient("198.18.0.2").replied);
  // Setting icmp_echo_ignore_all inside the host namespace silences only that host while the path
  // stays up, so the next request can only time out.
  ASSERT_EQ(std::system(("ip netns exec " + host_ +
                         " sh -c 'echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all'")
                            .c_str()),
            0);
  const PingResult r = PingFromClient("198.18.0.2");
  EXPECT_FALSE(r.replied);
  EXPECT_EQ(r.line, "Request timed out.");
}

}  // namespace
}  // namespace orv::diag
