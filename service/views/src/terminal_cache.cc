/*
 * Builds and serves paged XML views of the managed terminals. BuildTerminalTables enumerates the
 * terminal keys once and renders each one that has a Model value into a compact record and a
 * semicolon-separated table row. TerminalTables keeps all records in one string and all rows in
 * another, with an end offset per entry and one index list per selector. TerminalCache holds an
 * immutable, shared generation of these tables behind a mutex. Rebuild and Clear build a new
 * generation outside the lock and swap it in, and each reader takes its own reference, so every
 * page is cut from a single generation.
 */
#include "orv/service/views/terminal_cache.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "compact_record.h"
#include "orv/core/schema.h"
#include "value_bag.h"
#include "xml_text.h"

namespace orv::service::views {

namespace schema = orv::core::schema;

// Entries are stored back to back: entry i spans from the previous end offset (or 0) up to
// record_end_[i], and the same holds for rows, so both arenas must always be appended in step.
// Every entry is listed under kAllTerminals and, when its code differs from that selector, also
// under its own type code, so no entry is listed twice in one list.
void TerminalTables::Add(std::int32_t type_code, std::string_view record, std::string_view row) {
  const auto index = static_cast<std::uint32_t>(record_end_.size());
  records_.append(record);
  record_end_.push_back(records_.size());
  rows_.append(row);
  row_end_.push_back(rows_.size());
  selectors_[kAllTerminals].push_back(index);
  if (type_code != kAllTerminals) selectors_[type_code].push_back(index);
}

// A selector that has never been added counts 0.
std::int32_t TerminalTables::Count(std::int32_t selector) const {
  const auto it = selectors_.find(selector);
  return it == selectors_.end() ? 0 : static_cast<std::int32_t>(it->second.size());
}

// Serves entries [min, max) of the selector's list with both bounds clamped. For example, with 25
// entries, min -5 and max 3 give [0, 3), min 7 and max 2 give [7, 7), and min 30 gives [25, 25).
// The size attribute reports the whole list, not the page. An unknown selector yields an empty
// string with no group element at all.
std::string TerminalTables::Page(const std::string& arena, const std::vector<std::size_t>& ends,
                                 std::int32_t selector, std::int32_t min, std::int32_t max) const {
  const auto it = selectors_.find(selector);
  if (it == selectors_.end()) return {};
  const std::vector<std::uint32_t>& list = it->second;
  const auto count = static_cast<std::int64_t>(list.size());
  const std::int64_t begin = std::clamp<std::int64_t>(min, 0, count);
  const std::int64_t end = std::clamp<std::int64_t>(max, begin, count);

  auto span_of = [&](std::uint32_t index) {
    const std::size_t from = index == 0 ? 0 : ends[index - 1];
    return std::string_view(arena).substr(from, ends[index] - from);
  };
  // The 64 extra bytes cover the 38 fixed bytes of the group tags plus the size digits, so the
  // appends below do not reallocate.
  std::size_t bytes = 64;
  for (std::int64_t i = begin; i < end; ++i)
    bytes += span_of(list[static_cast<std::size_t>(i)]).size();
  std::string out;
  out.reserve(bytes);
  out += "<orvTermGroup size=\"";
  out += fmt::format("{}", count);
  out += "\" >";
  for (std::int64_t i = begin; i < end; ++i) out += span_of(list[static_cast<std::size_t>(i)]);
  out += "</orvTermGroup>";
  return out;
}

std::string TerminalTables::RecordPage(std::int32_t selector, std::int32_t min,
                                       std::int32_t max) const {
  return Page(records_, record_end_, selector, min, max);
}

std::string TerminalTables::RowPage(std::int32_t selector, std::int32_t min,
                                    std::int32_t max) const {
  return Page(rows_, row_end_, selector, min, max);
}

// Uses capacities rather than sizes and adds a flat 64 bytes per selector as a rough charge for
// its map node.
std::size_t TerminalTables::ApproximateBytes() const {
  std::size_t bytes = records_.capacity() + rows_.capacity() +
                      (record_end_.capacity() + row_end_.capacity()) * sizeof(std::size_t);
  for (const auto& [selector, list] : selectors_) {
    bytes += list.capacity() * sizeof(std::uint32_t) + 64;
  }
  return bytes;
}

void TerminalTables::ShrinkToFit() {
  records_.shrink_to_fit();
  rows_.shrink_to_fit();
  record_end_.shrink_to_fit();
  row_end_.shrink_to_fit();
  for (auto& [selector, list] : selectors_) list.shrink_to_fit();
}

namespace {

// Writes nothing when the value is absent or, as the long-field test shows, longer than the table
// field capacity, which leaves that field empty between its semicolons.
void AppendRowField(std::string& out, const ValueBag& values, std::string_view name) {
  if (auto text = values.Text(name, schema::kTableFieldCapacity)) AppendXmlText(out, *text);
}

}  // namespace

// Returns empty tables when the terminals key cannot be opened for reading.
TerminalTables BuildTerminalTables() {
  TerminalTables tables;
  store::Key terminals;
  if (schema::CreateManagement(schema::kManagedTerminals, store::Access::kRead, &terminals) !=
      store::Status::kOk) {
    return tables;
  }
  std::string record;
  std::string row;
  // A key name too long for the capacity is passed over; it does not hide
  // the terminals enumerated after it.
  terminals.ForEachSubkey(
      store::Access::kRead,
      [&](const std::string& name, store::Key& terminal) {
        const ValueBag values = ValueBag::Read(terminal);
        const auto type_code = values.Number(schema::kModel, schema::kModelValueCapacity);
        // Terminals without a numeric Model value are skipped entirely and appear under no
        // selector, not even kAllTerminals.
        if (!type_code) return;

        // record and row are reused across terminals to keep their buffers; Add appends copies of
        // them into the arenas.
        record.clear();
        AppendCompactRecord(record, name, values);

        // Row fields are terminal name, IP address, key name, OS and contact time, in that order.
        // The key name comes from the enumeration, not from the values, so it is escaped directly.
        row.assign("<orvTableEntry>");
        AppendRowField(row, values, schema::kTerminalName);
        row += ';';
        AppendRowField(row, values, schema::kIpAddr);
        row += ';';
        AppendXmlText(row, name);
        row += ';';
        AppendRowField(row, values, schema::kOs);
        row += ';';
        AppendRowField(row, values, schema::kContactTime);
        row += "</orvTableEntry>";

        tables.Add(*type_code, record, row);
      },
      schema::kNameCapacity);
  // A generation is never changed after it is built, so spare capacity is released once here.
  tables.ShrinkToFit();
  return tables;
}

// Starts with an empty generation so Current never returns null before the first Rebuild.
TerminalCache::TerminalCache() : tables_(std::make_shared<const TerminalTables>()) {}

void TerminalCache::Rebuild() { Install(BuildTerminalTables()); }

// The shared_ptr is built before the lock is taken, so only the pointer swap runs inside the
// critical section.
void TerminalCache::Install(TerminalTables tables) {
  std::shared_ptr<const TerminalTables> next =
      std::make_shared<const TerminalTables>(std::move(tables));
  {
    const std::lock_guard lock(mutex_);
    tables_.swap(next);
  }
  // `next` now holds the old tables; they are freed here, outside the lock,
  // unless a reader still uses them.
}

void TerminalCache::Clear() { Install(TerminalTables()); }

// Copying the pointer under the lock gives the caller a reference that keeps this generation alive
// even if Install swaps it out while the caller is still paging.
std::shared_ptr<const TerminalTables> TerminalCache::Current() const {
  const std::lock_guard lock(mutex_);
  return tables_;
}

std::int32_t TerminalCache::Count(std::int32_t selector) const {
  return Current()->Count(selector);
}

std::string TerminalCache::RecordPage(std::int32_t selector, std::int32_t min,
                                      std::int32_t max) const {
  return Current()->RecordPage(selector, min, max);
}

std::string TerminalCache::RowPage(std::int32_t selector, std::int32_t min,
                                   std::int32_t max) const {
  return Current()->RowPage(selector, min, max);
}

}  // namespace orv::service::views
