// Two notifiers on one shared file behave as two processes of one store:
// the change log between them is a plain list here, the file, the counter
// and the wake-ups are real.

#include "notifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orv/base/event.h"
#include "orv/testsupport/temp_store.h"

namespace orv::store::internal {
namespace {

using std::chrono::milliseconds;

class ListLog final : public ChangeLog {
 public:
  Status ChangesAfter(std::int64_t after, std::vector<ChangeRecord>* out) override {
    std::lock_guard lock(mutex_);
    out->clear();
    for (const ChangeRecord& r : rows_) {
      if (r.seq > after) out->push_back(r);
    }
    rows_read_ += out->size();
    return Status::kOk;
  }
  ChangeRecord Append(std::string fpath, std::uint32_t kind) {
    std::lock_guard lock(mutex_);
    rows_.push_back(ChangeRecord{++last_, std::move(fpath), kind});
    return rows_.back();
  }
  std::int64_t Last() {
    std::lock_guard lock(mutex_);
    return last_;
  }
  // Rows handed out by ChangesAfter so far.
  std::size_t RowsRead() {
    std::lock_guard lock(mutex_);
    return rows_read_;
  }

 private:
  std::mutex mutex_;
  std::vector<ChangeRecord> rows_;
  std::int64_t last_ = 0;
  std::size_t rows_read_ = 0;
};

class NotifierTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  std::string shared_ = (dir_.path() / "store.db-notify").string();
  ListLog log_;

  // Arms `signal` on `path` (values written there) after the log's last
  // change.
  Status Arm(ChangeNotifier& n, const char* path, const base::Event& signal) {
    return n.Arm(WatchRequest{path, false, kChangeLastSet, signal.fd(), 1},
                 [&](std::int64_t* latest) {
                   *latest = log_.Last();
                   return Status::kOk;
                 });
  }
};

TEST_F(NotifierTest, CommitInOneWakesTheWatchesOfTheOther) {
  ChangeNotifier writer(shared_, 0600, &log_);
  auto watcher = std::make_unique<ChangeNotifier>(shared_, 0600, &log_);
  base::Event other_key, this_key;
  ASSERT_EQ(Arm(*watcher, "R\\OTHER", other_key), Status::kOk);
  ASSERT_EQ(Arm(*watcher, "R\\A", this_key), Status::kOk);
  const std::uint64_t before = watcher->Generation();

  const ChangeRecord change = log_.Append("R\\A", kChangeLastSet);
  writer.Committed(std::span(&change, 1));
  EXPECT_NE(watcher->Generation(), before);  // one counter for both
  EXPECT_TRUE(this_key.Wait(milliseconds(10000)));
  EXPECT_FALSE(other_key.IsSet());
  // Its thread is waiting for the next wake-up; destroying it ends that.
  watcher.reset();
  EXPECT_FALSE(other_key.IsSet());
}

TEST_F(NotifierTest, ChangeWithoutWakeUpIsFoundAndInvalidatesListings) {
  // A writer killed after its commit, before it could signal.
  ChangeNotifier watcher(shared_, 0600, &log_);
  base::Event signal;
  ASSERT_EQ(Arm(watcher, "R\\A", signal), Status::kOk);
  const std::uint64_t before = watcher.Generation();
  log_.Append("R\\A", kChangeLastSet);
  EXPECT_TRUE(signal.Wait(milliseconds(10000)));
  EXPECT_NE(watcher.Generation(), before);
}

TEST_F(NotifierTest, WakeUpsReadOnlyTheNewRowsWhileAnOldWatchWaits) {
  // A watch that never fires must not make every wake-up re-read the log
  // from where it was armed: under a stream of commits that grows
  // quadratically and holds off delivery for everyone.
  ChangeNotifier writer(shared_, 0600, &log_);
  ChangeNotifier watcher(shared_, 0600, &log_);
  base::Event quiet;
  ASSERT_EQ(Arm(watcher, "R\\QUIET", quiet), Status::kOk);
  constexpr int kCommits = 40;
  for (int i = 0; i < kCommits; ++i) {
    base::Event busy;
    ASSERT_EQ(Arm(watcher, "R\\BUSY", busy), Status::kOk);
    const ChangeRecord change = log_.Append("R\\BUSY", kChangeLastSet);
    writer.Committed(std::span(&change, 1));
    ASSERT_TRUE(busy.Wait(milliseconds(10000))) << "commit " << i;
  }
  EXPECT_FALSE(quiet.IsSet());
  // Each row once, give or take a wake-up that found it already read.
  EXPECT_LE(log_.RowsRead(), static_cast<std::size_t>(2 * kCommits));
}

TEST_F(NotifierTest, WithoutTheSharedFileOnlyOwnChangesNotify) {
  const std::string nowhere = (dir_.path() / "missing" / "store.db-notify").string();
  ChangeNotifier n(nowhere, 0600, &log_);
  // No shared counter: no listing may be trusted between two reads.
  EXPECT_NE(n.Generation(), n.Generation());
  base::Event signal;
  ASSERT_EQ(Arm(n, "R\\A", signal), Status::kOk);
  const ChangeRecord change = log_.Append("R\\A", kChangeLastSet);
  n.Committed(std::span(&change, 1));
  EXPECT_TRUE(signal.IsSet());
}

TEST_F(NotifierTest, FailingPositionArmsNothing) {
  ChangeNotifier n(shared_, 0600, &log_);
  base::Event signal;
  EXPECT_EQ(n.Arm(WatchRequest{"R\\A", false, kChangeAll, signal.fd(), 1},
                  [](std::int64_t*) { return Status::kNotFound; }),
            Status::kNotFound);
  const ChangeRecord change = log_.Append("R\\A", kChangeLastSet);
  n.Committed(std::span(&change, 1));
  EXPECT_FALSE(signal.IsSet());
}

}  // namespace
}  // namespace orv::store::internal
