#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>

namespace orv::base {

// Manual-reset event a thread can wait on together with others (an eventfd:
// stays signalled until Reset). Safe to Set/Reset/Wait from any thread.
class Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  Event(Event&& other) noexcept;
  Event& operator=(Event&& other) noexcept;

  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  void Set();
  void Reset();
  [[nodiscard]] bool IsSet() const;
  // True when signalled within the timeout (negative timeout waits forever).
  bool Wait(std::chrono::milliseconds timeout) const;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

inline constexpr int kWaitTimeout = -1;
inline constexpr int kWaitFailed = -2;

// Waits until one of the events is set; returns its index (the lowest one
// set), kWaitTimeout, or kWaitFailed. A negative timeout waits forever.
int WaitAny(std::initializer_list<const Event*> events, std::chrono::milliseconds timeout);

}  // namespace orv::base
