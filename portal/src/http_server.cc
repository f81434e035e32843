/*
 * An epoll-based HTTP/1.1 server built from one I/O loop thread and a pool of worker threads. The
 * loop accepts connections, runs TLS handshakes, reads request heads and bodies without blocking,
 * enforces per-connection deadlines and writes its own refusals. When a head is complete, the loop
 * unregisters the connection and puts its Conn on a bounded queue. A worker then admits the
 * request, serves it and writes the answer with blocking, deadline-bounded writes. The worker
 * hands the Conn back through the `returned` deque and wakes the loop with an eventfd. Callers
 * must run Listen, then Start, then StopListening and Wait; the destructor does the last two.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "orv/portal/log.h"

namespace orv::portal::http {

namespace {

// TLS 1.2 suites: forward secrecy and authenticated encryption only.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Drains OpenSSL's error queue, joining every entry with "; ". Call it right after the failing
// call, before anything else adds to or clears the queue; an empty queue gives "unknown error".
std::string OpenSslErrors() {
  std::string out;
  while (const unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "unknown error" : out;
}

}  // namespace

// Owns the server SSL_CTX and frees it once; copying is deleted so two owners can never free the
// same context.
struct TlsContext::Impl {
  SSL_CTX* ctx = nullptr;
  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() { SSL_CTX_free(ctx); }
};

TlsContext::TlsContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsContext::~TlsContext() = default;

// Builds the shared server context, or returns nullptr with *error set. Both paths must be
// non-empty, so setting just one of them is an error too.
std::shared_ptr<TlsContext> TlsContext::Load(const std::string& certificate, const std::string& key,
                                             std::string* error) {
  if (certificate.empty() || key.empty()) {
    *error = "tls_certificate and tls_key must be set together";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  // Clears stale entries so a failure below reports only this load's errors.
  ERR_clear_error();
  impl->ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX* ctx = impl->ctx;
  // The steps run in order, and the first failure stops the rest; returning then destroys impl,
  // which frees the half-built context. The suite list governs TLS 1.2 only, so TLS 1.3 keeps the
  // library's suites, and the last call checks that the key matches the certificate.
  if (ctx == nullptr || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(ctx, kTls12Suites) != 1 ||
      SSL_CTX_use_certificate_chain_file(ctx, certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    *error = OpenSslErrors();
    return nullptr;
  }
  // With IGNORE_UNEXPECTED_EOF, a peer that closes without close_notify reads as
  // SSL_ERROR_ZERO_RETURN, which ReadSome maps to a plain end of stream.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                               SSL_OP_NO_COMPRESSION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Partial writes let WriteSome report a short count, and the moving write buffer allows a retry
  // from a different address after SSL_ERROR_WANT_WRITE. Released buffers keep idle TLS
  // connections small.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                            SSL_MODE_RELEASE_BUFFERS);
  // The mode check comes after a successful load and only warns; if stat fails, no warning is
  // given.
  struct stat st {};
  if (::stat(key.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    Log(LogLevel::kWarning,
        "the TLS key " + key + " is readable by group or others; give it mode 0600");
  }
  return std::shared_ptr<TlsContext>(new TlsContext(std::move(impl)));
}

namespace {

using Clock = std::chrono::steady_clock;
// A deadline that never expires; CheckDeadlines never sets next_check from it.
constexpr auto kNever = Clock::time_point::max();

// After a refusal the peer may still be sending; reading a little more
// before the close keeps the kernel from resetting the connection before
// the peer has read the answer.
constexpr auto kLingerTime = std::chrono::seconds(2);
// Lingering stops after this many discarded bytes even if the peer keeps sending.
constexpr std::size_t kLingerBytes = 4U * 1024U * 1024U;
// Largest single read while a head is gathered; ReadInput also caps it at the room left under
// max_header_bytes.
constexpr std::size_t kHeadChunk = 16U * 1024U;
// Largest single body read, and also the size of the loop's scratch buffer.
constexpr std::size_t kBodyChunk = 64U * 1024U;
// Bodies up to this size go out in one write with their head.
constexpr std::size_t kJoinedWrite = 256U * 1024U;
// How long accepting stops after accept4 fails for lack of descriptors or memory.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// How long a worker waits for a keep-alive client's next request.
constexpr auto kNextRequestWait = std::chrono::milliseconds(1);

// A connection moves kHandshake (TLS only), then kIdle, kHead, and kWorker. From kWorker it can go
// to kBody and back to kWorker, and it ends in kIdle (keep-alive) or kLinger. kFlush is only for
// answers the loop writes itself.
enum class State { kHandshake, kIdle, kHead, kBody, kWorker, kFlush, kLinger };
// What the loop does with a connection a worker hands back.
enum class Next { kReadBody, kKeepAlive, kClose, kDrop };
enum class Io { kDone, kWouldBlock, kEof, kError };

// Owned by the loop's conns map. While the state is kWorker, the fd is not registered with epoll
// and only the worker touches the Conn.
struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string client;
  State state = State::kIdle;
  Clock::time_point deadline = kNever;
  std::uint32_t events = 0;
  bool registered = false;
  bool want_write = false;  // a TLS read waits for the socket to take data
  bool want_read = false;   // a TLS write waits for data
  std::string in;           // read and not yet part of a request
  // Offset FindHeadEnd carries between calls; it is reset whenever the front of `in` is erased.
  std::size_t scanned = 0;
  Request request;
  int route = -1;
  // Set by Dispatch to what was left of the request deadline, so a body read after the worker
  // returns kReadBody gets no fresh time.
  Clock::duration budget{};  // request time left when it went to a worker
  // True when the worker must still run admit and the body-size checks; false once the whole body
  // has been read.
  bool head_only = false;
  // Counts requests served on this connection, checked against max_requests_per_connection.
  int answered = 0;
  std::string out;  // an answer the loop writes
  std::size_t out_done = 0;
  bool close_after_flush = true;
  // Bytes discarded while lingering, checked against kLingerBytes.
  std::size_t lingered = 0;
};

// Prints IPv4-mapped IPv6 addresses as plain IPv4, so a client on a dual-stack socket is counted
// under one per_client key. Any other family gives "?", and all such clients share that one count.
std::string AddressText(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
  } else if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], buf, sizeof buf);
    } else {
      inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    }
  }
  return buf[0] != '\0' ? std::string(buf) : std::string("?");
}

// Returns kWouldBlock when nothing can be read yet. For TLS it sets want_write when the read needs
// the socket to take data first, so the caller waits for EPOLLOUT. Clearing the error queue first
// makes SSL_get_error describe only this call.
Io ReadSome(Conn& c, char* buf, std::size_t n, std::size_t* got) {
  c.want_write = false;
  if (c.ssl == nullptr) {
    for (;;) {
      const ssize_t r = ::recv(c.fd, buf, n, 0);
      if (r > 0) {
        *got = static_cast<std::size_t>(r);
        return Io::kDone;
      }
      if (r == 0) return Io::kEof;
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Io::kWouldBlock : Io::kError;
    }
  }
  ERR_clear_error();
  const int r = SSL_read(c.ssl, buf, static_cast<int>(std::min<std::size_t>(n, INT_MAX)));
  if (r > 0) {
    *got = static_cast<std::size_t>(r);
    return Io::kDone;
  }
  switch (SSL_get_error(c.ssl, r)) {
    case SSL_ERROR_WANT_READ:
      return Io::kWouldBlock;
    case SSL_ERROR_WANT_WRITE:
      c.want_write = true;
      return Io::kWouldBlock;
    case SSL_ERROR_ZERO_RETURN:
      return Io::kEof;
    default:
      ERR_clear_error();
      return Io::kError;
  }
}

// MSG_NOSIGNAL turns a write to a closed peer into EPIPE and so kError, not SIGPIPE. The plain
// path never reports kEof. For TLS, want_read marks a write that waits for incoming data.
Io WriteSome(Conn& c, const char* data, std::size_t n, std::size_t* put) {
  c.want_read = false;
  if (c.ssl == nullptr) {
    for (;;) {
      const ssize_t r = ::send(c.fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r >= 0) {
        *put = static_cast<std::size_t>(r);
        return Io::kDone;
      }
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Io::kWouldBlock : Io::kError;
    }
  }
  ERR_clear_error();
  const int r = SSL_write(c.ssl, data, static_cast<int>(std::min<std::size_t>(n, INT_MAX)));
  if (r > 0) {
    *put = static_cast<std::size_t>(r);
    return Io::kDone;
  }
  switch (SSL_get_error(c.ssl, r)) {
    case SSL_ERROR_WANT_WRITE:
      return Io::kWouldBlock;
    case SSL_ERROR_WANT_READ:
      c.want_read = true;
      return Io::kWouldBlock;
    default:
      ERR_clear_error();
      return Io::kError;
  }
}

// Blocking write with a deadline, for workers.
bool WriteAll(Conn& c, std::string_view data, Clock::time_point deadline) {
  // Workers write on the non-blocking socket; each kWouldBlock polls in the direction TLS needs.
  // The poll time is rounded up by 1 ms, for example 2.4 ms left gives 2 + 1 = 3, so the poll does
  // not wake just short of the deadline and spin. EINTR is retried, and a passed deadline returns
  // false.
  std::size_t done = 0;
  while (done < data.size()) {
    std::size_t put = 0;
    const Io io = WriteSome(c, data.data() + done, data.size() - done, &put);
    if (io == Io::kDone) {
      done += put;
      continue;
    }
    if (io != Io::kWouldBlock) return false;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    pollfd p{c.fd, static_cast<short>(c.want_read ? POLLIN : POLLOUT), 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(ms, INT_MAX))) < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::string RequestLine(const Request& r, int status) {
  return r.client + " " + (r.method.empty() ? "-" : r.method) + " " +
         (r.path.empty() ? (r.target.empty() ? "-" : r.target) : r.path) + " " +
         std::to_string(status);
}

// Lines about connections refused before any request: at most a few a
// second, so a flood of them cannot flood the log.
class LogLimiter {
 public:
  // A window opens at the first call one second or more after the last window began, and it takes
  // up to 10 lines. The count of suppressed lines is logged only when the next window opens, for
  // example 15 calls in one second write 10 and a later call logs "5 more such lines left out". It
  // has no lock and is called only from loop methods.
  void Write(LogLevel level, const std::string& message) {
    const auto now = Clock::now();
    if (now - window_ >= std::chrono::seconds(1)) {
      if (suppressed_ > 0) {
        Log(LogLevel::kWarning, std::to_string(suppressed_) + " more such lines left out");
      }
      window_ = now;
      written_ = 0;
      suppressed_ = 0;
    }
    if (written_ < 10) {
      ++written_;
      Log(level, message);
    } else {
      ++suppressed_;
    }
  }

 private:
  Clock::time_point window_{};
  int written_ = 0;
  int suppressed_ = 0;
};

}  // namespace

// Holds the state of the loop and workers. Fields under the mutex are shared by both; the rest is
// touched only by the loop thread.
struct Server::Impl {
  Impl(Options o, Routes r) : options(std::move(o)), routes(std::move(r)) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Options options;
  Routes routes;
  int listen_fd = -1;
  int epoll_fd = -1;
  int wake_fd = -1;
  int bound_port = 0;
  bool started = false;
  std::thread loop_thread;
  std::vector<std::thread> workers;
  // Set by the loop as it exits, or by StopListening when the server never started.
  std::atomic<bool> done{false};
  // Set by BeginDrain and read by workers in Serve and TakeNextRequest, so it is atomic.
  std::atomic<bool> draining{false};

  // Shared between the loop and the workers.
  std::mutex mutex;
  // Workers wait on work_cv for a queued Conn or stop_workers; StopListening waits on listen_cv
  // for listen_closed or done.
  std::condition_variable work_cv;
  std::condition_variable listen_cv;
  // Holds at most options.max_queued_requests entries; Dispatch answers 503 when it is full.
  std::deque<Conn*> queue;
  // Conns workers have finished with and what the loop should do next; the loop swaps it out after
  // each epoll_wait.
  std::deque<std::pair<Conn*, Next>> returned;
  bool stop_workers = false;
  bool stop_listening = false;
  bool listen_closed = false;

  // The loop's own.
  std::unordered_map<int, std::unique_ptr<Conn>> conns;
  // Open connections per address text; Close decrements the entry and erases it at zero.
  std::unordered_map<std::string, int> per_client;
  // Needed because epoll is level-triggered on the socket only: bytes already in Conn::in or
  // inside SSL would otherwise sit until more data or a deadline arrived.
  std::vector<int> ready;  // connections with input to look at without an event
  // True while listen_fd is registered with epoll.
  bool accepting = false;
  Clock::time_point accept_resume = kNever;  // kNever: waits for a free slot
  // Earliest moment CheckDeadlines must run. SetDeadline only lowers it, so a deadline pushed
  // later causes at most an early check that recomputes it.
  Clock::time_point next_check = kNever;
  std::vector<char> scratch = std::vector<char>(kBodyChunk);
  LogLimiter limiter;

  // Adds one to the eventfd counter; epoll then sees wake_fd readable and the loop reads it back
  // to zero. The write result is ignored because a pending counter already wakes the loop.
  void Wake() const {
    const std::uint64_t one = 1;
    const ssize_t n = ::write(wake_fd, &one, sizeof one);
    (void)n;
  }

  // ---------------------------------------------------------------- loop --

  void SetDeadline(Conn& c, Clock::time_point t) {
    c.deadline = t;
    next_check = std::min(next_check, t);
  }

  // Skips epoll_ctl when the mask is unchanged; without EPOLLET the interest is level-triggered.
  void SetInterest(Conn& c, std::uint32_t events) {
    epoll_event e{};
    e.events = events;
    e.data.fd = c.fd;
    if (!c.registered) {
      epoll_ctl(epoll_fd, EPOLL_CTL_ADD, c.fd, &e);
      c.registered = true;
    } else if (c.events != events) {
      epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c.fd, &e);
    }
    c.events = events;
  }

  // Dispatch calls this so the loop gets no events for a fd a worker is using.
  void Unregister(Conn& c) {
    if (!c.registered) return;
    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
    c.registered = false;
  }

  // `until` of kNever means accepting resumes only when Close frees a slot; a timed pause resumes
  // from CheckDeadlines.
  void PauseAccept(Clock::time_point until) {
    if (accepting) {
      epoll_ctl(epoll_fd, EPOLL_CTL_DEL, listen_fd, nullptr);
      accepting = false;
    }
    accept_resume = until;
    next_check = std::min(next_check, until);
  }

  // Does nothing while draining, after the listener is closed, or while conns is at
  // max_connections.
  void ResumeAccept() {
    if (accepting || listen_fd < 0 || draining ||
        conns.size() >= static_cast<std::size_t>(options.max_connections)) {
      return;
    }
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = listen_fd;
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listen_fd, &e);
    accepting = true;
    accept_resume = kNever;
  }

  // The fd is copied before the erase because erasing destroys c, and the key would otherwise
  // refer to freed memory.
  void Close(Conn& c) {
    Unregister(c);
    if (c.ssl != nullptr) SSL_free(c.ssl);
    ::close(c.fd);
    if (const auto it = per_client.find(c.client); it != per_client.end() && --it->second <= 0) {
      per_client.erase(it);
    }
    const int fd = c.fd;
    conns.erase(fd);  // c is gone from here on
    // Only a pause for the connection cap resumes here; a timed pause after an accept failure
    // waits for its time.
    if (!accepting && accept_resume == kNever) ResumeAccept();
  }

  // Input that epoll will not report: read already, held by TLS, or a TLS
  // read that waits to write.
  void MarkReadyIfBuffered(Conn& c) {
    if (!c.in.empty() || c.want_write || (c.ssl != nullptr && SSL_has_pending(c.ssl) == 1)) {
      ready.push_back(c.fd);
    }
  }

  // Accepts at most 64 per event so a busy listener cannot starve other connections;
  // level-triggered epoll reports the rest next round.
  void Accept() {
    for (int i = 0; i < 64 && accepting; ++i) {
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&ss), &len,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        // These errors concern one pending connection only, so accepting goes on with the next.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        // Out of descriptors or memory: wait a little instead of spinning.
        limiter.Write(LogLevel::kWarning,
                      std::string("cannot accept connections: ") + std::strerror(errno));
        PauseAccept(Clock::now() + kAcceptPause);
        return;
      }
      std::string client = AddressText(ss);
      // Inserts a zero count for a new address; a refused connection is not counted.
      int& count = per_client[client];
      if (count >= options.max_connections_per_client) {
        RefuseConnection(fd, client);
        continue;
      }
      ++count;
      const int one = 1;
      // Answers go out in one or two writes, so Nagle's delay would only add latency.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto owned = std::make_unique<Conn>();
      Conn& c = *owned;
      c.fd = fd;
      c.client = std::move(client);
      // The Conn goes into conns before TLS set-up so that Close can find and erase it on failure.
      conns.emplace(fd, std::move(owned));
      const auto now = Clock::now();
      // A TLS connection gets request_timeout for its handshake; a plain one starts idle under
      // idle_timeout.
      if (options.tls) {
        c.ssl = SSL_new(options.tls->impl().ctx);
        if (c.ssl == nullptr || SSL_set_fd(c.ssl, fd) != 1) {
          ERR_clear_error();
          Close(c);
          continue;
        }
        SSL_set_accept_state(c.ssl);
        c.state = State::kHandshake;
        SetDeadline(c, now + options.request_timeout);
        SetInterest(c, EPOLLIN);
      } else {
        c.state = State::kIdle;
        SetDeadline(c, now + options.idle_timeout);
        SetInterest(c, EPOLLIN);
      }
      // At max_connections the listener is dropped from epoll, and new clients wait in the kernel
      // backlog until Close frees a slot.
      if (conns.size() >= static_cast<std::size_t>(options.max_connections)) {
        limiter.Write(LogLevel::kWarning, "at the limit of " +
                                              std::to_string(options.max_connections) +
                                              " connections; new ones wait");
        PauseAccept(kNever);
        return;
      }
    }
  }

  // A plain client gets one non-blocking attempt at a 503 with Retry-After before the close; a TLS
  // client is just closed, since no answer can go out before a handshake.
  void RefuseConnection(int fd, const std::string& client) {
    if (!options.tls) {
      Response r = TextResponse(503, "too many connections from this address");
      r.headers.emplace_back("Retry-After", "5");
      const std::string text = FormatResponseHead(r, true) + r.body;
      const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      (void)n;
    }
    ::close(fd);
    limiter.Write(LogLevel::kWarning, "refused a connection from " + client + ": it has " +
                                          std::to_string(options.max_connections_per_client) +
                                          " open already");
  }

  // Runs again on each event until done; success switches to idle_timeout and the first request.
  void Handshake(Conn& c) {
    ERR_clear_error();
    const int r = SSL_do_handshake(c.ssl);
    if (r == 1) {
      c.state = State::kIdle;
      SetDeadline(c, Clock::now() + options.idle_timeout);
      SetInterest(c, EPOLLIN);
      MarkReadyIfBuffered(c);  // the first request may have come with the handshake
      return;
    }
    switch (SSL_get_error(c.ssl, r)) {
      case SSL_ERROR_WANT_READ:
        SetInterest(c, EPOLLIN);
        return;
      case SSL_ERROR_WANT_WRITE:
        SetInterest(c, EPOLLOUT);
        return;
      default:
        limiter.Write(LogLevel::kInfo,
                      "TLS handshake with " + c.client + " failed: " + OpenSslErrors());
        Close(c);
    }
  }

  // Events for kWorker are ignored; the fd is unregistered while a worker holds it.
  void OnEvent(Conn& c) {
    switch (c.state) {
      case State::kHandshake:
        Handshake(c);
        break;
      case State::kIdle:
      case State::kHead:
      case State::kBody:
        ReadInput(c);
        break;
      case State::kFlush:
        Flush(c);
        break;
      case State::kLinger:
        Linger(c);
        break;
      case State::kWorker:
        break;
    }
  }

  // Processes what is buffered first, then reads once and repeats until a read would block or the
  // connection moves on. A body read is capped at the bytes still due, so pipelined bytes never
  // join the body. A head read is capped at the room under max_header_bytes, for example 8192 −
  // 6000 = 2192 bytes.
  void ReadInput(Conn& c) {
    for (;;) {
      if (!ProcessInput(c)) return;
      std::size_t want = 0;
      if (c.state == State::kBody) {
        want =
            std::min<std::uint64_t>(kBodyChunk, c.request.content_length - c.request.body.size());
      } else {
        want = c.in.size() < options.limits.max_header_bytes
                   ? std::min(kHeadChunk, options.limits.max_header_bytes - c.in.size())
                   : 0;
      }
      if (want == 0) {  // cannot happen: a full buffer is answered above
        Close(c);
        return;
      }
      std::size_t got = 0;
      switch (ReadSome(c, scratch.data(), want, &got)) {
        case Io::kDone:
          break;
        case Io::kWouldBlock:
          // A TLS read that must write first waits for EPOLLOUT.
          SetInterest(c, c.want_write ? EPOLLOUT : EPOLLIN);
          return;
        case Io::kEof:
        case Io::kError:
          Close(c);
          return;
      }
      // The first byte of a request replaces the idle deadline with request_timeout.
      if (c.state == State::kIdle) {
        c.state = State::kHead;
        SetDeadline(c, Clock::now() + options.request_timeout);
      }
      if (c.state == State::kBody) {
        c.request.body.append(scratch.data(), got);
      } else {
        c.in.append(scratch.data(), got);
      }
    }
  }

  // Acts on what has been read. True when the connection waits for more
  // input; false when it went on (to a worker, an answer, or closed).
  bool ProcessInput(Conn& c) {
    if (c.state == State::kIdle) {
      if (c.in.empty()) return true;
      c.state = State::kHead;
      SetDeadline(c, Clock::now() + options.request_timeout);
    }
    if (c.state == State::kHead) {
      const std::size_t end = FindHeadEnd(c.in, &c.scanned);
      if (end == 0) {
        // An incomplete head is checked as it grows, so an oversized or malformed one is refused
        // without waiting for its end. The request is reset so the log line carries nothing from
        // the last request.
        if (const auto refusal = CheckPartialHead(c.in, options.limits)) {
          c.request = Request{};
          c.request.client = c.client;
          Refuse(c, refusal.status, refusal.reason);
          return false;
        }
        return true;
      }
      // A true refusal means the head is refused; a false one means it parsed.
      const auto refusal =
          ParseHead(std::string_view(c.in).substr(0, end), options.limits, &c.request);
      c.request.body.clear();
      c.request.client = c.client;
      c.request.user.clear();
      // What remains in `in` is body bytes or the next pipelined request.
      c.in.erase(0, end);
      c.scanned = 0;
      if (refusal) {
        Refuse(c, refusal.status, refusal.reason);
        return false;
      }
      // A negative route is the negated status to answer, for example −404 gives 404 "not found"
      // and any other gives "request refused".
      const int route = routes.resolve(c.request);
      if (route < 0) {
        Response r = TextResponse(-route, route == -404 ? "not found" : "request refused");
        // A request that announced a body is answered without reading it, so the connection cannot
        // carry another request and is closed.
        const bool close = c.request.content_length > 0 || !c.request.keep_alive || draining ||
                           ++c.answered >= options.max_requests_per_connection;
        Log(LogLevel::kInfo, RequestLine(c.request, r.status));
        StartAnswer(c, r, close);
        return false;
      }
      c.route = route;
      // Body bytes that came with the head move into the body, up to content_length. For example,
      // with content_length 10 and 25 bytes buffered, 10 go to the body and 15 stay as the next
      // request.
      const auto take =
          static_cast<std::size_t>(std::min<std::uint64_t>(c.request.content_length, c.in.size()));
      c.request.body.assign(c.in, 0, take);
      c.in.erase(0, take);
      // The worker sees the head before the rest of the body is read, so admit and the size limit
      // can refuse it first.
      c.head_only = true;
      Dispatch(c);
      return false;
    }
    // The body is complete, and the worker serves it with head_only false, skipping admit.
    if (c.state == State::kBody) {
      if (c.request.body.size() < c.request.content_length) return true;
      c.head_only = false;
      Dispatch(c);
      return false;
    }
    return false;
  }

  // Unregisters the fd before queueing so the loop ignores the socket while a worker holds it. The
  // remaining deadline is kept in budget. When the queue is full, the loop itself answers 503 and
  // closes.
  void Dispatch(Conn& c) {
    Unregister(c);
    const auto now = Clock::now();
    c.budget = std::max(c.deadline - now, Clock::duration::zero());
    c.state = State::kWorker;
    bool queued = false;
    {
      std::lock_guard lock(mutex);
      if (queue.size() < options.max_queued_requests) {
        queue.push_back(&c);
        queued = true;
      }
    }
    if (queued) {
      work_cv.notify_one();
      return;
    }
    Response r = TextResponse(503, "the portal is busy; try again later");
    r.headers.emplace_back("Retry-After", "5");
    Log(LogLevel::kWarning, RequestLine(c.request, 503) + " (every worker busy, queue full)");
    StartAnswer(c, r, true);
  }

  // A refusal always closes, because the rest of the input cannot be trusted to line up with a
  // request.
  void Refuse(Conn& c, int status, const std::string& reason) {
    Log(LogLevel::kInfo, RequestLine(c.request, status) + " (" + reason + ")");
    StartAnswer(c, TextResponse(status, reason), true);
  }

  // HEAD and bodiless statuses send the head only. The first write happens at once, and the rest
  // goes on EPOLLOUT under write_timeout.
  void StartAnswer(Conn& c, const Response& r, bool close) {
    c.out = FormatResponseHead(r, close);
    if (c.request.method != "HEAD" && StatusHasBody(r.status)) c.out += r.body;
    c.out_done = 0;
    c.close_after_flush = close;
    c.state = State::kFlush;
    SetDeadline(c, Clock::now() + options.write_timeout);
    Flush(c);
  }

  void Flush(Conn& c) {
    while (c.out_done < c.out.size()) {
      std::size_t put = 0;
      switch (WriteSome(c, c.out.data() + c.out_done, c.out.size() - c.out_done, &put)) {
        case Io::kDone:
          c.out_done += put;
          continue;
        case Io::kWouldBlock:
          SetInterest(c, c.want_read ? EPOLLIN : EPOLLOUT);
          return;
        case Io::kEof:
        case Io::kError:
          Close(c);
          return;
      }
    }
    // Swapping with an empty string frees the buffer, which clear would keep.
    std::string().swap(c.out);
    // Draining turns a keep-alive answer into a close.
    if (c.close_after_flush || draining) {
      StartLinger(c);
    } else {
      ToIdle(c);
    }
  }

  // Pipelined bytes stay in `in`, and their buffer is freed only when empty; MarkReadyIfBuffered
  // gets them parsed without waiting for an event.
  void ToIdle(Conn& c) {
    c.state = State::kIdle;
    c.request = Request{};
    c.scanned = 0;
    if (c.in.empty()) std::string().swap(c.in);
    SetDeadline(c, Clock::now() + options.idle_timeout);
    SetInterest(c, EPOLLIN);
    MarkReadyIfBuffered(c);  // a pipelined request may be read already
  }

  // Sends close_notify (one try, result ignored) and a FIN so the peer sees the answer end. The
  // socket is then read until EOF, kLingerBytes or kLingerTime, so a reset does not destroy the
  // answer.
  void StartLinger(Conn& c) {
    if (c.ssl != nullptr) {
      ERR_clear_error();
      SSL_shutdown(c.ssl);
      ERR_clear_error();
    }
    ::shutdown(c.fd, SHUT_WR);
    c.state = State::kLinger;
    c.request = Request{};
    std::string().swap(c.in);
    c.lingered = 0;
    SetDeadline(c, Clock::now() + kLingerTime);
    SetInterest(c, EPOLLIN);
  }

  // Reads the raw socket even under TLS, since every byte is discarded. EOF, an error, or too many
  // bytes closes the connection, and would-block waits for the next event.
  void Linger(Conn& c) {
    for (;;) {
      const ssize_t n = ::recv(c.fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
      if (n > 0) {
        c.lingered += static_cast<std::size_t>(n);
        if (c.lingered <= kLingerBytes) continue;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      }
      Close(c);
      return;
    }
  }

  // Only a request that has begun gets a 408, in one non-blocking write whose result is ignored.
  // Idle, flushing and lingering connections are simply closed.
  void Expire(Conn& c) {
    if (c.state == State::kHead || c.state == State::kBody) {
      // One try at telling the client; it has had its time.
      const std::string text =
          FormatResponseHead(TextResponse(408, "request not complete in time"), true) +
          TextResponse(408, "request not complete in time").body;
      std::size_t put = 0;
      WriteSome(c, text.data(), text.size(), &put);
      Log(LogLevel::kInfo, RequestLine(c.request, 408) + " (request not complete in time)");
    } else if (c.state == State::kHandshake) {
      limiter.Write(LogLevel::kInfo, "TLS handshake with " + c.client + " not complete in time");
    }
    Close(c);
  }

  // next_check is recomputed from scratch. Expired Conns are gathered first because Expire closes
  // them, and erasing from conns during the loop over it would invalidate the iteration.
  void CheckDeadlines() {
    const auto now = Clock::now();
    next_check = kNever;
    if (!accepting && accept_resume != kNever) {
      if (accept_resume <= now) {
        accept_resume = kNever;
        ResumeAccept();
      } else {
        next_check = accept_resume;
      }
    }
    std::vector<Conn*> expired;
    for (auto& [fd, c] : conns) {
      // Connections a worker holds are never expired here; they get a new deadline when returned.
      if (c->state == State::kWorker) continue;
      if (c->deadline <= now) {
        expired.push_back(c.get());
      } else {
        next_check = std::min(next_check, c->deadline);
      }
    }
    for (Conn* c : expired) Expire(*c);
  }

  // Closes the listener and sets listen_closed, which releases StopListening. Connections in a
  // handshake or idle with nothing buffered close now; the rest finish their request, and draining
  // makes their answers close.
  void BeginDrain() {
    if (listen_fd >= 0) {
      if (accepting) epoll_ctl(epoll_fd, EPOLL_CTL_DEL, listen_fd, nullptr);
      ::close(listen_fd);
      listen_fd = -1;
      accepting = false;
    }
    draining = true;
    {
      std::lock_guard lock(mutex);
      listen_closed = true;
    }
    listen_cv.notify_all();
    // Connections without a request under way end now.
    std::vector<Conn*> idle;
    for (auto& [fd, c] : conns) {
      // An idle connection with buffered bytes holds a pipelined request, so it is kept and
      // served.
      if (c->state == State::kHandshake || (c->state == State::kIdle && c->in.empty())) {
        idle.push_back(c.get());
      }
    }
    for (Conn* c : idle) Close(*c);
  }

  // kReadBody resumes reading under the saved budget and checks for body bytes TLS already holds.
  // kDrop follows a failed write, so it closes without lingering.
  void Returned(Conn& c, Next next) {
    switch (next) {
      case Next::kReadBody:
        c.state = State::kBody;
        SetDeadline(c, Clock::now() + c.budget);
        SetInterest(c, EPOLLIN);
        MarkReadyIfBuffered(c);
        return;
      case Next::kKeepAlive:
        if (draining) {
          StartLinger(c);
        } else {
          ToIdle(c);
        }
        return;
      case Next::kClose:
        StartLinger(c);
        return;
      case Next::kDrop:
        Close(c);
        return;
    }
  }

  // Returns 0 when ready has work, −1 (wait for ever) with no deadline, and otherwise the time to
  // next_check rounded up by 1 ms and capped at one hour.
  int TimeoutMs() const {
    if (!ready.empty()) return 0;
    if (next_check == kNever) return -1;
    const auto left = next_check - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    return static_cast<int>(std::min<long long>(ms, 3600 * 1000));
  }

  // Each turn handles events, then Conns returned by workers, then the ready list, then deadlines.
  // The loop ends once draining leaves no connection, including those still held by workers.
  void Loop() {
    std::vector<epoll_event> events(64);
    for (;;) {
      if (draining && conns.empty()) break;
      const int n =
          epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), TimeoutMs());
      if (n < 0 && errno != EINTR) {
        Log(LogLevel::kError, std::string("epoll_wait: ") + std::strerror(errno));
        break;
      }
      for (int i = 0; i < n; ++i) {
        const int fd = events[static_cast<std::size_t>(i)].data.fd;
        // Reading resets the eventfd counter, so level-triggered epoll stops reporting it.
        if (fd == wake_fd) {
          std::uint64_t v = 0;
          const ssize_t r = ::read(wake_fd, &v, sizeof v);
          (void)r;
        } else if (fd == listen_fd) {
          Accept();
        } else if (const auto it = conns.find(fd); it != conns.end()) {
          OnEvent(*it->second);
        }
      }
      std::deque<std::pair<Conn*, Next>> back;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        back.swap(returned);
        // Drain once: BeginDrain sets listen_closed.
        stop = stop_listening && !listen_closed;
      }
      if (stop) BeginDrain();
      for (const auto& [c, next] : back) Returned(*c, next);
      std::vector<int> now_ready;
      now_ready.swap(ready);
      for (const int fd : now_ready) {
        const auto it = conns.find(fd);
        if (it == conns.end()) continue;
        Conn& c = *it->second;
        if (c.state == State::kIdle || c.state == State::kHead || c.state == State::kBody) {
          ReadInput(c);
        }
      }
      if (Clock::now() >= next_check) CheckDeadlines();
    }
    // Whatever is left (only after an epoll failure) is closed.
    while (!conns.empty()) {
      Conn& c = *conns.begin()->second;
      // A connection a worker still holds stops this cleanup.
      if (c.state == State::kWorker) break;
      Close(c);
    }
    {
      std::lock_guard lock(mutex);
      // Set under the mutex so that StopListening's wait cannot miss it.
      done = true;
    }
    listen_cv.notify_all();
  }

  // ------------------------------------------------------------- workers --

  Next Answer(Conn& c, const Response& r, bool close) {
    std::string head = FormatResponseHead(r, close);
    const bool with_body = c.request.method != "HEAD" && StatusHasBody(r.status);
    const auto deadline = Clock::now() + options.write_timeout;
    bool ok = false;
    if (with_body && r.body.size() <= kJoinedWrite) {
      ok = WriteAll(c, head + r.body, deadline);
    } else {
      ok = WriteAll(c, head, deadline) && (!with_body || WriteAll(c, r.body, deadline));
    }
    Log(LogLevel::kInfo, RequestLine(c.request, r.status));
    if (!ok) return Next::kDrop;
    return close ? Next::kClose : Next::kKeepAlive;
  }

  // With head_only, admit runs first and then the max_body_bytes check; both refusals close,
  // because the body is still unread. For example, a limit of 65536 with Content-Length 65537
  // gives 413 before a byte of body arrives. An incomplete body reserves its full length, sends
  // 100 Continue when asked, and returns to the loop with kReadBody. An exception becomes a 500
  // and a close.
  Next Serve(Conn& c) {
    Request& req = c.request;
    Response res;
    bool failed = false;
    try {
      if (c.head_only) {
        if (auto refusal = routes.admit(req, c.route)) return Answer(c, *refusal, true);
        if (req.content_length > options.max_body_bytes) {
          return Answer(c,
                        TextResponse(413, "request body larger than the limit of " +
                                              std::to_string(options.max_body_bytes) + " bytes"),
                        true);
        }
        if (req.body.size() < req.content_length) {
          req.body.reserve(static_cast<std::size_t>(req.content_length));
          if (req.expect_continue &&
              !WriteAll(c, "HTTP/1.1 100 Continue\r\n\r\n", Clock::now() + options.write_timeout)) {
            return Next::kDrop;
          }
          return Next::kReadBody;
        }
      }
      routes.handle(req, c.route, res);
    } catch (const std::exception& e) {
      Log(LogLevel::kError, req.method + " " + req.path + ": " + e.what());
      res = TextResponse(500, "internal error");
      failed = true;
    } catch (...) {
      Log(LogLevel::kError, req.method + " " + req.path + ": unknown error");
      res = TextResponse(500, "internal error");
      failed = true;
    }
    // After a failed admit step the body is still unread.
    const bool close = failed || res.close || !req.keep_alive || draining ||
                       ++c.answered >= options.max_requests_per_connection;
    return Answer(c, res, close);
  }

  // Keeps serving on the same worker while TakeNextRequest finds a complete request on the
  // connection.
  Next Work(Conn& c) {
    Next next = Serve(c);
    while (next == Next::kKeepAlive && TakeNextRequest(c)) next = Serve(c);
    return next;
  }

  // A keep-alive client usually sends its next request as soon as it has
  // the answer. When no other request waits, the worker waits a moment for
  // it and takes it without the round trip through the I/O thread; anything
  // short of a complete, well-formed request goes back to the I/O thread
  // with the bytes read, which parses them again and gives every answer.
  bool TakeNextRequest(Conn& c) {
    if (draining) return false;
    {
      std::lock_guard lock(mutex);
      // Another connection is waiting, so the worker goes to it instead.
      if (!queue.empty()) return false;
    }
    const std::size_t cap = options.limits.max_header_bytes;
    // Polls only when nothing is buffered, and waits at most kNextRequestWait.
    if (c.in.empty() && (c.ssl == nullptr || SSL_has_pending(c.ssl) != 1)) {
      pollfd p{c.fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(kNextRequestWait.count())) <= 0) return false;
    }
    std::array<char, kHeadChunk> buf;
    // Reads until max_header_bytes is buffered, a read would block, or the stream ends; the loop
    // sees the end later.
    while (c.in.size() < cap) {
      std::size_t got = 0;
      if (ReadSome(c, buf.data(), std::min(buf.size(), cap - c.in.size()), &got) != Io::kDone) {
        break;  // the end of the stream, too, is for the I/O thread to see
      }
      c.in.append(buf.data(), got);
    }
    c.scanned = 0;
    const std::size_t end = FindHeadEnd(c.in, &c.scanned);
    // No complete head, or a refused one, goes back to the loop, which parses the same bytes again
    // and answers.
    if (end == 0 || ParseHead(std::string_view(c.in).substr(0, end), options.limits, &c.request)) {
      return false;
    }
    const int route = routes.resolve(c.request);
    // A route refusal or a body not yet fully buffered also goes back to the loop.
    if (route < 0 || c.in.size() - end < c.request.content_length) return false;
    const auto length = static_cast<std::size_t>(c.request.content_length);
    c.request.body.assign(c.in, end, length);
    c.request.client = c.client;
    c.request.user.clear();
    c.in.erase(0, end + length);
    c.scanned = 0;
    c.route = route;
    c.head_only = true;
    return true;
  }

  // Exits only when stop_workers is set and the queue is empty, so queued connections are still
  // served during shutdown.
  void WorkerMain() {
    for (;;) {
      Conn* c = nullptr;
      {
        std::unique_lock lock(mutex);
        work_cv.wait(lock, [&] { return stop_workers || !queue.empty(); });
        if (queue.empty()) return;
        c = queue.front();
        queue.pop_front();
      }
      const Next next = Work(*c);
      {
        std::lock_guard lock(mutex);
        returned.emplace_back(c, next);
      }
      Wake();
    }
  }

  // ----------------------------------------------------------- set-up --

  void LimitConnectionsToDescriptors() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return;
    const auto need = static_cast<rlim_t>(options.max_connections) + 64;
    if (rl.rlim_cur < need) {
      rl.rlim_cur = std::min(need, rl.rlim_max);
      setrlimit(RLIMIT_NOFILE, &rl);
      getrlimit(RLIMIT_NOFILE, &rl);
    }
    if (rl.rlim_cur < need) {
      options.max_connections = static_cast<int>(std::max<rlim_t>(rl.rlim_cur, 128) - 64);
      Log(LogLevel::kWarning, "serving at most " + std::to_string(options.max_connections) +
                                  " connections: the limit of open files is " +
                                  std::to_string(rl.rlim_cur));
    }
  }
};

Server::Server(Options options, Routes routes)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(routes))) {}

// StopListening and Wait join every thread before the descriptors they use are closed.
Server::~Server() {
  StopListening();
  Wait();
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
  if (impl_->epoll_fd >= 0) ::close(impl_->epoll_fd);
  if (impl_->wake_fd >= 0) ::close(impl_->wake_fd);
}

// Binds the first resolved address that takes both bind and listen, and *error keeps the last
// failure. An empty address binds the wildcard. An IPv6 socket also accepts IPv4, which
// AddressText prints as IPv4. bound_port reports the real port when port 0 was asked for.
bool Server::Listen(std::string* error) {
  auto& s = *impl_;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(s.options.port);
  const int rc = getaddrinfo(s.options.address.empty() ? nullptr : s.options.address.c_str(),
                             port.c_str(), &hints, &found);
  if (rc != 0) {
    *error = gai_strerror(rc);
    return false;
  }
  *error = "no usable address";
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    const int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    const int one = 1;
    const int zero = 0;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ai->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
      s.listen_fd = fd;
      break;
    }
    *error = std::strerror(errno);
    ::close(fd);
  }
  freeaddrinfo(found);
  if (s.listen_fd < 0) return false;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&ss), &len);
  s.bound_port = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                                : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  s.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  s.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (s.epoll_fd < 0 || s.wake_fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

int Server::port() const { return impl_->bound_port; }

// Does nothing unless Listen succeeded, and does nothing on a second call. Runs at least one
// worker. The threads use s by reference, which stays valid because the destructor joins them.
void Server::Start() {
  auto& s = *impl_;
  if (s.started || s.listen_fd < 0) return;
  s.started = true;
  s.LimitConnectionsToDescriptors();
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = s.wake_fd;
  epoll_ctl(s.epoll_fd, EPOLL_CTL_ADD, s.wake_fd, &e);
  s.accepting = false;
  s.ResumeAccept();
  const int n = std::max(1, s.options.threads);
  for (int i = 0; i < n; ++i) s.workers.emplace_back([&s] { s.WorkerMain(); });
  s.loop_thread = std::thread([&s] { s.Loop(); });
}

// Before Start it just closes the listener and marks the server done. After Start it asks the loop
// to drain and waits only until the listener is closed or the loop has ended; Wait waits for the
// connections.
void Server::StopListening() {
  auto& s = *impl_;
  if (!s.started) {
    if (s.listen_fd >= 0) ::close(s.listen_fd);
    s.listen_fd = -1;
    s.draining = true;
    s.done = true;
    return;
  }
  std::unique_lock lock(s.mutex);
  if (s.listen_closed) return;
  s.stop_listening = true;
  s.Wake();
  s.listen_cv.wait(lock, [&] { return s.listen_closed || s.done.load(); });
}

bool Server::Done() const { return impl_->done; }

// Joins the loop before stopping workers. The loop ends only when connections held by workers come
// back, so stopping workers first could keep it waiting for ever.
void Server::Wait() {
  auto& s = *impl_;
  if (s.loop_thread.joinable()) s.loop_thread.join();
  {
    std::lock_guard lock(s.mutex);
    s.stop_workers = true;
  }
  s.work_cv.notify_all();
  for (auto& t : s.workers) {
    if (t.joinable()) t.join();
  }
  s.workers.clear();
}

}  // namespace orv::portal::http
