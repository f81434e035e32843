/*
 * Implements the public key handle API over a per-root Backend. A Key owns a KeyImpl that holds
 * the backend, the node id, the folded full path, the depth and the access. Each call first checks
 * its arguments, depth and access locally and only then forwards to the backend, so rejected input
 * never reaches the store. Paths are split on backslashes and each part is folded before lookup.
 * Enumeration reads listings cached in the KeyImpl and reloads them when the backend generation
 * changes; SubkeyWalk and ValueWalk step those enumerations one index at a time. Watches are
 * tagged with the KeyImpl's owner number and cancelled when the KeyImpl is destroyed.
 */
#include "orv/store/store.h"

#include <atomic>
#include <utility>
#include <vector>

#include "backend.h"
#include "constants.h"
#include "fold.h"
#include "provider.h"
#include "sqlite_backend.h"

namespace orv::store {

using internal::Backend;
using internal::kMaxValuesPerWrite;
using internal::NodeId;

namespace {

// Listings bigger than this are not kept between enumeration steps.
constexpr std::size_t kMaxCachedValueBytes = 4U * 1024U * 1024U;

// Hands out owner numbers starting at 1. fetch_add is atomic, so KeyImpls made on different
// threads get distinct numbers.
std::uint64_t NextOwner() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

// A key name must be 1 to kMaxKeyNameBytes bytes long and contain no NUL byte.
bool ValidKeyName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxKeyNameBytes &&
         name.find('\0') == std::string_view::npos;
}

// Unlike a key name, a value name may be empty; only the length limit and the NUL ban apply.
bool ValidValueName(std::string_view name) {
  return name.size() <= kMaxValueNameBytes && name.find('\0') == std::string_view::npos;
}

// Checks name, type and data size together, so WriteValue and WriteValues reject the same inputs.
bool ValidValue(const ValueWrite& v) {
  return ValidValueName(v.name) && v.type <= kMaxValueType && v.data.size() <= kMaxValueDataBytes;
}

// Splits a relative path; false on an empty component or a bad name.
bool SplitPath(std::string_view path, std::vector<std::string_view>* parts) {
  parts->clear();
  // An empty path yields no parts and succeeds, which means the key itself; each caller handles
  // that case separately.
  if (path.empty()) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('\\', start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A leading, trailing or doubled backslash produces an empty part, which ValidKeyName rejects.
    // For example, a path of a, backslash, b gives the parts a and b, but a path ending in a
    // backslash fails.
    if (!ValidKeyName(part)) return false;
    parts->push_back(part);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Appends a backslash and the folded form of each part; base is used as it is. With no parts the
// result equals base.
std::string JoinFolded(std::string_view base, const std::vector<std::string_view>& parts) {
  std::string out(base);
  for (std::string_view p : parts) {
    out += '\\';
    out += internal::Fold(p);
  }
  return out;
}

}  // namespace

// State behind a Key. A fresh KeyImpl takes a new owner number and starts with no watches and no
// cached listings.
class KeyImpl {
 public:
  Backend* backend = nullptr;  // nullptr when the store could not be opened
  NodeId id = 0;
  std::string fpath;  // folded full path, root name first
  // Counts path parts below the root. Open, Create and the delete calls reject any path that would
  // take depth plus the new parts past kMaxPathDepth.
  std::size_t depth = 0;
  Access access = Access::kFull;
  // Identifies this handle's watches to the backend, so the destructor cancels only its own.
  std::uint64_t owner = NextOwner();
  // Set once a Watch succeeds; the destructor calls CancelWatches only when this is set.
  bool watched = false;

  // Listings kept between enumeration steps while the store is unchanged.
  bool subkeys_valid = false;
  // Backend generation the listing was read at; a different current generation forces a reload.
  std::uint64_t subkeys_gen = 0;
  std::vector<std::string> subkeys;
  bool values_valid = false;
  std::uint64_t values_gen = 0;
  std::vector<internal::ValueRecord> values;
  // Total data bytes in values, compared with kMaxCachedValueBytes after each EnumValue.
  std::size_t values_bytes = 0;

  KeyImpl() = default;
  KeyImpl(const KeyImpl&) = delete;
  KeyImpl& operator=(const KeyImpl&) = delete;
  ~KeyImpl() {
    if (watched && backend != nullptr) backend->CancelWatches(owner);
  }

  // The child shares the backend but gets its own owner number, no watches and empty caches.
  // Access comes from the argument, not from this key.
  [[nodiscard]] std::unique_ptr<KeyImpl> Child(NodeId child, std::string child_path,
                                               std::size_t child_depth, Access a) const {
    auto k = std::make_unique<KeyImpl>();
    k->backend = backend;
    k->id = child;
    k->fpath = std::move(child_path);
    k->depth = child_depth;
    k->access = a;
    return k;
  }

  // Reuses the listing while the backend generation is unchanged, so walking N subkeys reads the
  // store once. A change by any writer, including another process, makes the next call reload. A
  // failed load marks the listing invalid, so the next call tries again.
  Status LoadSubkeys() {
    const std::uint64_t gen = backend->Generation();
    if (subkeys_valid && gen == subkeys_gen) return Status::kOk;
    const Status st = backend->ListSubkeys(id, &subkeys);
    subkeys_valid = st == Status::kOk;
    subkeys_gen = gen;
    return st;
  }

  // Follows the same reuse rule as LoadSubkeys. values_bytes is recomputed on every reload for
  // DropLargeValues.
  Status LoadValues() {
    const std::uint64_t gen = backend->Generation();
    if (values_valid && gen == values_gen) return Status::kOk;
    const Status st = backend->ListValues(id, &values);
    values_valid = st == Status::kOk;
    values_gen = gen;
    values_bytes = 0;
    for (const auto& v : values) values_bytes += v.data.size();
    return st;
  }

  // Frees a listing larger than 4 MiB, so each later EnumValue step reloads it instead of holding
  // that memory between calls.
  void DropLargeValues() {
    if (values_bytes > kMaxCachedValueBytes) {
      values_valid = false;
      values.clear();
      values.shrink_to_fit();
    }
  }
};

std::string_view StatusName(Status status) {
  switch (status) {
    case Status::kOk:
      return "ok";
    case Status::kNotFound:
      return "not found";
    case Status::kAccessDenied:
      return "access denied";
    case Status::kMoreData:
      return "more data";
    case Status::kNoMoreItems:
      return "no more items";
    case Status::kInvalidArgument:
      return "invalid argument";
    case Status::kFailure:
      return "failure";
  }
  // Covers status values outside the listed enumerators.
  return "failure";
}

// Compares name exactly with each entry of kRootNames and returns nullopt when none matches.
std::optional<Root> RootFromName(std::string_view name) {
  for (std::size_t i = 0; i < internal::kRootCount; ++i) {
    if (internal::kRootNames[i] == name) return internal::RootAt(i);
  }
  return std::nullopt;
}

std::optional<Root> RootFromHandle(std::uint32_t handle) { return internal::RootOfHandle(handle); }

std::string_view RootName(Root root) { return internal::NameOfRoot(root); }

std::string BackendPath(Root root) { return internal::DefaultBackendPath(root); }

// Construction begins a batch for the calling thread and destruction ends it. Commit ends the
// batch with commit_only set, which commits at once.
WriteBatch::WriteBatch() { internal::BeginWriteBatch(); }
WriteBatch::~WriteBatch() { internal::EndWriteBatch(false); }
Status WriteBatch::Commit() { return internal::EndWriteBatch(true); }

Key::Key() = default;
Key::~Key() = default;
Key::Key(Key&&) noexcept = default;
Key& Key::operator=(Key&&) noexcept = default;
Key::Key(std::unique_ptr<KeyImpl> impl) : impl_(std::move(impl)) {}

// A root key always gets full access and depth 0. If the backend is missing or has no id for the
// root, the Key still holds a KeyImpl with a null backend, so later calls return kFailure instead
// of kInvalidArgument.
Key Key::OfRoot(Root root) {
  auto k = std::make_unique<KeyImpl>();
  k->fpath = std::string(RootName(root));
  k->backend = internal::BackendFor(root);
  if (k->backend != nullptr && k->backend->RootId(root, &k->id) != Status::kOk) {
    k->backend = nullptr;
  }
  return Key(std::move(k));
}

// An unknown handle returns kInvalidArgument and leaves out untouched.
Status Key::OfRootHandle(std::uint32_t handle, Key* out) {
  const auto root = RootFromHandle(handle);
  if (!root) return Status::kInvalidArgument;
  *out = OfRoot(*root);
  return Status::kOk;
}

// An empty Key (default-made, moved from or closed) reports read access.
Access Key::access() const { return impl_ ? impl_->access : Access::kRead; }

// Dropping the KeyImpl cancels its watches through the destructor.
void Key::Close() { impl_.reset(); }

// Checks run in this order: arguments and path syntax, depth, access, backend. Full access can be
// requested only through a full-access key; read access can be requested through any key. An empty
// path reopens the same node after checking that it still exists.
Status Key::Open(std::string_view path, Access access, Key* out) const {
  std::vector<std::string_view> parts;
  if (!impl_ || out == nullptr || !SplitPath(path, &parts)) return Status::kInvalidArgument;
  if (impl_->depth + parts.size() > kMaxPathDepth) return Status::kInvalidArgument;
  if (access == Access::kFull && impl_->access != Access::kFull) return Status::kAccessDenied;
  if (impl_->backend == nullptr) return Status::kFailure;
  std::string fpath = JoinFolded(impl_->fpath, parts);
  NodeId id = impl_->id;
  const Status st = parts.empty() ? impl_->backend->Exists(id) : impl_->backend->Lookup(fpath, &id);
  if (st != Status::kOk) return st;
  *out = Key(impl_->Child(id, std::move(fpath), impl_->depth + parts.size(), access));
  return Status::kOk;
}

Status Key::Create(std::string_view path, Access access, Key* out) const {
  std::vector<std::string_view> parts;
  if (!impl_ || out == nullptr || !SplitPath(path, &parts)) return Status::kInvalidArgument;
  if (impl_->depth + parts.size() > kMaxPathDepth) return Status::kInvalidArgument;
  if (access == Access::kFull && impl_->access != Access::kFull) return Status::kAccessDenied;
  if (impl_->backend == nullptr) return Status::kFailure;
  std::string fpath = JoinFolded(impl_->fpath, parts);
  NodeId id = impl_->id;
  Status st = parts.empty() ? impl_->backend->Exists(id) : impl_->backend->Lookup(fpath, &id);
  // A missing key is created only through a full-access parent, even when the new handle asks for
  // read access alone. A key that already exists opens exactly as Open would open it.
  if (st == Status::kNotFound && !parts.empty()) {
    if (impl_->access != Access::kFull) return Status::kAccessDenied;
    // CreatePath builds the missing parts under this key's own node, starting from its id and
    // folded path.
    st = impl_->backend->CreatePath(impl_->id, impl_->fpath, parts, &id);
  }
  if (st != Status::kOk) return st;
  *out = Key(impl_->Child(id, std::move(fpath), impl_->depth + parts.size(), access));
  return Status::kOk;
}

// name_capacity counts a terminating NUL. A 3-byte name needs capacity 4; with capacity 3 the call
// returns kMoreData and leaves name unchanged. An index past the listing returns kNoMoreItems.
Status Key::EnumKey(std::uint32_t index, std::size_t name_capacity, std::string* name) const {
  if (!impl_ || name == nullptr) return Status::kInvalidArgument;
  if (impl_->backend == nullptr) return Status::kFailure;
  if (const Status st = impl_->LoadSubkeys(); st != Status::kOk) return st;
  if (index >= impl_->subkeys.size()) return Status::kNoMoreItems;
  const std::string& n = impl_->subkeys[index];
  if (n.size() + 1 > name_capacity) return Status::kMoreData;
  *name = n;
  return Status::kOk;
}

Status Key::EnumValue(std::uint32_t index, std::size_t name_capacity, std::size_t data_capacity,
                      std::string* name, std::uint32_t* type, std::string* data) const {
  // name, type and data may each be null to skip that field, and a null name or data also skips
  // its capacity check. Unlike the name, data needs no extra byte: 10 bytes of data fit a
  // data_capacity of 10.
  if (!impl_) return Status::kInvalidArgument;
  if (impl_->backend == nullptr) return Status::kFailure;
  if (const Status st = impl_->LoadValues(); st != Status::kOk) return st;
  Status st = Status::kOk;
  if (index >= impl_->values.size()) {
    st = Status::kNoMoreItems;
  } else {
    const internal::ValueRecord& v = impl_->values[index];
    if ((name != nullptr && v.name.size() + 1 > name_capacity) ||
        (data != nullptr && v.data.size() > data_capacity)) {
      st = Status::kMoreData;
    } else {
      if (name != nullptr) *name = v.name;
      if (type != nullptr) *type = v.type;
      if (data != nullptr) *data = v.data;
    }
  }
  // Runs on every outcome, including kNoMoreItems and kMoreData, so an oversized listing is never
  // kept between calls.
  impl_->DropLargeValues();
  return st;
}

// Collects names through a SubkeyWalk. With oversize set to skip, names that do not fit are left
// out and status stays kOk. Otherwise the first name that does not fit ends the list, and status
// gets kMoreData with the names before it kept.
std::vector<std::string> Key::SubkeyNames(Status* status, std::size_t name_capacity,
                                          Oversize oversize) const {
  std::vector<std::string> names;
  SubkeyWalk walk(*this, name_capacity, oversize);
  std::string name;
  while (walk.Next(&name)) names.push_back(name);
  if (status != nullptr) *status = walk.status();
  return names;
}

std::vector<Value> Key::Values(Status* status, std::size_t name_capacity, std::size_t data_capacity,
                               Oversize oversize) const {
  std::vector<Value> values;
  ValueWalk walk(*this, name_capacity, data_capacity, oversize);
  Value v;
  while (walk.Next(&v.name, &v.type, &v.data)) values.push_back(v);
  if (status != nullptr) *status = walk.status();
  return values;
}

namespace {

// Steps `enumerate` (one index each call) to the next entry that fits; at
// the end or on a status that ends the walk, records it and returns false.
template <typename Enumerate>
bool WalkNext(Enumerate&& enumerate, Oversize oversize, std::uint32_t* index, bool* done,
              Status* status) {
  // Example with kSkip: index 0 fits, 1 is too long, 2 fits and 3 is past the end. The calls
  // return entry 0, then entry 2 after skipping 1, then false with status kOk. Without kSkip, the
  // second call ends the walk with kMoreData.
  while (!*done) {
    const Status st = enumerate(*index);
    if (st == Status::kOk) {
      ++*index;
      return true;
    }
    if (st == Status::kMoreData && oversize == Oversize::kSkip) {
      ++*index;
      continue;
    }
    *done = true;
    *status = st == Status::kNoMoreItems ? Status::kOk : st;
  }
  return false;
}

}  // namespace

// index_, done_ and status_ persist in the walk. Each Next call continues where the last one
// stopped, and a finished walk keeps returning false.
bool SubkeyWalk::Next(std::string* name) {
  return WalkNext([&](std::uint32_t i) { return key_->EnumKey(i, capacity_, name); }, oversize_,
                  &index_, &done_, &status_);
}

bool ValueWalk::Next(std::string* name, std::uint32_t* type, std::string* data) {
  return WalkNext(
      [&](std::uint32_t i) {
        return key_->EnumValue(i, name_capacity_, data_capacity_, name, type, data);
      },
      oversize_, &index_, &done_, &status_);
}

Status Key::QueryInfo(KeyInfo* info) const {
  if (!impl_ || info == nullptr) return Status::kInvalidArgument;
  if (impl_->backend == nullptr) return Status::kFailure;
  return impl_->backend->QueryInfo(impl_->id, info);
}

Status Key::ReadValue(std::string_view name, std::size_t data_capacity, std::uint32_t* type,
                      std::string* data) const {
  // Reading needs no particular access. Only the name is checked here; data_capacity handling is
  // left to the backend.
  if (!impl_ || !ValidValueName(name)) return Status::kInvalidArgument;
  if (impl_->backend == nullptr) return Status::kFailure;
  return impl_->backend->ReadValue(impl_->id, name, data_capacity, type, data);
}

Status Key::WriteValue(std::string_view name, std::uint32_t type, std::string_view data) {
  const ValueWrite v{name, type, data};
  if (!impl_ || !ValidValue(v)) return Status::kInvalidArgument;
  // Writes need a full-access handle. A read handle gets kAccessDenied, but only after its
  // arguments pass validation.
  if (impl_->access != Access::kFull) return Status::kAccessDenied;
  if (impl_->backend == nullptr) return Status::kFailure;
  // Goes through the same backend call as WriteValues, with no extra parts and a one-element span.
  return impl_->backend->WriteValues(impl_->id, impl_->fpath, {}, std::span(&v, 1));
}

Status Key::DeleteValue(std::string_view name) {
  if (!impl_ || !ValidValueName(name)) return Status::kInvalidArgument;
  if (impl_->access != Access::kFull) return Status::kAccessDenied;
  if (impl_->backend == nullptr) return Status::kFailure;
  return impl_->backend->DeleteValue(impl_->id, impl_->fpath, name);
}

Status Key::DeleteKey(std::string_view path) {
  std::vector<std::string_view> parts;
  // An empty path is rejected, so DeleteKey cannot delete the key it is called on; DeleteTree
  // handles that case.
  if (!impl_ || path.empty() || !SplitPath(path, &parts)) return Status::kInvalidArgument;
  if (impl_->depth + parts.size() > kMaxPathDepth) return Status::kInvalidArgument;
  if (impl_->access != Access::kFull) return Status::kAccessDenied;
  if (impl_->backend == nullptr) return Status::kFailure;
  return impl_->backend->DeleteKey(JoinFolded(impl_->fpath, parts), false);
}

Status Key::DeleteTree(std::string_view path) {
  std::vector<std::string_view> parts;
  if (!impl_ || !SplitPath(path, &parts)) return Status::kInvalidArgument;
  if (impl_->depth + parts.size() > kMaxPathDepth) return Status::kInvalidArgument;
  if (impl_->access != Access::kFull) return Status::kAccessDenied;
  if (impl_->backend == nullptr) return Status::kFailure;
  // With no path, this calls ClearKey on the key's own node instead of DeleteKey.
  if (parts.empty()) return impl_->backend->ClearKey(impl_->id, impl_->fpath);
  // DeleteTree passes true where DeleteKey passes false.
  return impl_->backend->DeleteKey(JoinFolded(impl_->fpath, parts), true);
}

Status Key::WriteValues(std::string_view path, std::span<const ValueWrite> values) {
  std::vector<std::string_view> parts;
  if (!impl_ || !SplitPath(path, &parts)) return Status::kInvalidArgument;
  // At most kMaxValuesPerWrite - 1 values per call, because a count equal to the limit is
  // rejected.
  if (impl_->depth + parts.size() > kMaxPathDepth || values.size() >= kMaxValuesPerWrite) {
    return Status::kInvalidArgument;
  }
  // Every value is checked before anything is written, so one bad entry rejects the whole call.
  for (const ValueWrite& v : values) {
    if (!ValidValue(v)) return Status::kInvalidArgument;
  }
  if (impl_->access != Access::kFull) return Status::kAccessDenied;
  if (impl_->backend == nullptr) return Status::kFailure;
  return impl_->backend->WriteValues(impl_->id, impl_->fpath, parts, values);
}

// filter must be nonzero and may use only bits inside kChangeAll. The event's file descriptor goes
// to the backend, tagged with this handle's owner number.
Status Key::Watch(bool subtree, std::uint32_t filter, const base::Event& signal) const {
  if (!impl_ || filter == 0 || (filter & ~std::uint32_t{kChangeAll}) != 0 || !signal.valid()) {
    return Status::kInvalidArgument;
  }
  if (impl_->backend == nullptr) return Status::kFailure;
  const Status st = impl_->backend->Watch(
      impl_->id, internal::WatchRequest{impl_->fpath, subtree, filter, signal.fd(), impl_->owner});
  // Marks the handle so its destructor cancels what was registered.
  if (st == Status::kOk) impl_->watched = true;
  return st;
}

// Makes a new event and registers it. If the event is already set after the first Watch, Watch is
// called once more with the same event, and that second status is what the caller gets. Any
// failure returns nullptr.
std::unique_ptr<base::Event> ArmWatch(const Key& key, bool subtree, std::uint32_t filter,
                                      Status* status) {
  auto signal = std::make_unique<base::Event>();
  Status st = signal->valid() ? key.Watch(subtree, filter, *signal) : Status::kFailure;
  if (st == Status::kOk && signal->IsSet()) st = key.Watch(subtree, filter, *signal);
  if (status != nullptr) *status = st;
  if (st != Status::kOk) return nullptr;
  return signal;
}

// Reset comes before Watch, so a change that lands after the reset sets the event again instead of
// being cleared.
Status Rearm(const Key& key, bool subtree, std::uint32_t filter, base::Event& signal) {
  if (!signal.valid()) return Status::kInvalidArgument;
  signal.Reset();
  return key.Watch(subtree, filter, signal);
}

}  // namespace orv::store
