/*
 * Exercises the key/value store through its public calls: path and name matching, bounded reads
 * that report kMoreData, delete rules, read-only handles, listing order, change watches, write
 * batches seen across threads, per-root files, failure of an unusable file, and the walk helpers.
 * Every test runs in the StoreTest fixture, whose internal::ProvidedStore member exists for the
 * whole test and supplies the directory and file paths that some tests inspect or block. Most keys
 * are made under kLocalMachine with MakeKey. Other threads' views are checked with ReadElsewhere,
 * which opens and reads on a fresh thread and joins it before returning.
 */
#include "orv/store/store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orv/base/event.h"
#include "provided_store.h"
#include "provider.h"
#include "sqlite_backend.h"

namespace orv::store {
namespace {

using std::chrono::milliseconds;

class StoreTest : public ::testing::Test {
 protected:
  // Lives for each whole test; its dir(), user_path() and machine_path() are the locations tests
  // stat or block.
  internal::ProvidedStore temp_;

  // Creates the path under kLocalMachine with full access, or opens it if it already exists.
  // EXPECT rather than ASSERT records a failure tagged with the path and still returns whatever
  // Key was left.
  static Key MakeKey(std::string_view path) {
    Key k;
    EXPECT_EQ(Create(Root::kLocalMachine, path, Access::kFull, &k), Status::kOk) << path;
    return k;
  }

