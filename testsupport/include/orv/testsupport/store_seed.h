#pragma once

// Values written straight into the managed store, the way the service
// stores them, for tests that set up what a component will find.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "orv/store/store.h"

namespace orv::testsupport {

inline void SeedKey(const std::string& key, store::Root root = store::Root::kLocalMachine) {
  store::Key k;
  ASSERT_EQ(store::Create(root, key, store::Access::kFull, &k), store::Status::kOk) << key;
}

// A string value with its terminating NUL, as the service writes text.
inline void SeedText(const std::string& key, const std::string& name, const std::string& text,
                     store::Root root = store::Root::kLocalMachine) {
  store::Key k;
  ASSERT_EQ(store::Create(root, key, store::Access::kFull, &k), store::Status::kOk) << key;
  ASSERT_EQ(k.WriteValue(name, store::kString, text + '\0'), store::Status::kOk) << name;
}

inline void SeedNumber(const std::string& key, const std::string& name, std::int32_t v,
                       store::Root root = store::Root::kLocalMachine) {
  store::Key k;
  ASSERT_EQ(store::Create(root, key, store::Access::kFull, &k), store::Status::kOk) << key;
  const auto u = static_cast<std::uint32_t>(v);
  const char data[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                        static_cast<char>((u >> 16) & 0xFF), static_cast<char>(u >> 24)};
  ASSERT_EQ(k.WriteValue(name, store::kDword, std::string_view(data, 4)), store::Status::kOk)
      << name;
}

inline bool KeyExists(const std::string& key, store::Root root = store::Root::kLocalMachine) {
  store::Key k;
  return store::Open(root, key, store::Access::kRead, &k) == store::Status::kOk;
}

}  // namespace orv::testsupport
