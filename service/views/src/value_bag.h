#pragma once

// All values of one key, read in one pass (one enumeration instead of one
// query per value), with the same fixed-capacity rules as single reads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv/store/store.h"

namespace orv::service::views {

struct StoredValue {
  std::string name;
  std::uint32_t type = 0;
  std::string data;
};

class ValueBag {
 public:
  ValueBag() = default;
  explicit ValueBag(std::vector<StoredValue> values) : values_(std::move(values)) {}

  // Reads every value of `key` in store order. A key that cannot be read
  // gives an empty bag.
  static ValueBag Read(const store::Key& key);

  [[nodiscard]] const std::vector<StoredValue>& values() const { return values_; }
  // The value of that name (compared ignoring ASCII case), or nullptr.
  [[nodiscard]] const StoredValue* Find(std::string_view name) const;
  // Text up to its first NUL; missing when absent, when the data exceeds
  // `capacity` bytes, or when the text needs more than capacity - 1 bytes.
  [[nodiscard]] std::optional<std::string_view> Text(std::string_view name,
                                                     std::size_t capacity) const;
  // First four bytes, little-endian, zero-padded; missing when absent or
  // when the data exceeds `capacity` bytes.
  [[nodiscard]] std::optional<std::int32_t> Number(std::string_view name,
                                                   std::size_t capacity) const;

 private:
  std::vector<StoredValue> values_;
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// First four bytes of `data`, little-endian, zero-padded.
std::int32_t NumberOf(std::string_view data);

}  // namespace orv::service::views
