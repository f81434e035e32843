/*
 * Counts failed logins per account name and per client address, and turns repeated failures into a
 * lock whose length doubles with each further failure, up to a cap. Both tables sit behind one
 * mutex: Wait reports the longer of the two remaining locks, Failure raises both counts, and
 * Success clears only the name's record, so an address keeps its count across names. Records quiet
 * for forget_after are dropped when they are next touched, and a full table evicts its least
 * severe record. IPv6 clients are counted by their /64 network.
 */
#include "orv/portal/login_throttle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

namespace orv::portal {

namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

// Names are cut to this many bytes before they become keys, so a long name cannot make a large
// record; names that share their first 64 bytes share one record.
constexpr std::size_t kMaxNameBytes = 64;

std::string NameKey(std::string_view name) {
  return std::string(name.substr(0, std::min(name.size(), kMaxNameBytes)));
}

}  // namespace

// The text is cut to 64 bytes before parsing. An IPv4 address stays as given, and an IPv4-mapped
// IPv6 address becomes its dotted IPv4 form so both count together. Any other IPv6 address keeps
// only its first 8 bytes: 2001:db8:1:2:aaaa::1 gives "2001:0db8:0001:0002::/64". Text that parses
// as neither comes back cut but otherwise unchanged.
std::string AddressBucket(std::string_view address) {
  std::string text(address.substr(0, std::min<std::size_t>(address.size(), 64)));
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return text;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    const unsigned char* b = v6.s6_addr;
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::equal(std::begin(kMapped), std::end(kMapped), b)) {
      char out[INET_ADDRSTRLEN];
      std::snprintf(out, sizeof out, "%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
      return out;
    }
    char out[40];
    std::snprintf(out, sizeof out, "%02x%02x:%02x%02x:%02x%02x:%02x%02x::/64", b[0], b[1], b[2],
                  b[3], b[4], b[5], b[6], b[7]);
    return out;
  }
  return text;
}

// With no clock given, the steady clock is used; tests pass a lambda so they can move time by
// hand.
LoginThrottle::LoginThrottle(ThrottleLimits limits, Clock clock)
    : limits_(limits),
      clock_(clock ? std::move(clock) : Clock([] { return steady_clock::now(); })) {}

// Returns 0 when the key has no record, fewer than free_failures failures, or a lock already over.
// A record whose last failure is forget_after or more ago is erased here, so reading also prunes.
// Callers hold mutex_.
seconds LoginThrottle::WaitIn(Table* table, const std::string& key, int free_failures,
                              steady_clock::time_point now) {
  const auto it = table->find(key);
  if (it == table->end()) return seconds(0);
  const Record& r = it->second;
  if (now - r.last_failure >= limits_.forget_after) {
    table->erase(it);
    return seconds(0);
  }
  if (r.failures < free_failures || now >= r.locked_until) return seconds(0);
  // The wait is rounded up to whole seconds and is at least 1 while a lock is on, so a locked
  // caller never sees 0: 1.5 s left gives 2, and 1 ms left gives 1.
  const auto left = std::chrono::ceil<seconds>(r.locked_until - now);
  return std::max(left, seconds(1));
}

void LoginThrottle::MakeRoom(Table* table, steady_clock::time_point now) {
  // This only acts once the table is full, so after the caller's one insertion the size is still
  // at most max_records.
  if (table->size() < limits_.max_records) return;
  std::erase_if(
      *table, [&](const auto& kv) { return now - kv.second.last_failure >= limits_.forget_after; });
  if (table->size() < limits_.max_records) return;
  // Still full: drop the least severe record (fewest failures, oldest).
  auto victim = table->begin();
  // The scan picks the fewest failures, and on a tie the oldest last failure. A flood of single
  // failures therefore evicts its own records before a locked one.
  for (auto it = table->begin(); it != table->end(); ++it) {
    const Record& a = it->second;
    const Record& v = victim->second;
    if (a.failures < v.failures || (a.failures == v.failures && a.last_failure < v.last_failure)) {
      victim = it;
    }
  }
  table->erase(victim);
}

void LoginThrottle::FailIn(Table* table, const std::string& key, int free_failures,
                           steady_clock::time_point now) {
  auto it = table->find(key);
  // A forgotten record is reset in place rather than erased, so counting starts over at this
  // failure.
  if (it != table->end() && now - it->second.last_failure >= limits_.forget_after) {
    it->second = Record{};
  }
  if (it == table->end()) {
    MakeRoom(table, now);
    it = table->emplace(key, Record{}).first;
  }
  Record& r = it->second;
  // The count stops at 1000 so it cannot overflow; the doublings are capped at 30 on their own.
  if (r.failures < 1000) ++r.failures;
  r.last_failure = now;
  // The lock starts once failures reach free_failures and is measured from this failure. With
  // free_failures 3, first_delay 1 s and max_delay 8 s, the 3rd failure locks for 1 s, the 4th for
  // 2 s, the 5th for 4 s, and the 6th and later for 8 s.
  if (r.failures >= free_failures) {
    const int doublings = std::min(r.failures - free_failures, 30);
    auto delay = limits_.first_delay;
    for (int i = 0; i < doublings && delay < limits_.max_delay; ++i) delay *= 2;
    r.locked_until = now + std::min(delay, limits_.max_delay);
  }
}

// The clock is read before the mutex is taken. An empty name or address is skipped, and the result
// is the larger of the two waits.
seconds LoginThrottle::Wait(std::string_view name, std::string_view address) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  seconds wait(0);
  if (!name.empty()) wait = WaitIn(&names_, NameKey(name), limits_.name_free_failures, now);
  if (!address.empty()) {
    wait = std::max(
        wait, WaitIn(&addresses_, AddressBucket(address), limits_.address_free_failures, now));
  }
  return wait;
}

void LoginThrottle::Failure(std::string_view name, std::string_view address) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  if (!name.empty()) FailIn(&names_, NameKey(name), limits_.name_free_failures, now);
  if (!address.empty()) {
    FailIn(&addresses_, AddressBucket(address), limits_.address_free_failures, now);
  }
}

// Only the name's record is erased. The address keeps its failures, so one good login from an
// address does not clear guesses made there under other names.
void LoginThrottle::Success(std::string_view name) {
  std::lock_guard lock(mutex_);
  names_.erase(NameKey(name));
}

std::size_t LoginThrottle::name_records() const {
  std::lock_guard lock(mutex_);
  return names_.size();
}

std::size_t LoginThrottle::address_records() const {
  std::lock_guard lock(mutex_);
  return addresses_.size();
}

}  // namespace orv::portal
