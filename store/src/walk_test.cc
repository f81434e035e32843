/*
 * Tests subkey and value enumeration on a temporary store built by the fixture. Name and data
 * capacities combine with the Oversize mode: an item that does not fit is either skipped, or it
 * ends the walk with kMoreData. The tests also check that SubkeyNames keeps EnumKey's index order,
 * and that each step reads the store again, so deletions made during a walk are seen.
 * ForEachSubkey passes over children it cannot open with the access it is asked for.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv/store/store.h"
#include "orv/testsupport/temp_store.h"

namespace orv::store {
namespace {

class WalkTest : public ::testing::Test {
 protected:
  testsupport::TempStore temp_;

  // Creates the key below the LocalMachine root with full access. A failed Create only records a
  // non-fatal expectation tagged with the path, and the key is still returned.
  static Key MakeKey(std::string_view path) {
    Key k;
    EXPECT_EQ(Create(Root::kLocalMachine, path, Access::kFull, &k), Status::kOk) << path;
    return k;
  }
};

// Subkeys "a", <long>, "c", <long>, "e": the long names need more than the
// capacity of 11 (ten bytes and the terminator) that short names fit.
TEST_F(WalkTest, OversizedNamesAreSkippedOrEndTheWalk) {
  Key base = MakeKey("Walk");
  // With 11 bytes, long1 is one byte too long for capacity 11 and fits capacity 12 exactly. long2
  // fits only the last case's kMaxKeyNameBytes + 1.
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
  // Traced on a, long1, c, long2, e: with capacity 12, long1 fits and long2 does not. So kSkip
  // drops only long2, while kStop returns a, long1, c and then reports kMoreData at long2.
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
    // The status starts as kFailure so that the check proves SubkeyNames overwrote it.
    Status st = Status::kFailure;
    EXPECT_EQ(base.SubkeyNames(&st, c.capacity, c.oversize), c.names);
    EXPECT_EQ(st, c.status);
    // The walk ends for good: asking again gives nothing more.
    SubkeyWalk walk(base, c.capacity, c.oversize);
    std::string name;
    std::size_t seen = 0;
    while (walk.Next(&name)) ++seen;
    EXPECT_EQ(seen, c.names.size());
    // A finished walk keeps answering false and keeps its final status.
    EXPECT_FALSE(walk.Next(&name));
    EXPECT_EQ(walk.status(), c.status);
  }
}

TEST_F(WalkTest, ManyLongestNamesComeBackSortedAsEnumKeyGivesThem) {
  Key base = MakeKey("Many");
  std::vector<ValueWrite> none;
  for (int i = 0; i < 600; ++i) {
    // Longest names allowed, differing at the end.
    std::string name(kMaxKeyNameBytes - 4, i % 2 == 0 ? 'x' : 'Y');
    name += std::to_string(1000 + i);
    // Writing an empty value list under a name creates that subkey, as the EnumKey loop below
    // shows.
    ASSERT_EQ(base.WriteValues(name, none), Status::kOk);
  }
  std::vector<std::string> by_index;
  std::string name;
  // The capacity leaves room for the longest name plus its terminator. The loop stops at the first
  // status other than kOk.
  for (std::uint32_t i = 0; base.EnumKey(i, kMaxKeyNameBytes + 1, &name) == Status::kOk; ++i) {
    by_index.push_back(name);
  }
  ASSERT_EQ(by_index.size(), 600U);
  Status st = Status::kFailure;
  EXPECT_EQ(base.SubkeyNames(&st), by_index);
  EXPECT_EQ(st, Status::kOk);
  EXPECT_EQ(by_index.front().back(), '0');  // "x...1000" sorts before "Y...1001"
}

TEST_F(WalkTest, ValuesSkipOrStopOnLongNameOrLongData) {
  Key k = MakeKey("Vals");
  // The name is exactly kMaxValueNameBytes long, so a name capacity of kMaxValueNameBytes + 1 fits
  // it and kMaxValueNameBytes does not. The 5000-byte data fits a data capacity of 5000 but not
  // 4999.
  const std::string long_name(kMaxValueNameBytes, 'n');
  const std::string big(5000, 'z');
  ASSERT_EQ(k.WriteValue("", kString, "default"), Status::kOk);
  ASSERT_EQ(k.WriteValue("big", kBinary, big), Status::kOk);
  ASSERT_EQ(k.WriteValue(long_name, kDword, "1234"), Status::kOk);
  ASSERT_EQ(k.WriteValue("last", kString, "x"), Status::kOk);

  auto names = [](const std::vector<Value>& values) {
    std::vector<std::string> out;
    for (const Value& v : values) out.push_back(v.name);
    return out;
  };
  Status st = Status::kFailure;
  const auto all = k.Values(&st);
  EXPECT_EQ(st, Status::kOk);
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
  // Capacities of max+1 and 4999 make only "big" oversized, and max and 5000 make only long_name
  // oversized. kStop then ends the walk right before that item.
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
  // All four values pass the tiny capacities 5 and 1 because no output is asked for.
  EXPECT_EQ(seen, 4);
  EXPECT_EQ(walk.status(), Status::kOk);
  ValueWalk names_only(k, 5, 1, Oversize::kStop);
  // "" and "big" fit the name capacity 5 together with their terminator, and data is not
  // requested. The third name, long_name, does not fit, so kStop ends the walk.
  EXPECT_TRUE(names_only.Next(&name, nullptr, nullptr));
  EXPECT_TRUE(names_only.Next(&name, nullptr, nullptr));
  EXPECT_EQ(name, "big");
  EXPECT_FALSE(names_only.Next(&name, nullptr, nullptr));
  EXPECT_EQ(names_only.status(), Status::kMoreData);
}

// Each step asks the store afresh: a subkey removed before the walk reaches
// it is not seen, and a key removed under the walk has nothing more to give
// (a deleted key lists no items).
TEST_F(WalkTest, ChangesDuringTheWalkAreSeen) {
  Key base = MakeKey("Live");
  for (const char* n : {"a", "b", "c", "d"}) MakeKey(std::string("Live\\") + n);
  std::vector<std::string> seen;
  const Status st = base.ForEachSubkey(Access::kRead, [&](const std::string& name, Key& child) {
    seen.push_back(name);
    EXPECT_TRUE(child.is_open());
    if (name == "a") {
      // "c" is removed before the walk reaches it, so it never appears in seen.
      EXPECT_EQ(base.DeleteKey("c"), Status::kOk);
    }
  });
  EXPECT_EQ(st, Status::kOk);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "d"}));

  Key doomed = MakeKey("Doomed");
  MakeKey("Doomed\\one");
  MakeKey("Doomed\\two");
  ASSERT_EQ(doomed.WriteValue("v", kString, "1"), Status::kOk);
  SubkeyWalk walk(doomed);
  std::string name;
  ASSERT_TRUE(walk.Next(&name));
  // Removing the whole tree deletes the key the walk is over after its first step. The next step
  // then ends with kOk rather than an error.
  ASSERT_EQ(Key::OfRoot(Root::kLocalMachine).DeleteTree("Doomed"), Status::kOk);
  EXPECT_FALSE(walk.Next(&name));
  EXPECT_EQ(walk.status(), Status::kOk);
  Status vst = Status::kFailure;
  EXPECT_TRUE(doomed.Values(&vst).empty());
  EXPECT_EQ(vst, Status::kOk);

  // A default-constructed key is not open. Its status starts as kOk to prove that kInvalidArgument
  // was written.
  Key closed;
  Status cst = Status::kOk;
  EXPECT_TRUE(closed.SubkeyNames(&cst).empty());
  EXPECT_EQ(cst, Status::kInvalidArgument);
}

// A subkey that cannot be opened is passed over; the walk goes on.
TEST_F(WalkTest, ForEachSubkeyPassesOverWhatItCannotOpen) {
  MakeKey("Ro\\a");
  MakeKey("Ro\\b");
  Key ro;
  ASSERT_EQ(Open(Root::kLocalMachine, "Ro", Access::kRead, &ro), Status::kOk);
  int calls = 0;
  // The parent is opened read-only, so no child opens with full access. Every child is passed
  // over, yet the walk still returns kOk.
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
