#pragma once

// Slows down password guessing: failed logins are counted per name (user
// name, terminal key) and per client address. Past a few failures further
// attempts are refused, without checking the password, for a time that
// doubles with each failure up to a cap. Pure apart from the clock, which
// is injected; thread-safe; the tables are bounded.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orv::portal {

struct ThrottleLimits {
  // Failures allowed before attempts are refused. An address gets more: a
  // site's terminals may all come from one NAT address.
  int name_free_failures = 5;
  int address_free_failures = 20;
  std::chrono::seconds first_delay{1};
  std::chrono::seconds max_delay{300};
  // A record without a failure for this long starts again from zero.
  std::chrono::seconds forget_after{3600};
  // Records kept per table; past it the least severe records go first.
  std::size_t max_records = 4096;
};

class LoginThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit LoginThrottle(ThrottleLimits limits = {}, Clock clock = nullptr);
  LoginThrottle(const LoginThrottle&) = delete;
  LoginThrottle& operator=(const LoginThrottle&) = delete;

  // Zero when `name` from `address` may try now; else the seconds to wait
  // (at least 1). An empty name or address is not counted.
  std::chrono::seconds Wait(std::string_view name, std::string_view address);
  void Failure(std::string_view name, std::string_view address);
  // Forgets the name's failures (the address keeps its own).
  void Success(std::string_view name);

  [[nodiscard]] std::size_t name_records() const;
  [[nodiscard]] std::size_t address_records() const;

 private:
  struct Record {
    int failures = 0;
    std::chrono::steady_clock::time_point last_failure;
    std::chrono::steady_clock::time_point locked_until;
  };
  using Table = std::unordered_map<std::string, Record>;

  std::chrono::seconds WaitIn(Table* table, const std::string& key, int free_failures,
                              std::chrono::steady_clock::time_point now);
  void FailIn(Table* table, const std::string& key, int free_failures,
              std::chrono::steady_clock::time_point now);
  void MakeRoom(Table* table, std::chrono::steady_clock::time_point now);

  ThrottleLimits limits_;
  Clock clock_;
  mutable std::mutex mutex_;
  Table names_;
  Table addresses_;
};

// The key an address is counted under: IPv4 as it is (also when mapped
// into IPv6), IPv6 by its /64 network (one host usually holds a whole /64),
// anything else by its text (cut to 64 bytes).
std::string AddressBucket(std::string_view address);

}  // namespace orv::portal