  // Enumerates by index until any status other than kOk. That includes kNoMoreItems and also
  // kMoreData, so a name needing more than 256 bytes with its terminator ends the list early.
  static std::vector<std::string> Subkeys(const Key& k) {
    std::vector<std::string> out;
    std::string name;
    for (std::uint32_t i = 0; k.EnumKey(i, 256, &name) == Status::kOk; ++i) out.push_back(name);
    return out;
  }
};

TEST_F(StoreTest, RootsByNameAndHandle) {
  // Names must match exactly: a different case, a trailing space or an abbreviation is refused.
  EXPECT_EQ(RootFromName("HKEY_LOCAL_MACHINE"), Root::kLocalMachine);
  EXPECT_EQ(RootFromName("HKEY_DYN_DATA"), Root::kDynData);
  EXPECT_FALSE(RootFromName("hkey_local_machine"));
  EXPECT_FALSE(RootFromName("HKEY_LOCAL_MACHINE "));
  EXPECT_FALSE(RootFromName("HKLM"));
  // Only handles in the accepted range map to a root; 0x80000007 and anything below 0x80000000 are
  // refused.
  EXPECT_EQ(RootFromHandle(0x80000001U), Root::kCurrentUser);
  EXPECT_FALSE(RootFromHandle(0x80000007U));
  EXPECT_FALSE(RootFromHandle(0x7FFFFFFFU));
  EXPECT_EQ(RootName(Root::kClassesRoot), "HKEY_CLASSES_ROOT");
  Key k;
  // A refused handle leaves the output key closed.
  EXPECT_EQ(Key::OfRootHandle(0x80000007U, &k), Status::kInvalidArgument);
  EXPECT_FALSE(k.is_open());
  // A valid root handle opens with full access.
  EXPECT_EQ(Key::OfRootHandle(0x80000002U, &k), Status::kOk);
  EXPECT_EQ(k.access(), Access::kFull);
}

TEST_F(StoreTest, TwoCapitalisationsOpenTheSameKey) {
  Key made = MakeKey("Software\\Orv\\Kestrel Management");
  ASSERT_EQ(made.WriteValue("InstallationDirectory", kString, "/srv/k"), Status::kOk);
  Key upper;
  ASSERT_EQ(Open(Root::kLocalMachine, "SOFTWARE\\Orv\\Kestrel Management", Access::kRead, &upper),
            Status::kOk);
  std::string data;
  std::uint32_t type = 0;
  // Value names also match regardless of case, and the stored type comes back with the data.
  EXPECT_EQ(upper.ReadValue("installationdirectory", 255, &type, &data), Status::kOk);
  EXPECT_EQ(data, "/srv/k");
  EXPECT_EQ(type, kString);
  // The name keeps the case it was created with.
  Key orv;
  ASSERT_EQ(Open(Root::kLocalMachine, "software\\ORV", Access::kRead, &orv), Status::kOk);
  // Enumeration returns the case the key was created with, not the case used when opening it.
  EXPECT_EQ(Subkeys(orv), std::vector<std::string>{"Kestrel Management"});
}

TEST_F(StoreTest, ReadOneByteShortGivesMoreDataAndNoData) {
  Key k = MakeKey("A");
  // Six bytes including an explicit NUL, so the capacity is compared against the full stored size.
  const std::string text("hello\0", 6);
  ASSERT_EQ(k.WriteValue("v", kString, text), Status::kOk);
  std::string data = "untouched";
  std::uint32_t type = 99;
  // Capacity 5 for 6 stored bytes gives kMoreData and leaves the output string unchanged.
  EXPECT_EQ(k.ReadValue("v", text.size() - 1, &type, &data), Status::kMoreData);
  EXPECT_EQ(data, "untouched");
  // A capacity exactly equal to the stored size is enough.
  EXPECT_EQ(k.ReadValue("v", text.size(), &type, &data), Status::kOk);
  EXPECT_EQ(data, text);
  EXPECT_EQ(k.ReadValue("missing", 100, &type, &data), Status::kNotFound);
}

TEST_F(StoreTest, DeleteKeyWithSubkeyFailsAndKeepsBoth) {
  MakeKey("P\\C");
  Key root = Key::OfRoot(Root::kLocalMachine);
  // Only a non-OK result is required here; the subkey C must also survive, checked next.
  EXPECT_NE(root.DeleteKey("P"), Status::kOk);
  Key k;
  EXPECT_EQ(root.Open("P\\C", Access::kRead, &k), Status::kOk);
  EXPECT_EQ(root.DeleteKey("P\\C"), Status::kOk);
  // A second delete of the same path reports kNotFound.
  EXPECT_EQ(root.DeleteKey("P\\C"), Status::kNotFound);
  EXPECT_EQ(root.DeleteKey("P"), Status::kOk);
  EXPECT_EQ(root.Open("P", Access::kRead, &k), Status::kNotFound);
}

TEST_F(StoreTest, ReadHandleRefusesWritesAndChangesNothing) {
  // Creating R\Sub through a full handle also creates R; the value is a 4-byte dword.
  MakeKey("R\\Sub").WriteValue("v", kDword, std::string("\1\0\0\0", 4));
  Key ro;
  ASSERT_EQ(Open(Root::kLocalMachine, "R", Access::kRead, &ro), Status::kOk);
  EXPECT_EQ(ro.WriteValue("v", kString, "x"), Status::kAccessDenied);
  EXPECT_EQ(ro.WriteValue("new", kString, "x"), Status::kAccessDenied);
  EXPECT_EQ(ro.DeleteValue("v"), Status::kAccessDenied);
  EXPECT_EQ(ro.DeleteKey("Sub"), Status::kAccessDenied);
  EXPECT_EQ(ro.DeleteTree("Sub"), Status::kAccessDenied);
  const ValueWrite w{"x", kString, "y"};
  EXPECT_EQ(ro.WriteValues("Other", std::span(&w, 1)), Status::kAccessDenied);
  Key out;
  EXPECT_EQ(ro.Create("Other", Access::kRead, &out), Status::kAccessDenied);
  // A read handle cannot open a child with more access than it has.
  EXPECT_EQ(ro.Open("Sub", Access::kFull, &out), Status::kAccessDenied);
  EXPECT_EQ(ro.Create("Sub", Access::kRead, &out), Status::kOk);  // exists: nothing to create

  // After every refused call R still has its one subkey and no values.
  KeyInfo info;
  ASSERT_EQ(ro.QueryInfo(&info), Status::kOk);
  EXPECT_EQ(info.subkeys, 1U);
  EXPECT_EQ(info.values, 0U);
  Key sub;
  ASSERT_EQ(ro.Open("Sub", Access::kRead, &sub), Status::kOk);
  std::string data;
  EXPECT_EQ(sub.ReadValue("v", 4, nullptr, &data), Status::kOk);
  EXPECT_EQ(data, std::string("\1\0\0\0", 4));
}

TEST_F(StoreTest, SubkeysSortIgnoringCaseValuesInFirstWrittenOrder) {
  Key k = MakeKey("E");
  for (const char* n : {"b", "A", "c"}) MakeKey(std::string("E\\") + n);
  // Created in the order b, A, c, but listed sorted rather than in creation order.
  EXPECT_EQ(Subkeys(k), (std::vector<std::string>{"A", "b", "c"}));

  for (const char* n : {"zeta", "Alpha", "mid"})
    ASSERT_EQ(k.WriteValue(n, kString, n), Status::kOk);
  ASSERT_EQ(k.WriteValue("ALPHA", kDword, "1234"), Status::kOk);  // replaces, keeps place and name
  std::vector<std::string> names;
  std::string name, data;
  std::uint32_t type = 0;
  // Walks values by index until kNoMoreItems; any other non-OK status fails the test.
  for (std::uint32_t i = 0;; ++i) {
    const Status st = k.EnumValue(i, 256, 256, &name, &type, &data);
    if (st == Status::kNoMoreItems) break;
    ASSERT_EQ(st, Status::kOk);
    names.push_back(name);
    if (name == "Alpha") {
      EXPECT_EQ(type, kDword);
      EXPECT_EQ(data, "1234");
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"zeta", "Alpha", "mid"}));
  EXPECT_EQ(k.EnumKey(0, 1, &name), Status::kMoreData);  // "A" needs 2 with terminator
  EXPECT_EQ(k.EnumKey(0, 2, &name), Status::kOk);
  // "zeta" is 4 bytes, so a name capacity of 5 fits it with its terminator; 4 does not.
  EXPECT_EQ(k.EnumValue(0, 5, 256, &name, &type, &data), Status::kOk);  // "zeta"
  EXPECT_EQ(k.EnumValue(0, 4, 256, &name, &type, &data), Status::kMoreData);
  // The data "zeta" is 4 bytes, so a data capacity of 3 is too small.
  EXPECT_EQ(k.EnumValue(0, 5, 3, &name, &type, &data), Status::kMoreData);

