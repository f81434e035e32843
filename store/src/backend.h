#pragma once

// The narrow interface between the public Key API and a storage backend.
// Keys are addressed by an opaque node id plus their folded full path
// ("HKEY_LOCAL_MACHINE\SOFTWARE\..."); names passed in are already checked
// against the limits. A backend makes each call one atomic transaction and
// delivers change notifications across processes. Which backend holds a
// root is the provider's business (provider.h); a backend knows nothing of
// the public layer above it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "constants.h"
#include "orv/store/store.h"

namespace orv::store::internal {

using NodeId = std::int64_t;

struct ValueRecord {
  std::string name;
  std::uint32_t type = 0;
  std::string data;
};

struct WatchRequest {
  std::string fpath;  // folded full path of the watched key
  bool subtree = false;
  std::uint32_t filter = 0;
  int fd = -1;              // the caller's event fd; the backend keeps its own duplicate
  std::uint64_t owner = 0;  // the handle that armed it (for cancel on close)
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Node of a root kept in this backend.
  virtual Status RootId(Root root, NodeId* id) = 0;
  virtual Status Exists(NodeId id) = 0;
  virtual Status Lookup(std::string_view fpath, NodeId* id) = 0;
  // Creates every missing key of `names` (as given) below `parent`.
  virtual Status CreatePath(NodeId parent, std::string_view parent_fpath,
                            std::span<const std::string_view> names, NodeId* id) = 0;

  // Subkey names sorted by folded name; values in first-written order.
  virtual Status ListSubkeys(NodeId id, std::vector<std::string>* names) = 0;
  virtual Status ListValues(NodeId id, std::vector<ValueRecord>* values) = 0;
  virtual Status ReadValue(NodeId id, std::string_view name, std::size_t capacity,
                           std::uint32_t* type, std::string* data) = 0;
  virtual Status QueryInfo(NodeId id, KeyInfo* info) = 0;

  // Creates `names` below `id` (may be empty) and writes every value there.
  virtual Status WriteValues(NodeId id, std::string_view fpath,
                             std::span<const std::string_view> names,
                             std::span<const ValueWrite> values) = 0;
  virtual Status DeleteValue(NodeId id, std::string_view fpath, std::string_view name) = 0;
  // Removes the key at `fpath`: without `tree` only when it has no subkeys.
  virtual Status DeleteKey(std::string_view fpath, bool tree) = 0;
  // Removes every value and subkey of `id`, keeping the key.
  virtual Status ClearKey(NodeId id, std::string_view fpath) = 0;

  // Changes whenever any process commits a change; cheap to read.
  virtual std::uint64_t Generation() = 0;

  virtual Status Watch(NodeId id, const WatchRequest& request) = 0;
  virtual void CancelWatches(std::uint64_t owner) = 0;
};

}  // namespace orv::store::internal
