#pragma once

// The managed store: a hierarchical key/value store with registry semantics,
// shared by several processes at once. Paths use "\" as separator and are
// resolved ignoring case; names keep the case they were created with.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv/base/event.h"

namespace orv::store {

enum class Status {
  kOk,
  kNotFound,
  kAccessDenied,
  kMoreData,         // the caller's capacity is too small
  kNoMoreItems,      // enumeration index past the end
  kInvalidArgument,  // bad input: nothing was written
  kFailure,          // anything else (I/O, busy past the retry bound, ...)
};

std::string_view StatusName(Status status);

// Predefined top keys. The numeric value is the root's handle number.
enum class Root : std::uint32_t {
  kClassesRoot = 0x80000000U,
  kCurrentUser = 0x80000001U,
  kLocalMachine = 0x80000002U,
  kUsers = 0x80000003U,
  kPerformanceData = 0x80000004U,
  kCurrentConfig = 0x80000005U,
  kDynData = 0x80000006U,
};

// "HKEY_LOCAL_MACHINE" and so on, compared exactly (case-sensitive).
std::optional<Root> RootFromName(std::string_view name);
std::optional<Root> RootFromHandle(std::uint32_t handle);
std::string_view RootName(Root root);

// Value type codes the store accepts (0..10); any other code is refused.
enum ValueType : std::uint32_t {
  kNone = 0,
  kString = 1,
  kExpandString = 2,
  kBinary = 3,
  kDword = 4,
  kDwordBigEndian = 5,
  kLink = 6,
  kMultiString = 7,
  kResourceList = 8,
  kFullResourceDescriptor = 9,
  kResourceRequirementsList = 10,
};
inline constexpr std::uint32_t kMaxValueType = 10;

// Change filter bits for Watch.
enum ChangeFilter : std::uint32_t {
  kChangeName = 1,  // subkey added or removed
  kChangeAttributes = 2,
  kChangeLastSet = 4,  // value written or deleted
  kChangeSecurity = 8,
  kChangeAll = 15,
};

enum class Access { kRead, kFull };

// Limits; anything larger is refused with kInvalidArgument. Key names are
// 1..255 bytes without "\" and NUL; value names 0..16383 bytes without NUL;
// a path is at most 512 keys deep counted from its root.
inline constexpr std::size_t kMaxKeyNameBytes = 255;
inline constexpr std::size_t kMaxValueNameBytes = 16383;
inline constexpr std::size_t kMaxValueDataBytes = 16U * 1024U * 1024U;
inline constexpr std::size_t kMaxPathDepth = 512;

struct KeyInfo {
  std::uint32_t subkeys = 0;
  std::uint32_t max_subkey_name = 0;  // bytes, without terminator
  std::uint32_t values = 0;
  std::uint32_t max_value_name = 0;  // bytes, without terminator
  std::uint32_t max_value_data = 0;  // bytes
};

struct ValueWrite {
  std::string_view name;
  std::uint32_t type = kString;
  std::string_view data;
};

// One value as enumerated.
struct Value {
  std::string name;
  std::uint32_t type = kNone;
  std::string data;
};

// What a walk does with an entry whose name (or data) exceeds its capacity.
enum class Oversize {
  kSkip,  // pass over it; the entries after it are still seen
  kStop,  // end the walk there; the walk's status is kMoreData
};

class KeyImpl;

// An open key (a handle). Move-only; closes itself when destroyed. A Key is
// used by one thread at a time; distinct Keys may be used from any threads.
// A default-constructed Key is closed: every operation on it fails with
// kInvalidArgument. A handle whose key has been deleted finds nothing
// (kNotFound, or no items) and writes nothing. Output pointers may be null
// where noted; a null output also skips its capacity check.
class Key {
 public:
  Key();
  ~Key();
  Key(Key&&) noexcept;
  Key& operator=(Key&&) noexcept;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // The predefined key of a root, with full access (closing it is a no-op).
  static Key OfRoot(Root root);
  // A root given by its handle number; kInvalidArgument if not one of seven.
  static Status OfRootHandle(std::uint32_t handle, Key* out);

