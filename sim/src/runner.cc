/*
 * Simulates a fleet of terminals in two parts that share one TermState per terminal. AgentLoop is
 * a single-threaded epoll loop that serves each terminal's agent ports on its own address.
 * CheckinPool is a set of worker threads that post check-ins to the portal over HTTP, taking
 * terminals from a queue ordered by due time. When an agent answer asks for a reboot, AgentLoop
 * closes that terminal's listeners until quiet_until. Check-ins wait out the same period, and the
 * next successful one logs a reboot. RunFleet builds the fleet, sizes the agent side by the
 * open-file limit, starts both parts and drives the event loop on the calling thread until stop or
 * the set duration.
 */
#include "orv/sim/runner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orv/sim/random.h"

namespace orv::sim {
namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Steady-clock milliseconds; only differences between these values mean anything, and they never
// relate to wall time.
std::int64_t NowMs() {
  return std::chrono::duration_cast<Ms>(Clock::now().time_since_epoch()).count();
}
// Truncates toward zero: 0.5 s gives 500 and 0.0004 s gives 0.
std::int64_t ToMs(double seconds) { return static_cast<std::int64_t>(seconds * 1000.0); }

// A secret is the first line of its file, without its line end.
std::string ReadFirstLines(const std::string& path, int lines, std::vector<std::string>* out,
                           std::istream* in = nullptr) {
  // Returns an empty string on success and a message otherwise. Lines are appended to out, so
  // callers take them from its end. A non-null in is read instead of the file, and path then
  // appears only in messages.
  std::ifstream file;
  if (in == nullptr) {
    file.open(path);
    if (!file) return "cannot read " + path;
    in = &file;
  }
  for (int i = 0; i < lines; ++i) {
    std::string line;
    // An empty path means the given stream, which the message calls input.
    if (!std::getline(*in, line)) return "too few lines in " + (path.empty() ? "input" : path);
    // Dropping a trailing CR makes files with CRLF endings give the same value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out->push_back(line);
  }
  return {};
}

// The state all threads share per terminal.
struct TermState {
  // NowMs time until which the terminal is down; zero means it never rebooted. The agent loop
  // writes it and check-in workers read it, which is why it is atomic.
  std::atomic<std::int64_t> quiet_until{0};
  // Set by a reboot and cleared by the next successful check-in, which then logs Reboot instead of
  // Checkin.
  std::atomic<bool> rebooted{false};
};

// ------------------------------------------------------------ agents ----

enum class Kind { kReport, kPrompt, kPc, kRsh };

// The answered flag makes later bytes count as command input instead of being parsed, and
// stderr_tried limits the second channel to one attempt.
struct RshState {
  RshParser parser;
  bool answered = false;
  bool stderr_tried = false;
};

// One accepted connection. out holds bytes not yet sent, close_after closes the connection once
// out drains, and reboot_after takes the terminal down at that moment. proto is chosen by the
// listener's kind and stays monostate for report connections.
struct Conn {
  int fd = -1;
  int stderr_fd = -1;
  std::size_t term = 0;
  Kind kind = Kind::kReport;
  std::variant<std::monostate, KxPrompt, PcAgent, RshState> proto;
  std::string out;
  bool close_after = false;
  bool reboot_after = false;
  std::int64_t last_activity = 0;
  std::int64_t hold_until = 0;  // a slow answer waits until then
  sockaddr_in peer{};
};

// term and kind are copied into each connection accepted from this listener.
struct Listener {
  int fd = -1;
  std::size_t term = 0;
  Kind kind = Kind::kReport;
};

// All members are used only by the thread that calls RunOnce, except states_, which the check-in
// workers also read.
class AgentLoop {
 public:
  AgentLoop(const Options& o, const Secrets& s, const std::vector<Terminal>& fleet,
            std::vector<TermState>& states, std::ostream& log)
      : o_(o), s_(s), fleet_(fleet), states_(states), log_(log), rng_(o.fleet.seed ^ 0xA5A5) {}
  ~AgentLoop() {
    // The entries are not erased because the map is being iterated, and the map is destroyed right
    // after.
    for (auto& [fd, c] : conns_) CloseConn(c, false);
    for (auto& ls : listeners_) {
      for (auto& l : ls) ::close(l.fd);
    }
    if (epoll_ >= 0) ::close(epoll_);
  }
  AgentLoop(const AgentLoop&) = delete;
  AgentLoop& operator=(const AgentLoop&) = delete;

