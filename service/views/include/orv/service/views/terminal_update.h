#pragma once

// ORVXmlUpdateManagedTerminalList: one terminal's record (an orvRegKey
// element named by the terminal key, holding orvRegValue elements) written
// into `Managed Terminals`. The record is written whole, in one store
// transaction, or not at all.

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::service::views {

// Larger documents are refused before parsing.
inline constexpr std::size_t kMaxTerminalRecordBytes = 1024 * 1024;

enum class RecordResult {
  kWritten,
  // Ends that leave the store as it was and still report success.
  kNotWellFormed,
  kNoRootElement,
  kNotAKey,    // root element of another kind: skipped
  kEmptyName,  // root key with an empty name
  // Refusals (the call fails, nothing is written).
  kTooLarge,
  kNoName,       // an element without its name, type or value attribute
  kBadName,      // a terminal key with "\" or longer than 31 characters
  kValueAsRoot,  // an orvRegValue where the terminal key belongs
  kBadContent,   // nested keys, text, or a value with an empty name
  kStoreFailure,
};

struct RecordOutcome {
  RecordResult result = RecordResult::kWritten;
  std::string detail;  // why, for the caller's error text and the log
};

// True when the method reports failure (E_FAIL) for this result.
bool IsFailure(RecordResult result);

// Parses and writes one record. Thread-safe; does not touch the watcher
// flags (the D-Bus method does).
RecordOutcome UpdateManagedTerminal(std::string_view xml);

}  // namespace orv::service::views