  [[nodiscard]] bool is_open() const { return impl_ != nullptr; }
  [[nodiscard]] Access access() const;
  void Close();

  // Opens an existing key below this one; kNotFound if any key on the path
  // is missing. An empty path opens this key again (new handle).
  Status Open(std::string_view path, Access access, Key* out) const;
  // Opens the key, creating every missing key on the path. Needs full
  // access on this handle when anything has to be created.
  Status Create(std::string_view path, Access access, Key* out) const;

  // name_capacity counts the terminator: a name of n bytes needs n + 1.
  // Walking an index from 0 upwards costs O(1) per step while the store is
  // unchanged (the handle keeps the listing).
  Status EnumKey(std::uint32_t index, std::size_t name_capacity, std::string* name) const;
  // data_capacity counts bytes of data. On kMoreData nothing is returned.
  // name, type and data may be null.
  Status EnumValue(std::uint32_t index, std::size_t name_capacity, std::size_t data_capacity,
                   std::string* name, std::uint32_t* type, std::string* data) const;
  // Every subkey name that fits name_capacity, walked as SubkeyWalk does.
  // *status (may be null) is kOk when the walk reached the end, else what
  // ended it; the names seen until then are returned either way.
  std::vector<std::string> SubkeyNames(Status* status = nullptr,
                                       std::size_t name_capacity = kMaxKeyNameBytes + 1,
                                       Oversize oversize = Oversize::kSkip) const;
  // Every value that fits, walked as ValueWalk does; *status as above.
  std::vector<Value> Values(Status* status = nullptr,
                            std::size_t name_capacity = kMaxValueNameBytes + 1,
                            std::size_t data_capacity = kMaxValueDataBytes,
                            Oversize oversize = Oversize::kSkip) const;
  // Walks the subkeys (as SubkeyWalk) and calls fn(name, child) with each
  // one opened with `access`. A subkey that cannot be opened (removed since
  // it was listed, say) is passed over. Returns the walk's status. To stop
  // early, walk with SubkeyWalk instead.
  template <typename Fn>
  Status ForEachSubkey(Access access, Fn&& fn, std::size_t name_capacity = kMaxKeyNameBytes + 1,
                       Oversize oversize = Oversize::kSkip) const;
  Status QueryInfo(KeyInfo* info) const;
  // kNotFound when missing; kMoreData (and no data) when it does not fit.
  // type and data may be null.
  Status ReadValue(std::string_view name, std::size_t data_capacity, std::uint32_t* type,
                   std::string* data) const;

  Status WriteValue(std::string_view name, std::uint32_t type, std::string_view data);
  Status DeleteValue(std::string_view name);
  // Removes a key that has no subkeys; fails when it has subkeys
  // (kAccessDenied) or is missing (kNotFound).
  // The path must not be empty.
  Status DeleteKey(std::string_view path);
  // Removes the key with everything below it, atomically. An empty path
  // removes every value and subkey of this key and keeps the key.
  Status DeleteTree(std::string_view path);
  // Creates `path` below this key if needed and writes every value, all in
  // one transaction: either everything is stored or nothing.
  Status WriteValues(std::string_view path, std::span<const ValueWrite> values);

  // Arms a one-shot notification on `signal` (see ArmWatch for the rule the
  // service follows). The signal is set at the first matching change
  // committed by any process after arming. The store keeps its own
  // duplicate of the signal's descriptor, so the Event may be destroyed
  // while armed. Closing the handle cancels its pending watches silently.
  // A watched key that is deleted notifies whatever the filter. filter must
  // be a non-empty subset of kChangeAll.
  Status Watch(bool subtree, std::uint32_t filter, const base::Event& signal) const;

  [[nodiscard]] KeyImpl* impl() const { return impl_.get(); }

 private:
  explicit Key(std::unique_ptr<KeyImpl> impl);
  std::unique_ptr<KeyImpl> impl_;
};

// Walks the subkey names of a key from index 0 to the end, one EnumKey per
// step: each step sees the store as it is then, and a walk over an
// unchanged store costs O(1) per step. The key must outlive the walk.
class SubkeyWalk {
 public:
  explicit SubkeyWalk(const Key& key, std::size_t name_capacity = kMaxKeyNameBytes + 1,
                      Oversize oversize = Oversize::kSkip)
      : key_(&key), capacity_(name_capacity), oversize_(oversize) {}