  // Opens the listeners of the first `count` terminals; false when none at all.
  bool Open(std::size_t count) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) return false;
    // There is one slot per terminal, so a terminal's index is its slot. On failure the vector is
    // shrunk, so served() counts only terminals that opened in full.
    listeners_.resize(count);
    // Port 514 is tried once; without it no terminal has a remote shell.
    rsh_ = true;
    for (std::size_t i = 0; i < count; ++i) {
      // errno here comes from the socket, bind or listen call that failed. Open still returns
      // true, and the terminals before i stay served.
      if (!OpenTerminal(i)) {
        log_ << "fleetsim: agents served for the first " << i << " terminals only ("
             << std::strerror(errno) << ")\n";
        listeners_.resize(i);
        break;
      }
    }
    return true;
  }
  [[nodiscard]] std::size_t served() const { return listeners_.size(); }

  void RunOnce(int timeout_ms) {
    epoll_event events[64];
    // Waits at most timeout_ms. On error or timeout, n is -1 or 0, which skips the loop so Tick
    // still runs.
    const int n = epoll_wait(epoll_, events, 64, timeout_ms);
    for (int i = 0; i < n; ++i) {
      const auto data = events[i].data.u64;
      // A set top bit marks a listener, packed as in OpenTerminal: the terminal in bits 32 to 62
      // and the listener index in the low 32 bits. Any other value is a connection fd.
      if ((data >> 63) != 0) {
        Accept(static_cast<std::size_t>((data >> 32) & 0x7FFFFFFF),
               static_cast<std::size_t>(data & 0xFFFFFFFF));
      } else {
        const int fd = static_cast<int>(data);
        auto it = conns_.find(fd);
        // An earlier event in the same batch may already have closed this fd.
        if (it == conns_.end()) continue;
        if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) Read(it->second);
        // Looked up again because Read may have closed and erased the connection, which
        // invalidates the iterator.
        it = conns_.find(fd);
        if (it != conns_.end()) Flush(it->second);
      }
    }
    Tick();
  }

 private:
  // The cap on open connections across all terminals, checked in Accept.
  static constexpr std::size_t kMaxConnections = 512;

  // A PC gets one prompt-port listener, and any other terminal gets report and prompt listeners.
  // Each terminal also gets a remote shell listener while rsh_ holds.
  bool OpenTerminal(std::size_t i) {
    const Terminal& t = fleet_[i];
    std::vector<std::pair<Kind, std::uint16_t>> ports;
    if (t.pc()) {
      ports = {{Kind::kPc, kPromptPort}};
    } else {
      ports = {{Kind::kReport, kReportPort}, {Kind::kPrompt, kPromptPort}};
    }
    if (rsh_) ports.emplace_back(Kind::kRsh, kRshPort);
    for (const auto& [kind, port] : ports) {
      const int fd = Listen(t.address, port);
      if (fd < 0) {
        // Only the first terminal may switch the remote shell off, and only for permission or
        // in-use errors. A later terminal that fails on that port fails as a whole.
        if (kind == Kind::kRsh && i == 0 && (errno == EACCES || errno == EADDRINUSE)) {
          log_ << "fleetsim: no remote shell: port 514 cannot be bound (" << std::strerror(errno)
               << ")\n";
          rsh_ = false;
          continue;
        }
        // Closing the partial set keeps each terminal either fully served or not served at all.
        for (auto& l : listeners_[i]) ::close(l.fd);
        listeners_[i].clear();
        return false;
      }
      listeners_[i].push_back({fd, i, kind});
      epoll_event ev{};
      ev.events = EPOLLIN;
      // For example, terminal 3's second listener packs as (1<<63) | (3<<32) | 1.
      ev.data.u64 = (1ULL << 63) | (std::uint64_t{i} << 32) | (listeners_[i].size() - 1);
      epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    }
    return true;
  }

  static int Listen(std::uint32_t address, std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    // Lets a listener closed by a reboot bind its address again while old connections are still
    // closing.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
      // errno is kept across close so OpenTerminal can test it and print it.
      const int e = errno;
      ::close(fd);
      errno = e;
      return -1;
    }
    return fd;
  }

  void Accept(std::size_t term, std::size_t index) {
    // Skips events from listeners that a reboot earlier in this batch has cleared.
    if (term >= listeners_.size() || index >= listeners_[term].size()) return;
    // Copied because Flush below can reboot the terminal and clear its listeners. accept4 then
    // fails on the closed fd and the loop ends.
    const Listener l = listeners_[term][index];
    // Accepts until accept4 fails, which drains the backlog of this non-blocking listener.
    while (true) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      const int fd =
          accept4(l.fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      // Connections over the cap are accepted and closed at once, so the listener does not stay
      // readable.
      if (conns_.size() >= kMaxConnections) {
        ::close(fd);
        continue;
      }
      Conn c;
      c.fd = fd;
      c.term = term;
      c.kind = l.kind;
      c.peer = peer;
      c.last_activity = NowMs();
      // With probability fault_rate a connection is faulted. Half of those are closed unanswered,
      // and the other half get their answer held for 2000 ms.
      if (o_.fault_rate > 0 && rng_.Unit() < o_.fault_rate) {
        if (rng_.Below(2) == 0) {
          ::close(fd);  // a dropped answer
          ++faults_;
          continue;
        }
        c.hold_until = c.last_activity + 2000;  // a slow one
      }
      const Terminal& t = fleet_[term];
      switch (l.kind) {
        case Kind::kReport:
          c.out = DiagnosticReport(t);
          c.close_after = true;
          break;
        case Kind::kPrompt: {
          KxPrompt p(t, s_.prompt_password);
          c.out = p.Greeting();
          c.proto = std::move(p);
          break;
        }
        case Kind::kPc: {
          // The value lies in 1,000,000 to 1,000,999,999, which fits an int32.
          const auto challenge = static_cast<std::int32_t>(1000000 + rng_.Below(1000000000));
          c.proto = PcAgent(t, o_.handshake, challenge);
          break;
        }
        case Kind::kRsh:
          // The remote shell sends nothing until the client's request has been parsed.
          c.proto = RshState{};
          break;
      }
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = static_cast<std::uint64_t>(fd);
      epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
      auto [it, inserted] = conns_.emplace(fd, std::move(c));
      (void)inserted;
      // Sends the greeting or report at once. A report connection closes as soon as it drains.
      Flush(it->second);
    }
  }

  void Read(Conn& c) {
    char buf[4096];
    const ssize_t n = ::read(c.fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      // The peer is gone or done sending; what is left still goes out.
      if (c.out.empty() || c.hold_until > NowMs()) {
        CloseConn(c, true);
      } else {
        // Watching only for writability stops repeated end-of-file wakeups while the rest drains.
        // Flush closes the connection afterwards.
        c.close_after = true;
        epoll_event ev{};
        ev.events = EPOLLOUT;
        ev.data.u64 = static_cast<std::uint64_t>(c.fd);
        epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
      }
      return;
    }
    c.last_activity = NowMs();
    if (c.close_after) return;  // the answer is complete; later bytes are dropped
    const std::string_view bytes(buf, static_cast<std::size_t>(n));
    Reply r;
    if (auto* p = std::get_if<KxPrompt>(&c.proto)) {
      r = p->Feed(bytes);
    } else if (auto* pc = std::get_if<PcAgent>(&c.proto)) {
      r = pc->Feed(bytes);
    } else if (auto* rsh = std::get_if<RshState>(&c.proto)) {
      // Once an answer exists, further bytes count as the command's standard input.
      if (rsh->answered) return;  // standard input of the command: unused
      const auto status = rsh->parser.Feed(bytes);
      const auto& req = rsh->parser.request();
      std::string refused;
      if (status == RshParser::Status::kRefused) {
        refused = rsh->parser.error();
      } else if (rsh->parser.port_known() && req.stderr_port != 0 && !rsh->stderr_tried) {
        rsh->stderr_tried = true;
        refused = ConnectStderr(c, req.stderr_port);
      }
      if (!refused.empty()) {
        // A leading byte 1 marks an error in the remote shell protocol, and the connection closes
        // after it.
        r = {"\1" + refused + "\n", true, false};
      } else if (status == RshParser::Status::kMore) {
        return;
      } else {
        r = RshAnswer(fleet_[c.term], req.command, s_.rsh_password);
      }
      // Any outcome other than needing more bytes ends parsing.
      rsh->answered = true;
    } else {
      return;  // the report port takes nothing
    }
    c.out += r.send;
    // The flags only accumulate, so a later reply cannot cancel a close or reboot asked for
    // earlier.
    c.close_after = c.close_after || r.close;
    c.reboot_after = c.reboot_after || r.reboot;
  }

  // The remote shell's second channel: to the client's own address, from a
  // reserved port of the terminal's, as the protocol wants it.
  std::string ConnectStderr(Conn& c, std::uint16_t port) {
    // The requested port must lie in 512 to 1023, for example 1022.
    if (port < 512 || port >= 1024) return "2nd port not reserved.";
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "Can't make pipe.";
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(fleet_[c.term].address);
    bool bound = false;
    // Tries the terminal's reserved ports downward from 1023 until one binds.
    for (std::uint16_t p = 1023; p >= 512 && !bound; --p) {
      local.sin_port = htons(p);
      bound = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    // On Linux the send timeout on this blocking socket also limits connect, so a silent client
    // stalls the loop for at most two seconds.
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // The client's own address with the port it asked for.
    sockaddr_in peer = c.peer;
    peer.sin_port = htons(port);
    if (!bound || connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
      ::close(fd);
      return "Can't connect to stderr port.";
    }
    c.stderr_fd = fd;
    return {};
  }

  void Flush(Conn& c) {
    // A held answer sends nothing until Tick clears hold_until.
    if (c.hold_until > NowMs()) return;
    while (!c.out.empty()) {
      const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      // When the socket buffer is full, the rest stays in out and EPOLLOUT is added below.
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) {
        CloseConn(c, true);
        return;
      }
      // send may take only part of the bytes, so only those are removed.
      c.out.erase(0, static_cast<std::size_t>(n));
    }
    epoll_event ev{};
    ev.events = c.out.empty() ? EPOLLIN : EPOLLIN | EPOLLOUT;
    ev.data.u64 = static_cast<std::uint64_t>(c.fd);
    if (c.out.empty() && c.close_after) {
      // Quiet before the client sees the close, so it never reaches the old listener.
      if (c.reboot_after) Reboot(c.term);
      CloseConn(c, true);
      return;
    }
    // EPOLLOUT stays set only while bytes remain, so an idle connection does not wake the loop.
    epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
  }

  // With erase false the caller must remove the map entry. After an erasing call, c refers to
  // freed storage.
  void CloseConn(Conn& c, bool erase) {
    const int fd = c.fd;
    ::close(fd);
    if (c.stderr_fd >= 0) ::close(c.stderr_fd);
    if (erase) conns_.erase(fd);
  }

  // The terminal goes quiet: its listeners close until the reboot is over.
  void Reboot(std::size_t term) {
    // For example, reboot_seconds of 30 sets quiet_until to now plus 30000.
    states_[term].quiet_until = NowMs() + ToMs(o_.reboot_seconds);
    states_[term].rebooted = true;
    if (term < listeners_.size()) {
      for (auto& l : listeners_[term]) ::close(l.fd);
      listeners_[term].clear();
      // Queued so Tick reopens the listeners once quiet_until passes. Terminals beyond served()
      // only get the quiet period.
      rebooting_.push_back(term);
    }
  }

  void Tick() {
    const std::int64_t now = NowMs();
    std::vector<int> idle;
    for (auto& [fd, c] : conns_) {
      // A late answer is the agent's delay, not the client's idleness.
      if (now - std::max(c.last_activity, c.hold_until) > ToMs(o_.idle_seconds)) {
        idle.push_back(fd);
      }
    }
    // The connections are closed after the scan because erasing during iteration would invalidate
    // it.
    for (const int fd : idle) CloseConn(conns_.at(fd), true);
    std::vector<int> held;
    for (auto& [fd, c] : conns_) {
      // Expired holds are collected first because Flush can erase connections.
      if (c.hold_until != 0 && c.hold_until <= now) held.push_back(fd);
    }
    for (const int fd : held) {
      auto it = conns_.find(fd);
      if (it == conns_.end()) continue;
      it->second.hold_until = 0;
      Flush(it->second);
    }
    for (auto it = rebooting_.begin(); it != rebooting_.end();) {
      if (states_[*it].quiet_until.load() <= now) {
        // A failed reopen is not retried, so the terminal serves no agents for the rest of the
        // run.
        if (!OpenTerminal(*it)) {
          log_ << "fleetsim: " << fleet_[*it].name << " lost its agents after the reboot\n";
        }
        it = rebooting_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const Options& o_;
  const Secrets& s_;
  const std::vector<Terminal>& fleet_;
  std::vector<TermState>& states_;
  std::ostream& log_;
  Random rng_;
  int epoll_ = -1;
  bool rsh_ = true;
  std::vector<std::vector<Listener>> listeners_;
  std::unordered_map<int, Conn> conns_;
  std::vector<std::size_t> rebooting_;
  std::size_t faults_ = 0;
};

// ---------------------------------------------------------- check-ins ----

struct Counters {
  // Every worker increments these without the pool's lock, and the main loop reads them.
  std::atomic<std::uint64_t> checkins{0};
  std::atomic<std::uint64_t> failed{0};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> enrolled{0};
};

// Workers share a min-heap of (due time, terminal) under mu_. Each worker pops the earliest entry,
// runs one round without the lock and pushes back the returned time. A terminal is therefore in at
// most one worker's hands at a time.
class CheckinPool {
 public:
  CheckinPool(const Options& o, const Secrets& s, const std::vector<Terminal>& fleet,
              std::vector<TermState>& states, std::ostream& log)
      : o_(o), s_(s), fleet_(fleet), states_(states), log_(log), node_keys_(fleet.size()) {
    Random rng(o.fleet.seed ^ 0x5A5A);
    const std::int64_t now = NowMs();
    // The first round is spread over one interval, as terminals come up at
    // different times.
    for (std::size_t i = 0; i < fleet.size(); ++i) {
      // Delays fall in [0, half an interval): an interval of 60 s gives 0 to 30 s.
      due_.push({now + static_cast<std::int64_t>(rng.Unit() * ToMs(o.interval_seconds) * 0.5), i});
    }
  }
  ~CheckinPool() { Stop(); }
  CheckinPool(const CheckinPool&) = delete;
  CheckinPool& operator=(const CheckinPool&) = delete;

  void Start() {
    // The threads capture this, so Stop must run before the members go away, which the destructor
    // ensures.
    for (int w = 0; w < o_.workers; ++w) threads_.emplace_back([this, w] { Work(w); });
  }
  // stop_ is set under the lock, so a worker between its check and its wait cannot miss the
  // notify. A second call finds no threads and returns.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  Counters& counters() { return counters_; }

 private:
  using Due = std::pair<std::int64_t, std::size_t>;

  void Work(int worker) {
    // Each worker has its own generator, so no random state is shared across threads.
    Random rng(o_.fleet.seed * 31 + static_cast<std::uint64_t>(worker));
    // One client per worker keeps its own kept-alive connection, with no httplib state shared
    // between threads.
    httplib::Client http(o_.portal_url);
    http.set_keep_alive(true);
    http.set_connection_timeout(5, 0);
    http.set_read_timeout(30, 0);
    http.set_write_timeout(10, 0);
    if (!o_.ca_file.empty()) http.set_ca_cert_path(o_.ca_file.c_str());
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (due_.empty()) {
        cv_.wait(lock);
        continue;
      }
      const Due next = due_.top();
      const std::int64_t now = NowMs();
      if (next.first > now) {
        // Sleeps until the earliest due time. A push or Stop wakes the worker sooner, and the loop
        // then checks again.
        cv_.wait_for(lock, Ms(next.first - now));
        continue;
      }
      due_.pop();
      // The lock is released during the network round so other workers can take other terminals.
      lock.unlock();
      const std::int64_t again = Cycle(http, rng, next.second);
      lock.lock();
      if (again >= 0) {
        due_.push({again, next.second});
        // Wakes one waiter because the new entry may now be the earliest.
        cv_.notify_one();
      }
    }
  }

  // One round of a terminal; the time of its next round, or -1 for none.
  std::int64_t Cycle(httplib::Client& http, Random& rng, std::size_t i) {
    const Terminal& t = fleet_[i];
    const std::int64_t now = NowMs();
    // With jitter 0.1 the stretch lies in [0.9, 1.1), so a 60 s interval gives 54 to 66 s.
    const double stretch = 1.0 + o_.jitter * (2.0 * rng.Unit() - 1.0);
    const std::int64_t next = now + static_cast<std::int64_t>(ToMs(o_.interval_seconds) * stretch);
    // A rebooting terminal skips the round and is due again as soon as its quiet period ends.
    if (const std::int64_t quiet = states_[i].quiet_until.load(); quiet > now) return quiet;
    if (o_.fault_rate > 0 && rng.Unit() < o_.fault_rate) {
      ++counters_.dropped;
      return next;
    }
    std::string user = s_.user;
    std::string password = s_.password;
    // With an enrollment secret, a terminal logs in with its own key and the node key returned by
    // enrolling. Otherwise the shared user and password apply.
    if (!s_.enroll_secret.empty()) {
      if (node_keys_[i].empty()) {
        http.set_basic_auth(t.key.c_str(), s_.enroll_secret.c_str());
        const auto res = http.Post(("/terminal/enroll?id=" + t.key).c_str(), "", "text/plain");
        if (!res || res->status != 200) {
          ++counters_.failed;
          // Returning -1 leaves the terminal off the queue for the rest of the run.
          if (res && res->status == 409) {
            log_ << "fleetsim: " << t.key
                 << " is enrolled already (approve or revoke it with dockportal); it stays away\n";
            return -1;
          }
          return next;
        }
        std::string key = res->body;
        while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
        node_keys_[i] = std::move(key);
        ++counters_.enrolled;
      }
      user = t.key;
      password = node_keys_[i];
    }
    // With no user, no credentials are set on the client.
    if (!user.empty()) http.set_basic_auth(user.c_str(), password.c_str());
    const auto res = http.Post("/terminal/checkin", CheckinRecord(t), "application/xml");
    if (!res || res->status != 204) {
      ++counters_.failed;
      // A 401 discards the node key so that the next round enrolls again.
      if (res && res->status == 401 && !s_.enroll_secret.empty()) node_keys_[i].clear();
      return next;
    }
    ++counters_.checkins;
    const std::string model = std::to_string(t.model);
    // The response is not examined.
    http.Get(("/terminal/update?model=" + model).c_str());
    const auto env = http.Get(("/terminal/environment?id=" + t.key + "&model=" + model).c_str());
    if (env && env->status == 200) {
      if (const auto url = ConfigUrl(env->body)) http.Get(url->c_str());
    }
    // exchange clears the flag, so only one log entry says Reboot.
    const char* what = states_[i].rebooted.exchange(false) ? "Reboot" : "Checkin";
    http.Post("/terminal/log", LogEntry(t, what, "in"), "application/xml");
    return next;
  }

  const Options& o_;
  const Secrets& s_;
  const std::vector<Terminal>& fleet_;
  std::vector<TermState>& states_;
  std::ostream& log_;
  std::vector<std::string> node_keys_;  // touched only by the worker holding the terminal
  std::priority_queue<Due, std::vector<Due>, std::greater<>> due_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
  Counters counters_;
};

// Listeners per terminal: two or three.
std::size_t AgentBudget(const Options& o, const std::vector<Terminal>& fleet, std::ostream& log) {
  // Raises the soft open-file limit to the hard one where the hard limit is higher.
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  // Read again so lim holds the limit actually in force, even if setrlimit failed.
  getrlimit(RLIMIT_NOFILE, &lim);
  // Room for connections, portal clients and the rest of the process.
  const std::uint64_t reserve = 512 + 64 + static_cast<std::uint64_t>(o.workers) * 4;
  std::uint64_t left = lim.rlim_cur > reserve ? lim.rlim_cur - reserve : 0;
  std::size_t count = 0;
  for (const auto& t : fleet) {
    // Matches OpenTerminal with the remote shell counted. For example, 416 left with no PCs serves
    // 138 terminals.
    const std::uint64_t need = t.pc() ? 2 : 3;
    if (left < need) break;
    left -= need;
    ++count;
  }
  // Zero means no cap.
  if (o.max_agent_terminals != 0) count = std::min(count, o.max_agent_terminals);
  if (count < fleet.size()) {
    log << "fleetsim: agents for the first " << count << " of " << fleet.size()
        << " terminals (open-file limit " << lim.rlim_cur << "); check-ins for all\n";
  }
  return count;
}

}  // namespace

