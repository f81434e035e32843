// dockportal's HTTP layer against hostile clients: a real portal process on
// loopback, talked to over raw sockets (and raw TLS), so every byte on the
// wire is the test's choice.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "orv/testsupport/dbus_daemon.h"
#include "orv/testsupport/temp_store.h"
#include "orv/testsupport/tls_cert.h"
#include "portal_fixture.h"

namespace orv::portal {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::kAdminPassword;
using testing::kAdminUser;

constexpr std::size_t kMiB = 1024 * 1024;
const std::string kSoapPath = "/Portal/DOCKremote.wsdl";

std::string BasicAuth(const std::string& user, const std::string& password) {
  const std::string plain = user + ":" + password;
  std::string out(sodium_base64_ENCODED_LEN(plain.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(plain.data()),
                    plain.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return "Authorization: Basic " + out + "\r\n";
}

// Peak resident size of a process in KiB.
long PeakRssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

int StatusOf(std::string_view answer) {
  if (answer.size() < 12 || answer.substr(0, 9) != "HTTP/1.1 ") return 0;
  return std::atoi(std::string(answer.substr(9, 3)).c_str());
}

// A TCP connection to the portal from a chosen loopback address.
class Raw {
 public:
  explicit Raw(int port, const std::string& from = "127.0.0.1", int receive_buffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                 connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Raw() {
    if (fd_ >= 0) close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  // Closes with a reset, as a client that gives up does.
  void Abort() {
    const linger now{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(fd_);
    fd_ = -1;
  }
  [[nodiscard]] int fd() const { return fd_; }

  // False once the peer is gone.
  bool Send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits up to `timeout` for data or the end; false on timeout.
  bool Readable(milliseconds timeout) const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(timeout.count())) > 0;
  }

  // One answer (head and Content-Length body); what came before the
  // timeout or the end otherwise.
  std::string ReadAnswer(milliseconds timeout = seconds(10)) {
    const auto end = Clock::now() + timeout;
    for (;;) {
      if (const auto size = CompleteAnswer(); size > 0) {
        std::string answer = pending_.substr(0, size);
        pending_.erase(0, size);
        return answer;
      }
      const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
      if (eof_ || left.count() <= 0 || !Readable(left)) break;
      char buf[65536];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        eof_ = true;
      } else {
        pending_.append(buf, static_cast<std::size_t>(n));
      }
    }
    std::string rest;
    rest.swap(pending_);
    return rest;
  }

  // True when the portal closes the connection within `timeout` (anything
  // it still sends is dropped).
  bool ClosedWithin(milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (!eof_) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
      if (left.count() <= 0 || !Readable(left)) return false;
      char buf[65536];
      if (recv(fd_, buf, sizeof buf, 0) <= 0) eof_ = true;
    }
    return true;
  }

 private:
  // Length of the first complete answer in pending_, else 0.
  std::size_t CompleteAnswer() const {
    const auto head_end = pending_.find("\r\n\r\n");
    if (head_end == std::string::npos) return 0;
    std::string head = pending_.substr(0, head_end);
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t length = 0;
    if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
      length = std::stoul(head.substr(at + 17));
    }
    const std::size_t total = head_end + 4 + length;
    return pending_.size() >= total ? total : 0;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string pending_;
};

class HttpLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = dir_.path() / "kestrel";
    fs::create_directories(install_ / "Groups" / "KX-41" / "Sales");
    std::ofstream(install_ / "Groups" / "KX-41" / "Sales" / "Config.dat") << "cfg-bytes";
    ASSERT_TRUE(testing::SetInstallationDirectory(install_));
  }
  void Start(const std::string& config, const std::vector<std::string>& extra = {}) {
    ASSERT_TRUE(portal_.Start(extra, config)) << portal_.Log();
  }
  int port() const { return portal_.port(); }

  testsupport::TempStore store_;
  testsupport::DBusDaemon bus_;  // no service on it: service calls fail at once
  testsupport::TempDir dir_;
  fs::path install_;
  testing::Portal portal_{dir_.path() / "portal"};
};