  KeyInfo info;
  ASSERT_EQ(k.QueryInfo(&info), Status::kOk);
  EXPECT_EQ(info.subkeys, 3U);
  // Maxima count bytes without the terminator: 1 for "A", 5 for "Alpha", 4 for "zeta" or "1234".
  EXPECT_EQ(info.max_subkey_name, 1U);
  EXPECT_EQ(info.values, 3U);
  EXPECT_EQ(info.max_value_name, 5U);
  EXPECT_EQ(info.max_value_data, 4U);
}

TEST_F(StoreTest, SubtreeWatchFiresForDeepWriteOnlyOnceUntilRearmed) {
  Key top = MakeKey("W");
  Key deep = MakeKey("W\\one\\two");
  Status st = Status::kFailure;
  // Arms a subtree watch on W and returns the signal; st receives the status.
  auto signal = ArmWatch(top, true, kChangeAll, &st);
  ASSERT_EQ(st, Status::kOk);
  ASSERT_TRUE(signal);
  EXPECT_FALSE(signal->IsSet());
  ASSERT_EQ(deep.WriteValue("v", kString, "1"), Status::kOk);
  // The long timeout allows for notification arriving after the write returns.
  EXPECT_TRUE(signal->Wait(milliseconds(10000)));
  signal->Reset();
  ASSERT_EQ(deep.WriteValue("v", kString, "2"), Status::kOk);
  // After Reset the watch stays quiet even though "v" changed again: it fires once per arming.
  EXPECT_FALSE(signal->Wait(milliseconds(300)));
  // Rearm reuses the same signal object.
  ASSERT_EQ(Rearm(top, true, kChangeAll, *signal), Status::kOk);
  EXPECT_FALSE(signal->IsSet());
  ASSERT_EQ(deep.WriteValue("v", kString, "3"), Status::kOk);
  EXPECT_TRUE(signal->Wait(milliseconds(10000)));
}

// Every kind of bad input is refused with kInvalidArgument and writes nothing.
struct BadInput {
  const char* what;
  Status (*op)(Key& k);
};

// One byte over each limit; kNulName is 3 bytes with a NUL in the middle.
const std::string kLongKeyName(kMaxKeyNameBytes + 1, 'k');
const std::string kLongValueName(kMaxValueNameBytes + 1, 'v');
const std::string kNulName("a\0b", 3);

// Each entry must return kInvalidArgument and leave "Bad" with no subkeys and only its "keep"
// value.
const BadInput kBadInputs[] = {
    {"empty path component", [](Key& k) { return k.Create("a\\\\b", Access::kFull, &k); }},
    {"leading separator", [](Key& k) { return k.Create("\\a", Access::kFull, &k); }},
    {"trailing separator", [](Key& k) { return k.Create("a\\", Access::kFull, &k); }},
    {"NUL in key name", [](Key& k) { return k.Create(kNulName, Access::kFull, &k); }},
    {"key name too long", [](Key& k) { return k.Create(kLongKeyName, Access::kFull, &k); }},
    {"path too deep",
     [](Key& k) {
       // "d" plus kMaxPathDepth more components gives kMaxPathDepth + 1 levels.
       std::string p = "d";
       for (std::size_t i = 0; i < kMaxPathDepth; ++i) p += "\\d";
       return k.Create(p, Access::kFull, &k);
     }},
    {"NUL in value name", [](Key& k) { return k.WriteValue(kNulName, kString, "x"); }},
    {"value name too long", [](Key& k) { return k.WriteValue(kLongValueName, kString, "x"); }},
    {"unknown type code", [](Key& k) { return k.WriteValue("v", kMaxValueType + 1, "x"); }},
    {"data too large",
     [](Key& k) { return k.WriteValue("v", kBinary, std::string(kMaxValueDataBytes + 1, 'x')); }},
    {"one bad value in a batch",
     [](Key& k) {
       // The second entry carries type code 11; the whole batch is refused, so neither "good" nor
       // the key "batch" appears.
       const ValueWrite w[] = {{"good", kString, "x"}, {"bad", 11, "x"}};
       return k.WriteValues("batch", w);
     }},
    {"batch below a bad path",
     [](Key& k) {
       const ValueWrite w[] = {{"good", kString, "x"}};
       // The batch's path has an empty component, so nothing is created and no value is written.
       return k.WriteValues("a\\\\b", w);
     }},
    {"delete key with empty path", [](Key& k) { return k.DeleteKey(""); }},
    {"delete tree with bad path", [](Key& k) { return k.DeleteTree("x\\"); }},
    {"watch with empty filter",
     [](Key& k) {
       base::Event e;
       return k.Watch(true, 0, e);
     }},
    {"watch with unknown filter bit",
     [](Key& k) {
       base::Event e;
       return k.Watch(true, 16, e);
     }},
    {"closed key",
     [](Key& k) {
       // A default-constructed Key is closed; the fixture key is not used.
       Key closed;
       (void)k;
       return closed.WriteValue("v", kString, "x");
     }},
};

class BadInputTest : public StoreTest, public ::testing::WithParamInterface<BadInput> {};

// Counting subkeys and values afterwards shows that no refused call left partial work behind.
TEST_P(BadInputTest, RefusedAndNothingWritten) {
  Key k = MakeKey("Bad");
  ASSERT_EQ(k.WriteValue("keep", kString, "1"), Status::kOk);
  EXPECT_EQ(GetParam().op(k), Status::kInvalidArgument);
  KeyInfo info;
  ASSERT_EQ(k.QueryInfo(&info), Status::kOk);
  EXPECT_EQ(info.subkeys, 0U);
  EXPECT_EQ(info.values, 1U);
}

// Test names may hold only letters, digits and underscores, so every other character becomes '_',
// e.g. "path too deep" becomes "path_too_deep". The cast avoids passing a negative char to
// isalnum.
INSTANTIATE_TEST_SUITE_P(All, BadInputTest, ::testing::ValuesIn(kBadInputs), [](const auto& p) {
  std::string n = p.param.what;
  for (char& c : n) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
  }
  return n;
});

