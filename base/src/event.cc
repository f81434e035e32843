/*
 * Event is an eventfd counter opened non-blocking: Set adds one, Reset reads the counter back to
 * zero. Testing and waiting only poll for readability, so IsSet and Wait never consume the signal.
 * Wait is WaitAny over a single event.
 */
#include "orv/base/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

namespace orv::base {

// A failed eventfd leaves fd_ at -1, which valid() reports.
Event::Event() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Event::~Event() {
  if (fd_ >= 0) close(fd_);
}

Event::Event(Event&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Event& Event::operator=(Event&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Event::Set() {
  const std::uint64_t one = 1;
  // EAGAIN only when the counter is saturated, which still means "set".
  while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Event::Reset() {
  std::uint64_t value = 0;
  // A non-blocking read returns EAGAIN when the counter is already zero, so Reset on an unset
  // event returns at once.
  while (read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

bool Event::IsSet() const { return Wait(std::chrono::milliseconds(0)); }

bool Event::Wait(std::chrono::milliseconds timeout) const { return WaitAny({this}, timeout) == 0; }

int WaitAny(std::initializer_list<const Event*> events, std::chrono::milliseconds timeout) {
  std::vector<pollfd> fds;
  fds.reserve(events.size());
  for (const Event* e : events) fds.push_back(pollfd{e->fd(), POLLIN, 0});
  // The deadline is fixed once, so a poll retried after EINTR waits only the time left. A negative
  // timeout never uses it and polls with -1.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int ms = -1;
    if (timeout.count() >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    const int n = poll(fds.data(), fds.size(), ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kWaitFailed;
    }
    if (n == 0) return kWaitTimeout;
    // Scanning from index 0 makes the lowest set event win when several are ready.
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) != 0) return static_cast<int>(i);
      if ((fds[i].revents & (POLLERR | POLLNVAL)) != 0) return kWaitFailed;
    }
  }
}

}  // namespace orv::base