// Returns an empty string on success or the first error. Lines from every file accumulate in one
// vector, so each value is taken from its end.
std::string LoadSecrets(const Options& o, Secrets* out) {
  std::vector<std::string> lines;
  if (!o.enroll_secret_file.empty()) {
    if (auto e = ReadFirstLines(o.enroll_secret_file, 1, &lines); !e.empty()) return e;
    out->enroll_secret = lines.back();
    if (out->enroll_secret.empty()) return "empty enrollment secret";
  }
  if (!o.login_file.empty() || o.login_stdin) {
    // Standard input takes precedence over login_file when both are given.
    auto e = o.login_stdin ? ReadFirstLines("", 2, &lines, &std::cin)
                           : ReadFirstLines(o.login_file, 2, &lines);
    if (!e.empty()) return e;
    // The user name is the first of the two lines just read.
    out->user = lines[lines.size() - 2];
    out->password = lines.back();
    if (out->user.empty()) return "empty user name";
  }
  if (!o.prompt_password_file.empty()) {
    if (auto e = ReadFirstLines(o.prompt_password_file, 1, &lines); !e.empty()) return e;
    out->prompt_password = lines.back();
    if (out->prompt_password.empty()) return "empty prompt password";
  }
  if (!o.rsh_password_file.empty()) {
    if (auto e = ReadFirstLines(o.rsh_password_file, 1, &lines); !e.empty()) return e;
    // Unlike the other secrets, an empty remote shell password is accepted.
    out->rsh_password = lines.back();
  }
  return {};
}