TEST_F(StoreTest, LimitsThemselvesAreAccepted) {
  // A key name of exactly kMaxKeyNameBytes is accepted.
  Key k = MakeKey(std::string(kMaxKeyNameBytes, 'n'));
  // A value name of exactly kMaxValueNameBytes with empty data is accepted.
  EXPECT_EQ(k.WriteValue(std::string(kMaxValueNameBytes, 'v'), kBinary, ""), Status::kOk);
  // An empty value name is accepted, here with the highest accepted type code.
  EXPECT_EQ(k.WriteValue("", kMaxValueType, "default value"), Status::kOk);
  std::string data;
  EXPECT_EQ(k.ReadValue("", 100, nullptr, &data), Status::kOk);
  EXPECT_EQ(data, "default value");
}

TEST_F(StoreTest, DeleteTreeAndWriteValues) {
  Key root = Key::OfRoot(Root::kLocalMachine);
  const ValueWrite values[] = {{"a", kString, "1"}, {"b", kDword, "2222"}, {"A", kString, "3"}};
  // Creates T, T\x and T\x\y as needed and writes the batch to y.
  ASSERT_EQ(root.WriteValues("T\\x\\y", values), Status::kOk);
  Key y;
  ASSERT_EQ(root.Open("t\\X\\Y", Access::kRead, &y), Status::kOk);
  KeyInfo info;
  ASSERT_EQ(y.QueryInfo(&info), Status::kOk);
  EXPECT_EQ(info.values, 2U);  // "A" replaced "a" within the batch
  std::string data;
  EXPECT_EQ(y.ReadValue("a", 10, nullptr, &data), Status::kOk);
  // The later "A" won, and it can be read as "a".
  EXPECT_EQ(data, "3");
  MakeKey("T\\z").WriteValue("v", kString, "z");
  MakeKey("Tail").WriteValue("v", kString, "stays");  // shares the prefix "T"

  // A missing subtree reports kNotFound before anything is deleted.
  EXPECT_EQ(root.DeleteTree("T\\missing"), Status::kNotFound);
  // The lowercase path removes T with x, y and z, but not "Tail", whose name only starts with T.
  ASSERT_EQ(root.DeleteTree("t"), Status::kOk);
  Key gone;
  EXPECT_EQ(root.Open("T", Access::kRead, &gone), Status::kNotFound);
  EXPECT_EQ(root.Open("T\\x\\y", Access::kRead, &gone), Status::kNotFound);
  // The stale handle sees nothing and cannot write.
  EXPECT_EQ(y.ReadValue("a", 10, nullptr, &data), Status::kNotFound);
  EXPECT_EQ(y.QueryInfo(&info), Status::kNotFound);
  Key tail;
  ASSERT_EQ(root.Open("Tail", Access::kFull, &tail), Status::kOk);
  EXPECT_EQ(tail.ReadValue("v", 10, nullptr, &data), Status::kOk);

  // An empty path clears the key and keeps it.
  MakeKey("Tail\\sub");
  ASSERT_EQ(tail.DeleteTree(""), Status::kOk);
  ASSERT_EQ(tail.QueryInfo(&info), Status::kOk);
  EXPECT_EQ(info.subkeys + info.values, 0U);
  // The cleared key stays usable for writes.
  EXPECT_EQ(tail.WriteValue("again", kString, "x"), Status::kOk);
}

TEST_F(StoreTest, WritesThroughDeletedHandleFail) {
  Key k = MakeKey("Gone");
  ASSERT_EQ(Key::OfRoot(Root::kLocalMachine).DeleteKey("Gone"), Status::kOk);
  // A handle to a deleted key fails writes, creates and watches with kNotFound instead of bringing
  // the key back.
  EXPECT_EQ(k.WriteValue("v", kString, "x"), Status::kNotFound);
  Key child;
  EXPECT_EQ(k.Create("child", Access::kFull, &child), Status::kNotFound);
  Key again;
  EXPECT_EQ(Open(Root::kLocalMachine, "Gone", Access::kRead, &again), Status::kNotFound);
  base::Event e;
  EXPECT_EQ(k.Watch(true, kChangeAll, e), Status::kNotFound);
}

// What another thread (its own connection) reads of `path`'s value `name`.
Status ReadElsewhere(const std::string& path, const std::string& name) {
  Status st = Status::kFailure;
  std::thread([&] {
    Key k;
    st = Open(Root::kLocalMachine, path, Access::kRead, &k);
    if (st == Status::kOk) st = k.ReadValue(name, 64, nullptr, nullptr);
  }).join();
  return st;
}

