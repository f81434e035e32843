#include "value_bag.h"

#include <algorithm>

#include "orv/base/text.h"

namespace orv::service::views {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return base::EqualsIgnoreCase(a, b);
}

// Example: bytes 03 00 00 00 give 3, the two bytes 05 01 give 0x0105 = 261, and bytes past the
// fourth are ignored.
std::int32_t NumberOf(std::string_view data) {
  std::uint32_t u = 0;
  for (std::size_t i = 0; i < 4 && i < data.size(); ++i) {
    u |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  }
  return static_cast<std::int32_t>(u);
}

ValueBag ValueBag::Read(const store::Key& key) {
  // Capacities at the store's own limits: every value fits, as when reading
  // with the longest name and data of the key plus one.
  std::vector<StoredValue> values;
  store::ValueWalk walk(key);
  for (;;) {
    StoredValue v;
    // Stops at the first Next that returns false; values are kept in the order the walk yields
    // them.
    if (!walk.Next(&v.name, &v.type, &v.data)) break;
    values.push_back(std::move(v));
  }
  return ValueBag(std::move(values));
}

// Linear scan; if two names differ only in case, the first in store order wins.
const StoredValue* ValueBag::Find(std::string_view name) const {
  const auto it = std::find_if(values_.begin(), values_.end(), [&](const StoredValue& v) {
    return EqualsIgnoringCase(v.name, name);
  });
  return it == values_.end() ? nullptr : &*it;
}

// Two limits apply: the raw data may be at most capacity bytes, and the text before the first NUL
// must leave one byte spare. With capacity 8, "abcdefg\0" passes but "abcdefgh" is refused.
std::optional<std::string_view> ValueBag::Text(std::string_view name, std::size_t capacity) const {
  const StoredValue* v = Find(name);
  if (v == nullptr || v->data.size() > capacity) return std::nullopt;
  std::string_view text = v->data;
  const auto nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  if (text.size() >= capacity) return std::nullopt;
  return text;
}

std::optional<std::int32_t> ValueBag::Number(std::string_view name, std::size_t capacity) const {
  const StoredValue* v = Find(name);
  if (v == nullptr || v->data.size() > capacity) return std::nullopt;
  return NumberOf(v->data);
}

}  // namespace orv::service::views