  // The next name; false once the walk has ended.
  bool Next(std::string* name);
  // kOk while walking and after reaching the end; otherwise the status that
  // ended the walk (kMoreData under Oversize::kStop, kInvalidArgument for a
  // closed key, kFailure, ...). A deleted key lists nothing: kOk.
  [[nodiscard]] Status status() const { return status_; }

 private:
  const Key* key_;
  std::size_t capacity_;
  Oversize oversize_;
  std::uint32_t index_ = 0;
  bool done_ = false;
  Status status_ = Status::kOk;
};

// The same over values, in the order EnumValue gives them. name, type and
// data may be null; a null output also skips its capacity check.
class ValueWalk {
 public:
  explicit ValueWalk(const Key& key, std::size_t name_capacity = kMaxValueNameBytes + 1,
                     std::size_t data_capacity = kMaxValueDataBytes,
                     Oversize oversize = Oversize::kSkip)
      : key_(&key),
        name_capacity_(name_capacity),
        data_capacity_(data_capacity),
        oversize_(oversize) {}

  bool Next(std::string* name, std::uint32_t* type, std::string* data);
  [[nodiscard]] Status status() const { return status_; }

 private:
  const Key* key_;
  std::size_t name_capacity_;
  std::size_t data_capacity_;
  Oversize oversize_;
  std::uint32_t index_ = 0;
  bool done_ = false;
  Status status_ = Status::kOk;
};

template <typename Fn>
Status Key::ForEachSubkey(Access access, Fn&& fn, std::size_t name_capacity,
                          Oversize oversize) const {
  SubkeyWalk walk(*this, name_capacity, oversize);
  std::string name;
  while (walk.Next(&name)) {
    Key child;
    if (Open(name, access, &child) != Status::kOk) continue;
    fn(std::as_const(name), child);
  }
  return walk.status();
}

// Convenience: open/create from a root.
inline Status Open(Root root, std::string_view path, Access access, Key* out) {
  return Key::OfRoot(root).Open(path, access, out);
}
inline Status Create(Root root, std::string_view path, Access access, Key* out) {
  return Key::OfRoot(root).Create(path, access, out);
}

// The arming rule: make a manual-reset signal, arm, and if the signal is
// already set, arm once more. On failure *status holds why and no signal
// object is returned.
std::unique_ptr<base::Event> ArmWatch(const Key& key, bool subtree, std::uint32_t filter,
                                      Status* status);
// Re-arming after a notification: reset the signal, then arm again.
Status Rearm(const Key& key, bool subtree, std::uint32_t filter, base::Event& signal);

// Puts the writes this thread makes while it lives (on any key of any
// store file) into large transactions instead of one each: what it holds
// commits when the outermost batch ends, at Commit(), and whenever it has
// held the write lock for a quarter of a second. Each write keeps its own
// meaning (a failed one takes back only itself) and its result, but a
// write is durable, and seen by others and their watches, only once
// committed: a process killed meanwhile loses the writes not committed yet.
// Reads on this thread see its own writes. Never hold one across a wait.
class WriteBatch {
 public:
  WriteBatch();
  ~WriteBatch();  // commits (call Commit() first to learn whether that worked)
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;
  // Commits everything written so far on this thread; kFailure when any
  // of it was lost since the last Commit().
  Status Commit();
};

// Backend file of a root as the environment gives it: ORV_MACHINE_STORE /
// ORV_USER_STORE, else the defaults (/var/lib/orv/machine.db,
// ${XDG_CONFIG_HOME:-$HOME/.config}/orv/user.db). This is where the store
// is unless the process installed a backend provider of its own.
std::string BackendPath(Root root);
// The machine store's file when ORV_MACHINE_STORE is not set.
inline constexpr std::string_view kDefaultMachineStore = "/var/lib/orv/machine.db";

}  // namespace orv::store