TEST_F(StoreTest, BatchIsSeenByOthersAndTheirWatchesOnlyOnceCommitted) {
  Key watched = MakeKey("Batch");
  base::Event signal;
  // Armed before the batch, so it can show when the batch's changes are announced.
  ASSERT_EQ(watched.Watch(true, kChangeAll, signal), Status::kOk);
  {
    // The scoped batch covers every write this thread makes inside the braces, including MakeKey's
    // create.
    WriteBatch outer;
    Key k = MakeKey("Batch\\New");
    ASSERT_EQ(k.WriteValue("a", kString, "1"), Status::kOk);
    {
      // A nested batch; leaving its scope does not publish anything.
      WriteBatch inner;
      ASSERT_EQ(k.WriteValue("b", kString, "2"), Status::kOk);
    }  // an inner batch commits nothing
    // This thread sees its own writes, listings included.
    EXPECT_EQ(Subkeys(watched), std::vector<std::string>{"New"});
    std::string data;
    ASSERT_EQ(k.ReadValue("b", 8, nullptr, &data), Status::kOk);
    EXPECT_EQ(data, "2");
    // Another thread sees none of the batch before it commits, and the watch has not fired.
    EXPECT_EQ(ReadElsewhere("Batch\\New", "a"), Status::kNotFound);
    EXPECT_FALSE(signal.Wait(milliseconds(50)));

    // An explicit commit publishes the writes and fires the watch. The batch stays in effect
    // afterwards, as the write of "c" shows.
    ASSERT_EQ(outer.Commit(), Status::kOk);
    EXPECT_EQ(ReadElsewhere("Batch\\New", "a"), Status::kOk);
    EXPECT_TRUE(signal.Wait(milliseconds(5000)));
    signal.Reset();
    // Re-armed because the watch fired once already.
    ASSERT_EQ(watched.Watch(true, kChangeAll, signal), Status::kOk);
    ASSERT_EQ(k.WriteValue("c", kString, "3"), Status::kOk);
    EXPECT_EQ(ReadElsewhere("Batch\\New", "c"), Status::kNotFound);
  }  // the end of the outermost batch commits
  EXPECT_EQ(ReadElsewhere("Batch\\New", "c"), Status::kOk);
  EXPECT_TRUE(signal.Wait(milliseconds(5000)));
}

TEST_F(StoreTest, FailedWriteInABatchFailsAloneAndItsNeighboursCommit) {
  Key gone = MakeKey("Neighbours\\Gone");
  Key k = MakeKey("Neighbours\\Kept");
  // The key is deleted while the handle "gone" is still held.
  ASSERT_EQ(Key::OfRoot(Root::kLocalMachine).DeleteKey("Neighbours\\Gone"), Status::kOk);
  const std::string too_long(kMaxValueNameBytes + 1, 'n');
  {
    WriteBatch batch;
    ASSERT_EQ(k.WriteValue("before", kString, "1"), Status::kOk);
    // Each failing call reports its own status, and the batch keeps going.
    EXPECT_EQ(gone.WriteValue("v", kString, "x"), Status::kNotFound);
    EXPECT_EQ(k.WriteValue(too_long, kString, "x"), Status::kInvalidArgument);
    const ValueWrite record[] = {{"r1", kString, "1"}, {"r2", kString, "2"}};
    EXPECT_EQ(gone.WriteValues("Sub", record), Status::kNotFound);
    ASSERT_EQ(k.WriteValue("after", kString, "2"), Status::kOk);
    // The commit succeeds despite the three failed calls.
    EXPECT_EQ(batch.Commit(), Status::kOk);
  }
  EXPECT_EQ(ReadElsewhere("Neighbours\\Kept", "before"), Status::kOk);
  EXPECT_EQ(ReadElsewhere("Neighbours\\Kept", "after"), Status::kOk);
  // The failed WriteValues created nothing: neither Sub nor Gone reappears.
  EXPECT_EQ(ReadElsewhere("Neighbours\\Gone\\Sub", "r1"), Status::kNotFound);
  Key check;
  EXPECT_EQ(Open(Root::kLocalMachine, "Neighbours\\Gone", Access::kRead, &check),
            Status::kNotFound);
}

// Threads of one process wait for each other's write transactions (and
// batches) without sleeping in SQLite's busy handler, which would leave the
// file idle between a commit and the next sleeper's wake-up.
TEST_F(StoreTest, WritersOfOneProcessNeverSleepInTheBusyHandler) {
  MakeKey("Turns");
  // Snapshot of the busy-handler sleep counter, so only sleeps during this test are counted.
  const std::uint64_t before = internal::BusySleeps();
  std::vector<std::thread> writers;
  writers.reserve(4);
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t, &failures] {
      Key k;
      if (Create(Root::kLocalMachine, "Turns\\T" + std::to_string(t), Access::kFull, &k) !=
          Status::kOk) {
        ++failures;
        return;
      }
      // 15 blocks of 10 writes per thread; i % 7 cycles the names v0 to v6, so most writes replace
      // a value.
      for (int block = 0; block < 15; ++block) {
        // Two of the threads write in batches, which hold the lock longer.
        std::optional<WriteBatch> batch;
        // t % 3 == 0 holds for t = 0 and t = 3, so those two threads batch.
        if (t % 3 == 0) batch.emplace();
        for (int i = 0; i < 10; ++i) {
          if (k.WriteValue("v" + std::to_string(i % 7), kString, std::to_string(i)) !=
              Status::kOk) {
            ++failures;
          }
        }
      }
    });
  }
  for (std::thread& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(internal::BusySleeps() - before, 0U);
  // T3 is a batched thread; v2 was written at i = 2 and i = 9, so its last batch was committed.
  EXPECT_EQ(ReadElsewhere("Turns\\T3", "v2"), Status::kOk);
}

