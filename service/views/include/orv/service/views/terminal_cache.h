#pragma once

// The terminal cache behind the paged terminal views: every terminal's
// record (compact registry XML) and row (orvTableEntry), preformatted, listed
// under its model type code and under -1 (all terminals).
//
// A rebuild reads the store into new tables and swaps them in; readers keep
// whatever tables they picked up and never wait for a rebuild. The views
// never touch the store.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orv/service/caches.h"

namespace orv::service::views {

inline constexpr std::int32_t kAllTerminals = -1;

// One built set of tables. Each terminal's record and row are stored once,
// in two arenas; the selectors hold indices into them.
class TerminalTables {
 public:
  // Adds a terminal: its record and row (complete elements), under its type
  // code and under -1.
  void Add(std::int32_t type_code, std::string_view record, std::string_view row);

  [[nodiscard]] std::size_t terminal_count() const { return record_end_.size(); }
  // Number of entries under the selector; 0 when absent.
  [[nodiscard]] std::int32_t Count(std::int32_t selector) const;
  // An orvTermGroup page of records (or rows) at positions [min, max) under
  // the selector, or "" when the selector is absent. A negative min counts
  // as 0; a max at or below min gives a page without entries.
  [[nodiscard]] std::string RecordPage(std::int32_t selector, std::int32_t min,
                                       std::int32_t max) const;
  [[nodiscard]] std::string RowPage(std::int32_t selector, std::int32_t min,
                                    std::int32_t max) const;
  // Bytes held (arenas and index vectors), for the benchmarks.
  [[nodiscard]] std::size_t ApproximateBytes() const;
  void ShrinkToFit();

 private:
  [[nodiscard]] std::string Page(const std::string& arena, const std::vector<std::size_t>& ends,
                                 std::int32_t selector, std::int32_t min, std::int32_t max) const;

  std::string records_;
  std::vector<std::size_t> record_end_;
  std::string rows_;
  std::vector<std::size_t> row_end_;
  std::unordered_map<std::int32_t, std::vector<std::uint32_t>> selectors_;
};

// Reads `Managed Terminals` (creating it when missing) into new tables.
// Terminals without a readable "Model" are left out.
TerminalTables BuildTerminalTables();

class TerminalCache final : public orv::service::TerminalCache {
 public:
  TerminalCache();

  // Builds new tables from the store and swaps them in.
  void Rebuild() override;
  void Install(TerminalTables tables);
  void Clear();

  [[nodiscard]] std::shared_ptr<const TerminalTables> Current() const;
  [[nodiscard]] std::int32_t Count(std::int32_t selector) const;
  [[nodiscard]] std::string RecordPage(std::int32_t selector, std::int32_t min,
                                       std::int32_t max) const;
  [[nodiscard]] std::string RowPage(std::int32_t selector, std::int32_t min,
                                    std::int32_t max) const;

 private:
  mutable std::mutex mutex_;  // held only to copy or replace the pointer
  std::shared_ptr<const TerminalTables> tables_;
};

}  // namespace orv::service::views