std::string Gzipped(std::size_t zeros) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string in(kMiB, '\0');
  std::string out;
  std::vector<unsigned char> buf(kMiB);
  for (std::size_t done = 0; done < zeros; done += in.size()) {
    const bool last = done + in.size() >= zeros;
    zs.next_in = reinterpret_cast<unsigned char*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    do {
      zs.next_out = buf.data();
      zs.avail_out = static_cast<uInt>(buf.size());
      deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(reinterpret_cast<char*>(buf.data()), buf.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  return out;
}

// Requests without a login that once made the portal buffer (or inflate)
// hundreds of megabytes are refused from their head, and the portal's
// peak memory stays where it was.
TEST_F(HttpLimitsTest, HostileBodiesAndHeadsWithoutALoginAreRefusedInBoundedMemory) {
  Start("");
  const pid_t pid = portal_.child().pid();
  {
    Raw warm(port());
    warm.Send("GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(StatusOf(warm.ReadAnswer()), 404);
  }
  const long before = PeakRssKiB(pid);
  ASSERT_GT(before, 0);

  const std::string gz = Gzipped(256 * kMiB);
  struct Case {
    const char* what;
    std::string head;
    std::function<void(Raw&)> rest;  // sent while the answer is awaited
    int status;
    milliseconds wait;
  };
  const Case cases[] = {
      {"200 MiB chunked",
       "POST " + kSoapPath + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       [](Raw& c) {
         const std::string chunk = "100000\r\n" + std::string(kMiB, 'a') + "\r\n";
         for (int i = 0; i < 200; ++i) {
           if (!c.Send(chunk)) return;
         }
         c.Send("0\r\n\r\n");
       },
       411, seconds(60)},
      {"gzip bomb of 256 MiB",
       "POST /terminal/checkin HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\n"
       "Content-Length: " +
           std::to_string(gz.size()) + "\r\n\r\n",
       [&gz](Raw& c) { c.Send(gz); }, 415, seconds(60)},
      {"20 000 header fields of 8 KB", "GET " + kSoapPath + " HTTP/1.1\r\nHost: x\r\n",
       [](Raw& c) {
         const std::string value(8000, 'h');
         for (int i = 0; i < 20000; ++i) {
           if (!c.Send("X-Pad-" + std::to_string(i) + ": " + value + "\r\n")) return;
         }
         c.Send("\r\n");
       },
       431, seconds(60)},
      // The login is checked before the body: no body byte is ever sent.
      {"SOAP call without a login",
       "POST " + kSoapPath + " HTTP/1.1\r\nHost: x\r\nContent-Length: 500000\r\n\r\n", nullptr, 401,
       seconds(5)},
      {"check-in without a login",
       "POST /terminal/checkin HTTP/1.1\r\nHost: x\r\nContent-Length: 900000000\r\n\r\n", nullptr,
       401, seconds(5)},
  };
  for (const auto& c : cases) {
    Raw conn(port());
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.Send(c.head));
    std::thread sender([&] {
      if (c.rest) c.rest(conn);
    });
    const auto answer = conn.ReadAnswer(c.wait);
    if (!c.rest) {
      EXPECT_TRUE(conn.ClosedWithin(seconds(5))) << c.what;
    }
    shutdown(conn.fd(), SHUT_RDWR);  // ends the sender
    sender.join();
    EXPECT_EQ(StatusOf(answer), c.status) << c.what << ": " << answer.substr(0, 200);
    const long after = PeakRssKiB(pid);
    EXPECT_LT(after - before, 64 * 1024)
        << c.what << ": peak " << before << " -> " << after << " KiB";
  }
  // Still serving.
  Raw fresh(port());
  fresh.Send("GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(StatusOf(fresh.ReadAnswer()), 404);
}

// With a valid login a body over max_body_bytes is refused from its
// Content-Length: the answer comes before a single body byte is sent.
TEST_F(HttpLimitsTest, BodyOverTheLimitIsRefusedUnread) {
  Start("max_body_bytes = 65536\nshared_terminal_logins = yes\n");
  struct Case {
    const char* what;
    std::string head;
  };
  const std::string auth = BasicAuth(kAdminUser, kAdminPassword);
  const std::string terminal_auth = BasicAuth(testing::kTerminalUser, testing::kTerminalPassword);
  const Case cases[] = {
      {"SOAP call", "POST " + kSoapPath + " HTTP/1.1\r\nHost: x\r\n" + auth +
                        "Content-Length: 209715200\r\n\r\n"},
      {"SOAP call expecting 100-continue", "POST " + kSoapPath + " HTTP/1.1\r\nHost: x\r\n" + auth +
                                               "Expect: 100-continue\r\n"
                                               "Content-Length: 65537\r\n\r\n"},
      {"check-in", "POST /terminal/checkin HTTP/1.1\r\nHost: x\r\n" + terminal_auth +
                       "Content-Length: 209715200\r\n\r\n"},
  };
  for (const auto& c : cases) {
    Raw conn(port());
    ASSERT_TRUE(conn.Send(c.head));
    const auto answer = conn.ReadAnswer(seconds(5));
    EXPECT_EQ(StatusOf(answer), 413) << c.what << ": " << answer;
    EXPECT_NE(answer.find("larger than the limit of 65536 bytes"), std::string::npos) << c.what;
    EXPECT_TRUE(conn.ClosedWithin(seconds(5))) << c.what;
  }
  // At the limit the body is taken (and read as a SOAP call).
  Raw conn(port());
  const std::string body(65536, ' ');
  ASSERT_TRUE(conn.Send("POST " + kSoapPath + " HTTP/1.1\r\nHost: x\r\n" + auth +
                        "Content-Length: 65536\r\n\r\n" + body));
  EXPECT_EQ(StatusOf(conn.ReadAnswer()), 500);  // a fault: no envelope
}

// Twenty clients that trickle their requests a byte at a time hold no
// worker: a normal client is served while they are still connected, they
// are cut off at read_timeout_seconds, and an address with
// max_connections_per_client open gets no more.
TEST_F(HttpLimitsTest, SlowClientsAreCutOffWhileOthersAreServed) {
  Start(
      "read_timeout_seconds = 3\nthreads = 2\nmax_connections_per_client = 4\n"
      "terminal_auth = none\n");
  constexpr int kSlow = 20;
  std::vector<std::unique_ptr<Raw>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<Raw>(port(), "127.0.0." + std::to_string(2 + i / 4)));
    ASSERT_TRUE(slow.back()->connected());
  }
  const auto start = Clock::now();
  std::vector<Clock::time_point> closed_at(kSlow);
  std::vector<std::string> answers(kSlow);
  std::atomic<int> open{kSlow};
  std::thread trickler([&] {
    const std::string head = "POST /terminal/checkin HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    for (std::size_t sent = 0; open > 0 && Clock::now() - start < seconds(15); ++sent) {
      for (int i = 0; i < kSlow; ++i) {
        if (closed_at[i] != Clock::time_point{}) continue;
        Raw& c = *slow[i];
        const char byte = sent < head.size() ? head[sent] : 'z';
        send(c.fd(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        char buf[4096];
        const ssize_t n = recv(c.fd(), buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) answers[i].append(buf, static_cast<std::size_t>(n));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          closed_at[i] = Clock::now();
          --open;
        }
      }
      // The pace of a slow client, not a wait for the portal.
      std::this_thread::sleep_for(milliseconds(100));
    }
  });

  // A normal client, three times over, while every slow one is connected.
  for (int round = 0; round < 3; ++round) {
    Raw normal(port());
    normal.Send("GET /Groups/KX-41/Sales/Config.dat HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto answer = normal.ReadAnswer(seconds(8));
    EXPECT_EQ(StatusOf(answer), 200) << answer;
    EXPECT_TRUE(answer.ends_with("cfg-bytes")) << answer;
  }
  EXPECT_EQ(open.load(), kSlow) << "a slow client was cut off before the normal one was served";
  // One more from an address at its cap: refused at once.
  Raw excess(port(), "127.0.0.2");
  const auto refused = excess.ReadAnswer(seconds(5));
  EXPECT_EQ(StatusOf(refused), 503) << refused;
  EXPECT_NE(refused.find("Retry-After:"), std::string::npos);
  EXPECT_TRUE(excess.ClosedWithin(seconds(5)));

  trickler.join();
  for (int i = 0; i < kSlow; ++i) {
    ASSERT_NE(closed_at[i], Clock::time_point{}) << "slow client " << i << " still connected";
    const auto after = closed_at[i] - start;
    EXPECT_GE(after, milliseconds(2500)) << "slow client " << i;
    EXPECT_LT(after, seconds(10)) << "slow client " << i;
    if (!answers[i].empty()) {
      EXPECT_EQ(StatusOf(answers[i]), 408) << answers[i];
    }
  }
}

// With every worker busy and the queue full, a complete request is
// answered 503 at once; the queued one is served when the worker is free.
TEST_F(HttpLimitsTest, FullQueueAnswers503) {
  fs::create_directories(install_ / "Groups" / "KX-41" / "Big");
  {
    std::ofstream big(install_ / "Groups" / "KX-41" / "Big" / "Config.dat", std::ios::binary);
    const std::string mib(kMiB, 'b');
    for (int i = 0; i < 48; ++i) big << mib;
  }
  Start("threads = 1\nmax_queued_requests = 1\nterminal_auth = none\n");
  // The one worker writes 48 MiB to a client that does not read.
  Raw stuck(port(), "127.0.0.1", 4096);
  ASSERT_TRUE(stuck.Send("GET /Groups/KX-41/Big/Config.dat HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(stuck.Readable(seconds(10)));
  const std::string small = "GET /Groups/KX-41/Sales/Config.dat HTTP/1.1\r\nHost: x\r\n\r\n";
  Raw b(port());
  Raw c(port());
  ASSERT_TRUE(b.Send(small));
  ASSERT_TRUE(c.Send(small));
  // One of them waits in the queue, the other is refused.
  Raw* refused = nullptr;
  Raw* queued = nullptr;
  pollfd p[2] = {{b.fd(), POLLIN, 0}, {c.fd(), POLLIN, 0}};
  ASSERT_EQ(poll(p, 2, 10000), 1) << "expected exactly one answer while the worker is busy";
  refused = (p[0].revents & POLLIN) != 0 ? &b : &c;
  queued = refused == &b ? &c : &b;
  const auto answer = refused->ReadAnswer(seconds(5));
  EXPECT_EQ(StatusOf(answer), 503) << answer;
  EXPECT_NE(answer.find("Retry-After: "), std::string::npos) << answer;
  EXPECT_TRUE(refused->ClosedWithin(seconds(5)));
  EXPECT_FALSE(queued->Readable(milliseconds(0)));
  // The stuck client goes; the worker takes the queued request.
  stuck.Abort();
  const auto served = queued->ReadAnswer(seconds(20));
  EXPECT_EQ(StatusOf(served), 200) << served;
  EXPECT_NE(portal_.Log().find("queue full"), std::string::npos);
}

// Keep-alive, pipelining, HTTP/1.0, Expect and query decoding on the wire.
TEST_F(HttpLimitsTest, ProtocolBasics) {
  Start("terminal_auth = none\n");
  const std::string cfg = "GET /Groups/KX-41/Sales/Config.dat HTTP/1.1\r\nHost: x\r\n\r\n";
  {
    Raw c(port());
    ASSERT_TRUE(c.Send(cfg + "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n" + cfg));
    EXPECT_EQ(StatusOf(c.ReadAnswer()), 200);
    EXPECT_EQ(StatusOf(c.ReadAnswer()), 404);
    const auto third = c.ReadAnswer();
    EXPECT_EQ(StatusOf(third), 200);
    EXPECT_NE(third.find("Connection: keep-alive"), std::string::npos) << third;
    EXPECT_FALSE(c.ClosedWithin(milliseconds(200)));
  }
  {
    // Pipelined behind a complete request: a body, then garbage.
    Raw c(port());
    const std::string entry = "<orvLogWriteEntry task=\"t\"/>";
    ASSERT_TRUE(c.Send(cfg + "POST /terminal/log HTTP/1.1\r\nContent-Length: " +
                       std::to_string(entry.size()) + "\r\n\r\n" + entry + "HELLO\r\n\r\n"));
    EXPECT_EQ(StatusOf(c.ReadAnswer()), 200);
    const auto logged = c.ReadAnswer();
    EXPECT_EQ(StatusOf(logged), 400);
    EXPECT_NE(logged.find("needs the attribute"), std::string::npos) << logged;
    EXPECT_EQ(StatusOf(c.ReadAnswer()), 400);
    EXPECT_TRUE(c.ClosedWithin(seconds(5)));
  }
  struct Case {
    const char* what;
    std::string request;
    int status;
    bool closes;
  };
  const Case cases[] = {
      {"HTTP/1.0", "GET /Groups/KX-41/Sales/Config.dat HTTP/1.0\r\n\r\n", 200, true},
      {"Connection: close",
       "GET /Groups/KX-41/Sales/Config.dat HTTP/1.1\r\nConnection: close\r\n\r\n", 200, true},
      {"garbage", "HELLO\r\n\r\n", 400, true},
      {"control character in the path", "GET /a%1b[2J HTTP/1.1\r\n\r\n", 400, true},
      {"folded field", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400, true},
      {"query decoded", "GET /terminal/update?model=%31%30 HTTP/1.1\r\n\r\n", 503, false},
      {"query not a number", "GET /terminal/update?model=%74en HTTP/1.1\r\n\r\n", 400, false},
      {"query badly encoded", "GET /terminal/update?model=1%3 HTTP/1.1\r\n\r\n", 400, true},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 400, true},
      {"version 1.2", "GET / HTTP/1.2\r\n\r\n", 505, true},
      {"unknown method", "BREW /terminal/update HTTP/1.1\r\n\r\n", 404, false},
  };
  for (const auto& c : cases) {
    Raw conn(port());
    ASSERT_TRUE(conn.Send(c.request));
    const auto answer = conn.ReadAnswer();
    EXPECT_EQ(StatusOf(answer), c.status) << c.what << ": " << answer;
    EXPECT_EQ(conn.ClosedWithin(milliseconds(c.closes ? 5000 : 200)), c.closes) << c.what;
  }
  // 100-continue: the interim answer, then the real one once the body came.
  Raw c(port());
  const std::string body = "<orvLogWriteEntry task=\"t\"/>";
  ASSERT_TRUE(
      c.Send("POST /terminal/log HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
             "Content-Length: " +
             std::to_string(body.size()) + "\r\n\r\n"));
  EXPECT_EQ(c.ReadAnswer(), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(c.Send(body));
  EXPECT_EQ(StatusOf(c.ReadAnswer()), 400);
}

// Nothing a client sends reaches the log raw: no control character, no C1
// control, no malformed UTF-8, and no line of its making.
TEST_F(HttpLimitsTest, ClientTextReachesTheLogEscaped) {
  Start("terminal_auth = none\n", {"--log-level", "debug"});
  const std::string soap_auth = BasicAuth(kAdminUser, kAdminPassword);
  const std::string fault_body = testing::EnvelopeOf(
      "ReadValue", {testing::RootArg(),
                    testing::Arg("key", "Software\\Other&#10;dockportal: forged&#x9b;&#27;[2J"),
                    testing::Arg("valueName", "v")});
  std::string fault_request = "POST " + kSoapPath + " HTTP/1.1\r\nHost: x\r\n" + soap_auth;
  fault_request += "Content-Length: " + std::to_string(fault_body.size()) + "\r\n\r\n";
  fault_request += fault_body;
  for (const std::string& request : {
           std::string("GET /%c2%9b2J%e2%80%ae%ff HTTP/1.1\r\nHost: x\r\n\r\n"),
           std::string("GET /\x1b[31mred HTTP/1.1\r\nHost: x\r\n\r\n"),
           std::string("GET\x1b /x HTTP/1.1\r\n\r\n"),
           std::string("GET /x\r\ndockportal: forged HTTP/1.1\r\n\r\n"),
           "POST " + kSoapPath + " HTTP/1.1\r\nHost: x\r\n" + BasicAuth("ad\nmin\x1b", "pw\r\nx") +
               "Content-Length: 0\r\n\r\n",
           fault_request,
       }) {
    Raw c(port());
    ASSERT_TRUE(c.Send(request));
    EXPECT_NE(StatusOf(c.ReadAnswer()), 0) << request;
  }
  ASSERT_TRUE(testing::WaitFor([&] { return portal_.Log().find("fault") != std::string::npos; }));
  const auto log = portal_.Log();
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const auto b = static_cast<unsigned char>(log[i]);
    if (b == '\n') {
      const auto line = log.substr(line_start, i - line_start);
      EXPECT_EQ(line.rfind("dockportal: forged", 0), std::string::npos) << line;
      line_start = i + 1;
      continue;
    }
    EXPECT_TRUE(b >= 0x20 && b != 0x7f && b < 0x80)
        << "byte " << int(b) << " at " << i << ": " << log.substr(line_start, 120);
  }
  EXPECT_NE(log.find("\\xc2\\x9b"), std::string::npos) << log;
}

// ------------------------------------------------------------------ TLS ----

// A self-signed certificate for 127.0.0.1 and its key file with `key_mode`.
bool WriteCertificate(const fs::path& cert, const fs::path& key, fs::perms key_mode) {
  if (!testsupport::WriteSelfSignedCertificate(cert, key)) return false;
  fs::permissions(key, key_mode);
  return true;
}

struct TlsClient {
  int max_version;
  const char* tls12_suites;  // nullptr: the library's defaults
};

// Connects with the given protocol limits and sends one request; the
// answer, or "" when the handshake fails.
std::string TlsExchange(int port, const TlsClient& client, const std::string& request,
                        std::string* negotiated) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(ctx, 0);  // so the client offers what the server must refuse
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, client.max_version);
  if (client.tls12_suites != nullptr) SSL_CTX_set_cipher_list(ctx, client.tls12_suites);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  Raw raw(port);
  timeval tv{10, 0};
  setsockopt(raw.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, raw.fd());
  std::string answer;
  if (SSL_connect(ssl) == 1) {
    *negotiated = std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl);
    SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    char buf[16384];
    for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) {
      answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  ERR_clear_error();
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return answer;
}

TEST_F(HttpLimitsTest, TlsTakesOnlyCurrentProtocolsAndSuites) {
  const auto cert = dir_.path() / "cert.pem";
  const auto key = dir_.path() / "key.pem";
  ASSERT_TRUE(WriteCertificate(cert, key, fs::perms::owner_read | fs::perms::owner_write));
  Start("tls_certificate = " + cert.string() + "\ntls_key = " + key.string() + "\n");
  const std::string request = "GET " + kSoapPath +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n" +
                              BasicAuth(kAdminUser, kAdminPassword) + "Connection: close\r\n\r\n";
  struct Case {
    const char* what;
    TlsClient client;
    bool served;
  };
  const Case cases[] = {
      {"TLS 1.0", {TLS1_VERSION, "DEFAULT:@SECLEVEL=0"}, false},
      {"TLS 1.1", {TLS1_1_VERSION, "DEFAULT:@SECLEVEL=0"}, false},
      {"TLS 1.2 CBC with SHA-256", {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA256"}, false},
      {"TLS 1.2 CBC with SHA-1", {TLS1_2_VERSION, "ECDHE-ECDSA-AES256-SHA"}, false},
      {"TLS 1.2 AES-GCM", {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256"}, true},
      {"TLS 1.2 ChaCha20-Poly1305", {TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305"}, true},
      {"TLS 1.3", {TLS1_3_VERSION, nullptr}, true},
  };
  for (const auto& c : cases) {
    std::string negotiated;
    const auto answer = TlsExchange(port(), c.client, request, &negotiated);
    if (c.served) {
      EXPECT_EQ(StatusOf(answer), 200) << c.what << " " << negotiated;
      EXPECT_NE(answer.find("location=\"https://127.0.0.1:"), std::string::npos) << c.what;
    } else {
      EXPECT_TRUE(answer.empty()) << c.what << " was served with " << negotiated;
    }
  }
  // The system's SOAP client, verifying the certificate, gets its answers.
  soap::ClientOptions options;
  options.ca_file = cert.string();
  soap::Client client(
      testing::DockService(),
      {"https://127.0.0.1:" + std::to_string(port()) + kSoapPath, kAdminUser, kAdminPassword},
      options);
  const auto version = client.Call("GetVersion", {});
  EXPECT_TRUE(version.ok()) << version.error.description;
  EXPECT_EQ(portal_.Log().find("readable by group or others"), std::string::npos);
}

TEST_F(HttpLimitsTest, TlsKeyFilesAreChecked) {
  const auto cert = dir_.path() / "cert.pem";
  const auto key = dir_.path() / "key.pem";
  ASSERT_TRUE(WriteCertificate(cert, key,
                               fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read));
  // A key others may read serves, with a warning.
  Start("tls_certificate = " + cert.string() + "\ntls_key = " + key.string() + "\n");
  EXPECT_NE(portal_.Log().find("is readable by group or others"), std::string::npos)
      << portal_.Log();
  portal_.child().Stop();
  // A key that cannot be loaded stops the start.
  std::ofstream(key, std::ios::trunc) << "not a key\n";
  testing::Portal broken(dir_.path() / "broken");
  EXPECT_FALSE(broken.Start(
      {}, "tls_certificate = " + cert.string() + "\ntls_key = " + key.string() + "\n"));
  EXPECT_FALSE(broken.child().Running());
  EXPECT_NE(broken.Log().find("cannot load the TLS certificate or key"), std::string::npos)
      << broken.Log();
}

}  // namespace
}  // namespace orv::portal