TEST_F(StoreTest, EnumerationSeesChangesMadeThroughOtherHandles) {
  // MakeKey on an existing path opens it, so a and b are two handles on one key.
  Key a = MakeKey("Enum");
  Key b = MakeKey("Enum");
  MakeKey("Enum\\m");
  std::string name;
  ASSERT_EQ(a.EnumKey(0, 10, &name), Status::kOk);
  EXPECT_EQ(a.EnumKey(1, 10, &name), Status::kNoMoreItems);
  MakeKey("Enum\\a");
  ASSERT_EQ(a.EnumKey(0, 10, &name), Status::kOk);
  // The new subkey "a" sorts before "m" and is now at index 0 for the existing handle.
  EXPECT_EQ(name, "a");
  ASSERT_EQ(b.WriteValue("v", kString, "1"), Status::kOk);
  std::string data;
  ASSERT_EQ(a.EnumValue(0, 10, 10, &name, nullptr, &data), Status::kOk);
  ASSERT_EQ(b.WriteValue("v", kString, "2"), Status::kOk);
  ASSERT_EQ(a.EnumValue(0, 10, 10, &name, nullptr, &data), Status::kOk);
  // Handle a sees the value b just replaced.
  EXPECT_EQ(data, "2");
  // Deleting "V" removes "v", since names match regardless of case; a second delete reports
  // kNotFound.
  ASSERT_EQ(b.DeleteValue("V"), Status::kOk);
  EXPECT_EQ(b.DeleteValue("v"), Status::kNotFound);
  EXPECT_EQ(a.EnumValue(0, 10, 10, &name, nullptr, &data), Status::kNoMoreItems);
}

