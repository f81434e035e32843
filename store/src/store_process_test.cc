// The store shared by several processes: notifications across processes,
// concurrent writers, and writers killed at arbitrary moments.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "orv/base/event.h"
#include "orv/store/store.h"
#include "orv/testsupport/temp_store.h"

namespace orv::store {
namespace {

using std::chrono::milliseconds;
using testing::ChildProcess;

// Path of the helper program; its first argument names the action to run.
constexpr const char* kChild = ORV_STORE_TEST_CHILD;

// Runs the helper to completion. Returns -1 if it did not start, its exit code if it exited, and
// 128 if it ended any other way, such as by a signal.
int RunChild(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kChild};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child(argv);
  if (!child.started()) return -1;
  const int status = child.Wait();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Runs SQLite's integrity check on the file opened read-only and joins the result rows. A sound
// file gives exactly ok, and a file that fails to open gives an empty string.
std::string IntegrityCheck(const std::string& path) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) += values[0] != nullptr ? values[0] : "(null)";
          return 0;
        },
        &result, nullptr);
  }
  sqlite3_close(db);
  return result;
}

TEST(StoreProcesses, WatchFiresForWriteByAnotherProcess) {
  testsupport::TempStore temp;
  Key top;
  ASSERT_EQ(Create(Root::kLocalMachine, "Watched", Access::kRead, &top), Status::kOk);
  Status st = Status::kFailure;
  // A subtree watch, so the child's write two levels down should set it.
  auto signal = ArmWatch(top, true, kChangeAll, &st);
  ASSERT_EQ(st, Status::kOk);
  ASSERT_EQ(RunChild({"write", "Watched\\a\\b", "v", "1"}), 0);
  EXPECT_TRUE(signal->Wait(milliseconds(20000)));

  // A watch on values only ignores another process creating a subkey, then
  // fires for its value write.
  ASSERT_EQ(Rearm(top, false, kChangeLastSet, *signal), Status::kOk);
  ASSERT_EQ(RunChild({"write", "Watched\\c", "v", "1"}), 0);
  // 300 ms with no signal counts as the watch staying quiet.
  EXPECT_FALSE(signal->Wait(milliseconds(300)));
  ASSERT_EQ(RunChild({"write", "Watched", "v", "2"}), 0);
  EXPECT_TRUE(signal->Wait(milliseconds(20000)));
  std::string data;
  EXPECT_EQ(top.ReadValue("v", 10, nullptr, &data), Status::kOk);
  EXPECT_EQ(data, "2");
}

// The first EnumKey caches a one-entry listing. The child's new subkey must make the next EnumKey
// reload, with a at index 0 ahead of b.
TEST(StoreProcesses, ListingKeptByAHandleSeesAnotherProcesssChange) {
  testsupport::TempStore temp;
  Key k;
  ASSERT_EQ(Create(Root::kLocalMachine, "Listed\\b", Access::kFull, &k), Status::kOk);
  ASSERT_EQ(Open(Root::kLocalMachine, "Listed", Access::kRead, &k), Status::kOk);
  std::string name;
  ASSERT_EQ(k.EnumKey(0, 10, &name), Status::kOk);
  EXPECT_EQ(k.EnumKey(1, 10, &name), Status::kNoMoreItems);
  ASSERT_EQ(RunChild({"write", "Listed\\a", "v", "1"}), 0);
  ASSERT_EQ(k.EnumKey(0, 10, &name), Status::kOk);
  EXPECT_EQ(name, "a");
  ASSERT_EQ(k.EnumKey(1, 10, &name), Status::kOk);
  EXPECT_EQ(name, "b");
}

