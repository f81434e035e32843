#pragma once

// Numbers more than one file of the store relies on, kept in one place so
// that a change to one cannot silently break another. Several of them are
// also written to the store files and read by other processes: changing
// those changes the file format.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "orv/store/store.h"

namespace orv::store::internal {

// ---- Roots ----------------------------------------------------------------

// The roots' handle numbers are consecutive from kFirstRootHandle; every
// store file holds a key for each of them, named as in kRootNames.
inline constexpr std::uint32_t kFirstRootHandle = 0x80000000U;
inline constexpr std::size_t kRootCount = 7;

inline constexpr std::array<std::string_view, kRootCount> kRootNames = {
    "HKEY_CLASSES_ROOT",     "HKEY_CURRENT_USER",   "HKEY_LOCAL_MACHINE", "HKEY_USERS",
    "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA",
};

// The public enum spells the handles out; they must run without gaps in the
// order of kRootNames.
static_assert(static_cast<std::uint32_t>(Root::kClassesRoot) == kFirstRootHandle + 0);
static_assert(static_cast<std::uint32_t>(Root::kCurrentUser) == kFirstRootHandle + 1);
static_assert(static_cast<std::uint32_t>(Root::kLocalMachine) == kFirstRootHandle + 2);
static_assert(static_cast<std::uint32_t>(Root::kUsers) == kFirstRootHandle + 3);
static_assert(static_cast<std::uint32_t>(Root::kPerformanceData) == kFirstRootHandle + 4);
static_assert(static_cast<std::uint32_t>(Root::kCurrentConfig) == kFirstRootHandle + 5);
static_assert(static_cast<std::uint32_t>(Root::kDynData) == kFirstRootHandle + kRootCount - 1);

// Position of a root in kRootNames (and in any per-root table).
constexpr std::size_t RootIndex(Root root) {
  return static_cast<std::uint32_t>(root) - kFirstRootHandle;
}

constexpr std::optional<Root> RootAt(std::size_t index) {
  if (index >= kRootCount) return std::nullopt;
  return static_cast<Root>(kFirstRootHandle + index);
}

constexpr std::optional<Root> RootOfHandle(std::uint32_t handle) {
  if (handle < kFirstRootHandle) return std::nullopt;
  return RootAt(handle - kFirstRootHandle);
}

// Empty for a number that is not a root.
constexpr std::string_view NameOfRoot(Root root) {
  const std::size_t i = RootIndex(root);
  return i < kRootCount ? kRootNames[i] : std::string_view();
}

static_assert(NameOfRoot(Root::kCurrentUser) == "HKEY_CURRENT_USER");
static_assert(NameOfRoot(Root::kLocalMachine) == "HKEY_LOCAL_MACHINE");
static_assert(NameOfRoot(Root::kDynData) == "HKEY_DYN_DATA");

// Which of the two store files a root lives in.
enum class StoreFile { kMachine, kUser };

constexpr StoreFile FileOfRoot(Root root) {
  return root == Root::kCurrentUser ? StoreFile::kUser : StoreFile::kMachine;
}

// ---- Value order ----------------------------------------------------------

// A value's order number is the sequence number of the change that first
// wrote it, shifted left by kValueOrderBits, plus its position in that
// WriteValues call: the call must therefore take fewer values than fit in
// those bits.
inline constexpr int kValueOrderBits = 20;
inline constexpr std::size_t kMaxValuesPerWrite = std::size_t{1} << kValueOrderBits;
static_assert(kValueOrderBits > 0 && kValueOrderBits < 32);

// ---- Change kinds ---------------------------------------------------------

// A change record's kind: the public filter bits (kChangeName ...) plus
// these, which never reach callers. Stored in the change log and read by
// other processes.
inline constexpr std::uint32_t kChangeRemoved = 0x100;       // the key and all below it are gone
inline constexpr std::uint32_t kChangeRemovedBelow = 0x200;  // everything strictly below is gone

static_assert((kChangeRemoved & kChangeAll) == 0 && (kChangeRemovedBelow & kChangeAll) == 0,
              "internal change kinds must not overlap the public filter bits");
static_assert((kChangeRemoved & kChangeRemovedBelow) == 0);
static_assert((kChangeName | kChangeAttributes | kChangeLastSet | kChangeSecurity) == kChangeAll);

}  // namespace orv::store::internal