TEST_F(StoreTest, CurrentUserLivesInItsOwnFile) {
  Key u;
  ASSERT_EQ(Create(Root::kCurrentUser, "Software\\Orv\\Ridgeview", Access::kFull, &u), Status::kOk);
  ASSERT_EQ(u.WriteValue("x", kString, "u"), Status::kOk);
  Key m;
  // The two roots do not share keys.
  EXPECT_EQ(Open(Root::kLocalMachine, "Software\\Orv\\Ridgeview", Access::kRead, &m),
            Status::kNotFound);
  struct stat st {};
  ASSERT_EQ(stat(temp_.user_path().c_str(), &st), 0);
  // The mask 0777 drops file-type bits; the user file is 0640 and the machine file 0660.
  EXPECT_EQ(st.st_mode & 0777, 0640U);
  ASSERT_EQ(stat(temp_.machine_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660U);
}

TEST_F(StoreTest, UnusableStoreFailsEveryOperation) {
  // A plain file sits where the machine database's folder would need to be, so that file cannot be
  // created.
  const std::string blocker = (temp_.dir() / "not-a-folder").string();
  std::FILE* f = std::fopen(blocker.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  internal::SqliteFilesProvider blocked(blocker + "/machine.db", temp_.user_path());
  // For its scope, store calls use the blocked provider instead of the fixture's.
  const internal::ScopedProvider use(&blocked);
  Key root = Key::OfRoot(Root::kLocalMachine);
  // Getting the root handle succeeds; the failure only shows as kFailure on each use.
  EXPECT_TRUE(root.is_open());
  Key k;
  EXPECT_EQ(root.Create("x", Access::kFull, &k), Status::kFailure);
  EXPECT_EQ(root.WriteValue("v", kString, "x"), Status::kFailure);
  std::string name;
  EXPECT_EQ(root.EnumKey(0, 10, &name), Status::kFailure);
  base::Event e;
  EXPECT_EQ(root.Watch(true, kChangeAll, e), Status::kFailure);
  // The user store is a different file and still works.
  EXPECT_EQ(Create(Root::kCurrentUser, "x", Access::kFull, &k), Status::kOk);
}

TEST_F(StoreTest, WatchFiltersAndDeletion) {
  Key top = MakeKey("F");
  Key sub = MakeKey("F\\s");
  base::Event names;
  base::Event values;
  base::Event local;
  // Three watches on F: names in the subtree, value sets in the subtree, and all changes to F
  // alone.
  ASSERT_EQ(top.Watch(true, kChangeName, names), Status::kOk);
  ASSERT_EQ(top.Watch(true, kChangeLastSet, values), Status::kOk);
  ASSERT_EQ(top.Watch(false, kChangeAll, local), Status::kOk);  // not the subtree
  // A value write below F fires the value watch but not the name watch.
  ASSERT_EQ(sub.WriteValue("v", kString, "1"), Status::kOk);
  EXPECT_TRUE(values.Wait(milliseconds(10000)));
  EXPECT_FALSE(names.IsSet());
  // Creating the subkey t fires the name watch.
  MakeKey("F\\s\\t");
  EXPECT_TRUE(names.Wait(milliseconds(10000)));
  // The local watch stays unset because every change so far was below F\s, not in F itself.
  EXPECT_FALSE(local.IsSet());
  // Deleting the watched key notifies whatever the filter.
  base::Event on_sub;
  // This filter matches none of the writes done here; only the deletion can fire it.
  ASSERT_EQ(sub.Watch(false, kChangeSecurity, on_sub), Status::kOk);
  ASSERT_EQ(top.DeleteTree("s"), Status::kOk);
  EXPECT_TRUE(on_sub.Wait(milliseconds(10000)));
  EXPECT_TRUE(local.Wait(milliseconds(10000)));  // subkey removed
}

TEST_F(StoreTest, SignalMayBeDestroyedWhileArmedAndCloseCancels) {
  Key k = MakeKey("Life");
  {
    // The event is destroyed while its watch is still armed; the later write must not touch it.
    base::Event gone;
    ASSERT_EQ(k.Watch(true, kChangeAll, gone), Status::kOk);
  }
  base::Event kept;
  {
    // A second handle on the same key arms a watch and is then closed.
    Key other = MakeKey("Life");
    ASSERT_EQ(other.Watch(true, kChangeAll, kept), Status::kOk);
  }  // closing cancels
  ASSERT_EQ(k.WriteValue("v", kString, "x"), Status::kOk);
  // The write happens after the close, so the surviving event stays unset.
  EXPECT_FALSE(kept.Wait(milliseconds(200)));
}

// Four threads each write and read back 200 values in their own subkey Threads\<t>.
TEST_F(StoreTest, ManyThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      Key k;
      if (Create(Root::kLocalMachine, "Threads\\" + std::to_string(t), Access::kFull, &k) !=
          Status::kOk) {
        ++failures;
        return;
      }
      // A read capacity of 16 easily fits the largest value, "199" with its terminator.
      for (int i = 0; i < kEach; ++i) {
        const std::string n = std::to_string(i);
        std::string back;
        if (k.WriteValue(n, kString, n) != Status::kOk ||
            k.ReadValue(n, 16, nullptr, &back) != Status::kOk || back != n) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  Key k;
  ASSERT_EQ(Open(Root::kLocalMachine, "Threads", Access::kRead, &k), Status::kOk);
  KeyInfo info;
  ASSERT_EQ(k.QueryInfo(&info), Status::kOk);
  // Exactly one subkey per thread, so no create was lost or doubled.
  EXPECT_EQ(info.subkeys, static_cast<std::uint32_t>(kThreads));
}

// Subkeys "a", <long>, "c", <long>, "e": the long names need more than the
// capacity of 11 (ten bytes and the terminator) that short names fit.
TEST_F(StoreTest, WalkOversizedNamesAreSkippedOrEndTheWalk) {
  Key base = MakeKey("Walk");
  // 11 bytes, so it needs 12 with its terminator; long2 at 200 bytes fits only the last case.
  const std::string long1(11, 'b');
  const std::string long2(200, 'd');
  for (const std::string& n :
       {std::string("a"), long1, std::string("c"), long2, std::string("e")}) {
    MakeKey("Walk\\" + n);
  }
  struct Case {
    std::size_t capacity;
    Oversize oversize;
    std::vector<std::string> names;
    Status status;
  };
  // With kSkip an oversized name is left out and the walk ends with kOk. With kStop the walk ends
  // at the first oversized name with kMoreData.
  const Case cases[] = {
      {11, Oversize::kSkip, {"a", "c", "e"}, Status::kOk},
      {11, Oversize::kStop, {"a"}, Status::kMoreData},
      {12, Oversize::kSkip, {"a", long1, "c", "e"}, Status::kOk},
      {12, Oversize::kStop, {"a", long1, "c"}, Status::kMoreData},
      {kMaxKeyNameBytes + 1, Oversize::kStop, {"a", long1, "c", long2, "e"}, Status::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "capacity " << c.capacity << " stop " << (c.oversize == Oversize::kStop));
    Status st = Status::kFailure;
    // SubkeyNames returns the list, and the status goes to st.
    EXPECT_EQ(base.SubkeyNames(&st, c.capacity, c.oversize), c.names);
    EXPECT_EQ(st, c.status);
    // The walk ends for good: asking again gives nothing more.
    SubkeyWalk walk(base, c.capacity, c.oversize);
    std::string name;
    std::size_t seen = 0;
    while (walk.Next(&name)) ++seen;
    EXPECT_EQ(seen, c.names.size());
    EXPECT_FALSE(walk.Next(&name));
    EXPECT_EQ(walk.status(), c.status);
  }
}

TEST_F(StoreTest, WalkManyLongestNamesComeBackSortedAsEnumKeyGivesThem) {
  Key base = MakeKey("Many");
  // An empty batch only creates the key.
  std::vector<ValueWrite> none;
  for (int i = 0; i < 600; ++i) {
    // Longest names allowed, differing at the end.
    std::string name(kMaxKeyNameBytes - 4, i % 2 == 0 ? 'x' : 'Y');
    name += std::to_string(1000 + i);
    ASSERT_EQ(base.WriteValues(name, none), Status::kOk);
  }
  std::vector<std::string> by_index;
  std::string name;
  // kMaxKeyNameBytes + 1 fits the longest name with its terminator, so every name is listed.
  for (std::uint32_t i = 0; base.EnumKey(i, kMaxKeyNameBytes + 1, &name) == Status::kOk; ++i) {
    by_index.push_back(name);
  }
  ASSERT_EQ(by_index.size(), 600U);
  Status st = Status::kFailure;
  // SubkeyNames with default arguments gives the same order as indexed EnumKey.
  EXPECT_EQ(base.SubkeyNames(&st), by_index);
  EXPECT_EQ(st, Status::kOk);
  // In byte order 'Y' would come before 'x', so the "x" name coming first shows the sort ignores
  // case.
  EXPECT_EQ(by_index.front().back(), '0');  // "x...1000" sorts before "Y...1001"
}

TEST_F(StoreTest, WalkValuesSkipOrStopOnLongNameOrLongData) {
  Key k = MakeKey("Vals");
  const std::string long_name(kMaxValueNameBytes, 'n');
  const std::string big(5000, 'z');
  ASSERT_EQ(k.WriteValue("", kString, "default"), Status::kOk);
  ASSERT_EQ(k.WriteValue("big", kBinary, big), Status::kOk);
  ASSERT_EQ(k.WriteValue(long_name, kDword, "1234"), Status::kOk);
  ASSERT_EQ(k.WriteValue("last", kString, "x"), Status::kOk);

  auto names = [](const std::vector<Value>& values) {
    std::vector<std::string> out;
    out.reserve(values.size());
    for (const Value& v : values) out.push_back(v.name);
    return out;
  };
  Status st = Status::kFailure;
  const auto all = k.Values(&st);
  EXPECT_EQ(st, Status::kOk);
  // Values come back in first-written order, with the empty default name first.
  ASSERT_EQ(names(all), (std::vector<std::string>{"", "big", long_name, "last"}));
  EXPECT_EQ(all[1].type, kBinary);
  EXPECT_EQ(all[1].data, big);
  EXPECT_EQ(all[2].data, "1234");

  struct Case {
    std::size_t name_capacity;
    std::size_t data_capacity;
    Oversize oversize;
    std::vector<std::string> names;
    Status status;
  };
  // 4999 cannot hold the 5000-byte "big", and kMaxValueNameBytes cannot hold long_name plus its
  // terminator, so each pair of cases has exactly one oversized value.
  const Case cases[] = {
      {kMaxValueNameBytes + 1, 4999, Oversize::kSkip, {"", long_name, "last"}, Status::kOk},
      {kMaxValueNameBytes + 1, 4999, Oversize::kStop, {""}, Status::kMoreData},
      {kMaxValueNameBytes, 5000, Oversize::kSkip, {"", "big", "last"}, Status::kOk},
      {kMaxValueNameBytes, 5000, Oversize::kStop, {"", "big"}, Status::kMoreData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name_capacity << "/" << c.data_capacity);
    st = Status::kFailure;
    EXPECT_EQ(names(k.Values(&st, c.name_capacity, c.data_capacity, c.oversize)), c.names);
    EXPECT_EQ(st, c.status);
  }

  // A null output skips its capacity check, as with EnumValue.
  ValueWalk walk(k, 5, 1, Oversize::kStop);
  std::string name;
  int seen = 0;
  while (walk.Next(nullptr, nullptr, nullptr)) ++seen;
  EXPECT_EQ(seen, 4);
  EXPECT_EQ(walk.status(), Status::kOk);
  // Only the name is checked: "" and "big" fit in 5, and long_name stops the walk with kMoreData.
  ValueWalk names_only(k, 5, 1, Oversize::kStop);
  EXPECT_TRUE(names_only.Next(&name, nullptr, nullptr));
  EXPECT_TRUE(names_only.Next(&name, nullptr, nullptr));
  EXPECT_EQ(name, "big");
  EXPECT_FALSE(names_only.Next(&name, nullptr, nullptr));
  EXPECT_EQ(names_only.status(), Status::kMoreData);
}

// Each step asks the store afresh: a subkey removed before the walk reaches
// it is not seen, and a key removed under the walk has nothing more to give
// (a deleted key lists no items).
TEST_F(StoreTest, WalkChangesDuringTheWalkAreSeen) {
  Key base = MakeKey("Live");
  for (const char* n : {"a", "b", "c", "d"}) MakeKey(std::string("Live\\") + n);
  std::vector<std::string> seen;
  // Each child is opened with kRead and passed to the callback with its name.
  const Status st = base.ForEachSubkey(Access::kRead, [&](const std::string& name, Key& child) {
    seen.push_back(name);
    EXPECT_TRUE(child.is_open());
    if (name == "a") {
      // Deleting "c" while at "a" means the walk never reaches it.
      EXPECT_EQ(base.DeleteKey("c"), Status::kOk);
    }
  });
  EXPECT_EQ(st, Status::kOk);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "d"}));

  Key doomed = MakeKey("Doomed");
  MakeKey("Doomed\\one");
  MakeKey("Doomed\\two");
  ASSERT_EQ(doomed.WriteValue("v", kString, "1"), Status::kOk);
  // The first Next gives "one"; then the whole key is deleted under the walk.
  SubkeyWalk walk(doomed);
  std::string name;
  ASSERT_TRUE(walk.Next(&name));
  ASSERT_EQ(Key::OfRoot(Root::kLocalMachine).DeleteTree("Doomed"), Status::kOk);
  EXPECT_FALSE(walk.Next(&name));
  // The walk ends without an error, as does listing values of the deleted key.
  EXPECT_EQ(walk.status(), Status::kOk);
  Status vst = Status::kFailure;
  EXPECT_TRUE(doomed.Values(&vst).empty());
  EXPECT_EQ(vst, Status::kOk);

  Key closed;
  Status cst = Status::kOk;
  // A closed key gives an empty list with kInvalidArgument.
  EXPECT_TRUE(closed.SubkeyNames(&cst).empty());
  EXPECT_EQ(cst, Status::kInvalidArgument);
}

// A subkey that cannot be opened is passed over; the walk goes on.
TEST_F(StoreTest, WalkForEachSubkeyPassesOverWhatItCannotOpen) {
  MakeKey("Ro\\a");
  MakeKey("Ro\\b");
  Key ro;
  ASSERT_EQ(Open(Root::kLocalMachine, "Ro", Access::kRead, &ro), Status::kOk);
  int calls = 0;
  // A read handle cannot open children with full access, so the callback never runs, yet the walk
  // reports kOk.
  EXPECT_EQ(ro.ForEachSubkey(Access::kFull, [&](const std::string&, Key&) { ++calls; }),
            Status::kOk);
  EXPECT_EQ(calls, 0);
  std::vector<std::string> seen;
  EXPECT_EQ(ro.ForEachSubkey(
                Access::kRead,
                [&](const std::string& name, Key& child) {
                  EXPECT_EQ(child.access(), Access::kRead);
                  seen.push_back(name);
                },
                2, Oversize::kStop),
            Status::kOk);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace orv::store