int RunFleet(const Options& o, const Secrets& secrets, const std::atomic<bool>& stop,
             std::ostream& log) {
  // agents and pool hold references to fleet, states and log, which are declared earlier and so
  // outlive them.
  const std::vector<Terminal> fleet = GenerateFleet(o.fleet);
  std::vector<TermState> states(fleet.size());
  std::unique_ptr<AgentLoop> agents;
  if (o.agents) {
    agents = std::make_unique<AgentLoop>(o, secrets, fleet, states, log);
    // Open fails only when epoll cannot be created; serving fewer terminals, or none, still counts
    // as started.
    if (!agents->Open(AgentBudget(o, fleet, log))) {
      log << "fleetsim: cannot start the event loop\n";
      return 1;
    }
  }
  std::unique_ptr<CheckinPool> pool;
  if (o.checkins) {
    pool = std::make_unique<CheckinPool>(o, secrets, fleet, states, log);
    pool->Start();
  }
  log << "fleetsim: " << fleet.size() << " terminals from " << DottedQuad(o.fleet.first_address)
      << (agents ? ", agents for " + std::to_string(agents->served()) : std::string())
      << (pool ? ", check-ins to " + o.portal_url : std::string()) << "\n";
  log.flush();
  if (!o.ready_file.empty()) {
    // Written under a temporary name and then renamed, so a watcher never reads a half-written
    // file.
    const std::string tmp = o.ready_file + ".tmp";
    std::ofstream(tmp) << fleet.size() << "\n";
    std::rename(tmp.c_str(), o.ready_file.c_str());
  }
  // An end of zero means the run lasts until stop.
  const std::int64_t end = o.duration_seconds > 0 ? NowMs() + ToMs(o.duration_seconds) : 0;
  std::int64_t report = NowMs() + 30000;
  while (!stop.load() && (end == 0 || NowMs() < end)) {
    if (agents) {
      // RunOnce blocks for at most 100 ms, so stop and the end time are checked at least that
      // often.
      agents->RunOnce(100);
    } else {
      std::this_thread::sleep_for(Ms(100));
    }
    if (pool && NowMs() >= report) {
      // Advancing by a fixed step keeps a 30 s cadence however late the report ran.
      report += 30000;
      log << "fleetsim: " << pool->counters().checkins << " check-ins, " << pool->counters().failed
          << " failed\n";
      log.flush();
    }
  }
  if (pool) {
    // Stop joins the workers, so the final counters are complete.
    pool->Stop();
    log << "fleetsim: " << pool->counters().checkins << " check-ins, " << pool->counters().failed
        << " failed, " << pool->counters().dropped << " dropped, " << pool->counters().enrolled
        << " enrolled\n";
  }
  return 0;
}

}  // namespace orv::sim
