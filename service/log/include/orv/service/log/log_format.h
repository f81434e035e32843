#pragma once

// The activity log "dock.log": its record format, its lines and entries, the
// bound, the entry request and the two XML views. Pure functions; the file
// itself is handled by log_file.h.
//
// A record is a 4-byte little-endian length N followed by N bytes: the line's
// text and one NUL. Lines come in pairs (date line, action line), the oldest
// entry first.

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace orv::service::log {

inline constexpr std::string_view kLogFileName = "dock.log";
// Before an entry is added the log is cut to this many lines, so it never
// holds more than 400 entries.
inline constexpr std::size_t kMaxLinesBeforeAdd = 798;
inline constexpr std::size_t kMaxLines = kMaxLinesBeforeAdd + 2;

// ------------------------------------------------------------ records ----

// Appends one record holding `line` (cut at its first NUL, if any).
void AppendRecord(std::string* out, std::string_view line);
std::string EncodeRecords(const std::vector<std::string>& lines);
// Splits a file's bytes into lines. A record's line ends at its first NUL;
// a last record whose length runs past the end keeps the bytes there are.
std::vector<std::string> DecodeRecords(std::string_view bytes);

// Drops the oldest lines of a log longer than kMaxLinesBeforeAdd.
void CutToBound(std::vector<std::string>* lines);

// -------------------------------------------------------------- entries ----

// "%H:%M:%S - %d/%m/%Y", 21 characters.
std::string FormatDateLine(const std::tm& local_time);
std::string CurrentDateLine();

struct EntryRequest {
  std::string task, dir, term, ip, id;
};

enum class RequestStatus {
  kOk,
  kNotWellFormed,     // adds nothing
  kOtherRoot,         // root is not orvLogWriteEntry: adds nothing
  kMissingAttribute,  // adds nothing; the call reports a failure
};

// Parses `<orvLogWriteEntry task=".." dir=".." term=".." ip=".." id=".." />`.
RequestStatus ParseEntryRequest(std::string_view xml, EntryRequest* out);

// "%s %s %s %s(%s)" with task, arrow, id, term and ip; the arrow is " <- "
// when dir is exactly "in", " -> " otherwise.
std::string FormatActionLine(const EntryRequest& request);

// ---------------------------------------------------------------- views ----

// All whole entries of `lines` (line 2k the date, 2k+1 the action), numbered
// from 1. A trailing unpaired line is not shown. `server_element` is the
// document's opening server element; the view closes it.
std::string LogXml(std::string_view server_element, std::string_view server_id,
                   const std::vector<std::string>& lines);
// Entries min .. max-1 (numbered from 1 in the view); entry numbers outside
// the loaded entries are skipped. The head carries min and max as given.
std::string LogRangeXml(std::string_view server_element, std::string_view server_id,
                        const std::vector<std::string>& lines, int min, int max);

}  // namespace orv::service::log
