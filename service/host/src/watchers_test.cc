/*
 * Tests the watchers that rebuild the terminal and software caches when the store's management
 * keys change. Each fixture test creates both management keys in a temporary store and puts two
 * counting caches in a shared ServiceState. It then starts Watchers with a 600 ms interval and
 * waits for the one rebuild each cache gets at start, and TearDown sets the stop event and expects
 * the watchers to end. Touch makes one change, and the tests compare the recorded rebuild times
 * and the state's flags against the interval. Two standalone tests cover the software watcher with
 * no key to watch and the interval read from the environment.
 */
#include "orv/service/watchers.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "orv/core/schema.h"
#include "orv/testsupport/temp_store.h"

namespace orv::service {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Records when each rebuild happened.
class CountingCache : public TerminalCache, public SoftwareUpdateCache {
 public:
  // Rebuild runs on watcher threads, so each call appends its time under the mutex and then wakes
  // every thread blocked in WaitFor.
  void Rebuild() override {
    const std::lock_guard lock(mutex_);
    times_.push_back(Clock::now());
    changed_.notify_all();
  }
  // The update-time methods do nothing; these tests look only at rebuild times.
  std::string UpdateTime() const override { return {}; }
  void SetUpdateTimeNow() override {}

  // Waits (generously) until at least n rebuilds happened.
  bool WaitFor(std::size_t n, milliseconds timeout = milliseconds(20000)) {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock before any waiting and after each wake-up, so
    // rebuilds that happened before the call count and spurious wake-ups are ignored; false means
    // the timeout passed first.
    return changed_.wait_for(lock, timeout, [&] { return times_.size() >= n; });
  }
  std::size_t count() {
    const std::lock_guard lock(mutex_);
    return times_.size();
  }
  Clock::time_point at(std::size_t i) {
    const std::lock_guard lock(mutex_);
    // at() throws std::out_of_range for an index not yet recorded, so callers first wait for i + 1
    // rebuilds.
    return times_.at(i);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> times_;
};

// The flags are cleared just after the rebuild returns.
template <class Pred>
bool Eventually(Pred pred) {
  // Polls every 5 ms for up to 20 s, because a flag can still be set right after WaitFor sees the
  // rebuild.
  const auto deadline = Clock::now() + milliseconds(20000);
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

class WatcherTest : public ::testing::Test {
 protected:
  // The timing checks allow 50 ms of slack below this, so a gap must be at least 550 ms.
  static constexpr milliseconds kInterval{600};

  void SetUp() override {
    store::Key key;
    ASSERT_EQ(
        core::schema::CreateManagement(core::schema::kManagedSoftware, store::Access::kFull, &key),
        store::Status::kOk);
    ASSERT_EQ(
        core::schema::CreateManagement(core::schema::kManagedTerminals, store::Access::kFull, &key),
        store::Status::kOk);
    // The caches are installed before Start, so the first rebuilds already land in them and the
    // asserts below can see them.
    state_->SetTerminalCache(terminals_);
    state_->SetSoftwareUpdateCache(software_);
    watchers_ = std::make_unique<Watchers>(state_, stop_, kInterval);
    watchers_->Start();
    // Every test begins after the initial rebuild of both caches, so each count starts at 1.
    ASSERT_TRUE(terminals_->WaitFor(1));
    ASSERT_TRUE(software_->WaitFor(1));
  }
  void TearDown() override {
    // Setting the stop event is what lets the watcher threads return; without it WaitForEnd would
    // report a failure.
    stop_->Set();
    EXPECT_TRUE(watchers_->WaitForEnd());
  }
  // One change: the key and its value in one transaction.
  static void Touch(std::string_view subkey, std::string_view value) {
    store::Key key;
    ASSERT_EQ(core::schema::OpenManagement("", store::Access::kFull, &key), store::Status::kOk);
    // The value name stays the same whatever the subkey, because only the fact of a write under
    // the watched key matters.
    const store::ValueWrite values[] = {{"Terminal Name", store::kString, value}};
    ASSERT_EQ(key.WriteValues(subkey, values), store::Status::kOk);
  }

  testsupport::TempStore store_;
  std::shared_ptr<ServiceState> state_ = std::make_shared<ServiceState>();
  std::shared_ptr<base::Event> stop_ = std::make_shared<base::Event>();
  std::shared_ptr<CountingCache> terminals_ = std::make_shared<CountingCache>();
  std::shared_ptr<CountingCache> software_ = std::make_shared<CountingCache>();
  std::unique_ptr<Watchers> watchers_;
};

TEST_F(WatcherTest, NoChangeRebuildsOnlyOnceAtStart) {
  // Three intervals with no change must bring no further rebuild and leave the stale flag clear.
  std::this_thread::sleep_for(kInterval * 3);
  EXPECT_EQ(terminals_->count(), 1U);
  EXPECT_EQ(software_->count(), 1U);
  EXPECT_FALSE(state_->terminal_cache_stale.load());
}

TEST_F(WatcherTest, OneChangeRebuildsAtOnceAndOnceMoreAnIntervalLater) {
  Touch("Managed Terminals\\0080641A2B3C", "a");
  // One change gives a rebuild at once (count 2) and another one interval later (count 3), so
  // at(2) - at(1) must be at least 600 - 50 = 550 ms.
  ASSERT_TRUE(terminals_->WaitFor(2));
  ASSERT_TRUE(terminals_->WaitFor(3));
  EXPECT_GE(terminals_->at(2) - terminals_->at(1), kInterval - milliseconds(50));
  EXPECT_TRUE(Eventually([&] { return !state_->terminal_cache_stale.load(); }));
  std::this_thread::sleep_for(kInterval * 2);
  EXPECT_EQ(terminals_->count(), 3U);
}

TEST_F(WatcherTest, AChangeDuringABulkUpdateWaitsForTheEndOfTheInterval) {
  // With the bulk flag set, the change must not rebuild at once: the second rebuild comes at least
  // 550 ms after the write, and the test then expects both flags to be cleared.
  state_->bulk_update_in_progress.store(true);
  const auto changed = Clock::now();
  Touch("Managed Terminals\\0080641A2B3C", "a");
  ASSERT_TRUE(terminals_->WaitFor(2));
  EXPECT_GE(terminals_->at(1) - changed, kInterval - milliseconds(50));
  EXPECT_TRUE(Eventually([&] { return !state_->bulk_update_in_progress.load(); }));
  EXPECT_TRUE(Eventually([&] { return !state_->terminal_cache_stale.load(); }));
}

TEST_F(WatcherTest, SoftwareChangesRebuildTheSoftwareCache) {
  // A write to the software key and a write to a subkey below it each give one more rebuild of the
  // software cache.
  Touch("Managed Software\\Setup Remote Viewer", "x");
  ASSERT_TRUE(software_->WaitFor(2));
  Touch("Managed Software\\Setup Remote Viewer\\FileList", "y");
  ASSERT_TRUE(software_->WaitFor(3));
}

TEST(WatcherStandalone, SoftwareWatcherEndsWhenItsKeyIsMissing) {
  testsupport::TempStore store;
  ServiceState state;
  base::Event stop;
  // The temporary store has no software key here, so the test passes only if the call returns on
  // its own.
  RunSoftwareWatcher(state, stop);  // returns at once: nothing to watch
  SUCCEED();
}

TEST(WatcherStandalone, CheckIntervalComesFromTheEnvironment) {
  // A number is read as milliseconds; text that is not a number, and an unset variable, both give
  // kDefaultCheckInterval.
  setenv("TIDEWATER_CHECK_INTERVAL_MS", "250", 1);
  EXPECT_EQ(CheckIntervalFromEnvironment(), milliseconds(250));
  setenv("TIDEWATER_CHECK_INTERVAL_MS", "junk", 1);
  EXPECT_EQ(CheckIntervalFromEnvironment(), kDefaultCheckInterval);
  unsetenv("TIDEWATER_CHECK_INTERVAL_MS");
  EXPECT_EQ(CheckIntervalFromEnvironment(), kDefaultCheckInterval);
}

}  // namespace
}  // namespace orv::service