TEST(StoreProcesses, ConcurrentWritersToOneKeyLoseNothing) {
  testsupport::TempStore temp;
  constexpr int kEach = 1000;
  {
    // Both children write kEach values, named by prefix and index, into the same key.
    ChildProcess a({kChild, "writes", "Shared", "a", std::to_string(kEach)});
    ChildProcess b({kChild, "writes", "Shared", "b", std::to_string(kEach)});
    ASSERT_TRUE(a.started() && b.started());
    // Both have opened the store; start them together.
    ASSERT_TRUE(a.WriteLine("go") && b.WriteLine("go"));
    const int sa = a.Wait();
    const int sb = b.Wait();
    EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
    EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
  }
  Key k;
  ASSERT_EQ(Open(Root::kLocalMachine, "Shared", Access::kRead, &k), Status::kOk);
  KeyInfo info;
  ASSERT_EQ(k.QueryInfo(&info), Status::kOk);
  // Both sets must be complete: 2000 values, each holding its own name as data.
  EXPECT_EQ(info.values, 2U * kEach);
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < kEach; ++i) {
      const std::string name = prefix + std::to_string(i);
      std::string data;
      ASSERT_EQ(k.ReadValue(name, 100, nullptr, &data), Status::kOk) << name;
      EXPECT_EQ(data, name);
    }
  }
}

TEST(StoreProcesses, KilledWriterLeavesEveryCompletedWrite) {
  testsupport::TempStore temp;
  // A fixed seed makes the kill points the same on every run.
  std::mt19937 rng(12345);
  long long next = 0;
  std::vector<long long> done;
  for (int round = 0; round < 8; ++round) {
    ChildProcess child({kChild, "write-loop", std::to_string(next)});
    ASSERT_TRUE(child.started());
    // The child is killed after between 1 and 200 of its reported writes have been read.
    const int stop_after = std::uniform_int_distribution<int>(1, 200)(rng);
    std::string line;
    // Each line carries the number of a write the child reports as finished.
    for (int i = 0; i < stop_after && child.ReadLine(&line); ++i) done.push_back(std::stoll(line));
    child.Kill();
    // Whatever the child printed before dying also completed.
    while (child.ReadLine(&line)) done.push_back(std::stoll(line));
    const int status = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself: " << status;
    ASSERT_FALSE(done.empty());
    // Starting the next round after the last reported number keeps value names unique across
    // rounds.
    next = done.back() + 1;
    // A write the child had begun but not reported may be there too; the
    // next round starts after it either way.
    ++next;

    // Every kill must leave a file that passes SQLite's integrity check.
    EXPECT_EQ(IntegrityCheck(temp.machine_path()), "ok") << "round " << round;
  }
  for (long long i : done) {
    Key k;
    // Write i goes to subkey i mod 8 of K, as value v followed by i, with i as text for its data.
    ASSERT_EQ(Open(Root::kLocalMachine, "K\\" + std::to_string(i % 8), Access::kRead, &k),
              Status::kOk);
    std::string data;
    ASSERT_EQ(k.ReadValue("v" + std::to_string(i), 32, nullptr, &data), Status::kOk) << i;
    EXPECT_EQ(data, std::to_string(i));
  }
}

TEST(StoreProcesses, KilledBatchLosesOnlyWhatItHadNotCommitted) {
  testsupport::TempStore temp;
  constexpr int kValues = 50;
  // Opened first: a process's first use of the store writes its schema.
  Key k;
  ASSERT_EQ(Create(Root::kLocalMachine, "B", Access::kFull, &k), Status::kOk);
  // The child commits one batch of c values, then opens a second batch of p values and waits. It
  // prints a line for each stage.
  ChildProcess child({kChild, "batch-then-wait", "B", std::to_string(kValues)});
  ASSERT_TRUE(child.started());
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  ASSERT_EQ(line, "committed");
  ASSERT_TRUE(child.ReadLine(&line));
  ASSERT_EQ(line, "pending");
  // Readers do not wait for the open batch and see only what it committed.
  std::string data;
  EXPECT_EQ(k.ReadValue("c0", 32, nullptr, &data), Status::kOk);
  EXPECT_EQ(k.ReadValue("p0", 32, nullptr, &data), Status::kNotFound);
  // Killing the child while the second batch is still open must discard that batch.
  child.Kill();
  const int status = child.Wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;

  EXPECT_EQ(IntegrityCheck(temp.machine_path()), "ok");
  for (int i = 0; i < kValues; ++i) {
    EXPECT_EQ(k.ReadValue("c" + std::to_string(i), 32, nullptr, &data), Status::kOk) << i;
    EXPECT_EQ(k.ReadValue("p" + std::to_string(i), 32, nullptr, &data), Status::kNotFound) << i;
  }
  // The lock died with the child.
  EXPECT_EQ(k.WriteValue("after", kString, "x"), Status::kOk);
}

}  // namespace
}  // namespace orv::store
