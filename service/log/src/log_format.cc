/*
 * Holds the formatting side of the activity log: the on-disk record encoding, the bound on line
 * count, the date and action lines of an entry, the parsing of a write request, and the two XML
 * views. The log is a flat list of lines in which entry k is the date at index 2k followed by its
 * action at 2k + 1. The views pair lines this way and drop a trailing unpaired line. Each record
 * is a four-byte little-endian length that counts the text plus its terminating NUL, followed by
 * the text and then the NUL.
 */
#include "orv/service/log/log_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <pugixml.hpp>

#include "orv/core/registry_xml.h"

namespace orv::service::log {

void AppendRecord(std::string* out, std::string_view line) {
  // Text after an embedded NUL is dropped, because decoding treats the first NUL as the end of a
  // record's text.
  line = line.substr(0, line.find('\0'));
  // The length counts the trailing NUL, so "abc" is written as 04 00 00 00, a, b, c, 00.
  const auto n = static_cast<std::uint32_t>(line.size() + 1);
  const char length[4] = {static_cast<char>(n & 0xFFU), static_cast<char>((n >> 8) & 0xFFU),
                          static_cast<char>((n >> 16) & 0xFFU),
                          static_cast<char>((n >> 24) & 0xFFU)};
  out->append(length, sizeof length);
  out->append(line);
  out->push_back('\0');
}

std::string EncodeRecords(const std::vector<std::string>& lines) {
  std::string out;
  std::size_t size = 0;
  // Each line needs five extra bytes, four for the length and one for the NUL; cutting a line at a
  // NUL can only make the real size smaller.
  for (const auto& line : lines) size += line.size() + 5;
  out.reserve(size);
  for (const auto& line : lines) AppendRecord(&out, line);
  return out;
}

std::vector<std::string> DecodeRecords(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (bytes.size() - pos < 4) break;  // a torn length is no record
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
    const std::uint32_t n =
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    pos += 4;
    // substr clamps n to what remains, so a length running past the end yields only the bytes that
    // exist, and only the text before the first NUL among them is kept.
    const std::string_view body = bytes.substr(pos, n);
    lines.emplace_back(body.substr(0, body.find('\0')));
    // Stops once this record reaches the end, which also keeps pos from overflowing on a huge
    // length such as FF FF FF FF. A zero length gives an empty line and still moves on by the four
    // length bytes.
    if (n >= bytes.size() - pos) break;
    pos += n;
  }
  return lines;
}

void CutToBound(std::vector<std::string>* lines) {
  // Erases the oldest lines at the front and keeps the newest kMaxLinesBeforeAdd; the format tests
  // show 800 lines cut to the last 798.
  if (lines->size() > kMaxLinesBeforeAdd) {
    lines->erase(lines->begin(),
                 lines->begin() + static_cast<std::ptrdiff_t>(lines->size() - kMaxLinesBeforeAdd));
  }
}

std::string FormatDateLine(const std::tm& local_time) {
  char buffer[64];
  // The pattern always gives 21 characters, such as "09:05:07 - 03/12/2002". strftime returns 0
  // when the buffer is too small, which would give an empty line.
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%H:%M:%S - %d/%m/%Y", &local_time);
  return std::string(buffer, n);
}

std::string CurrentDateLine() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills a tm the caller owns, so concurrent callers do not share one static result
  // as they would with localtime.
  localtime_r(&now, &local);
  return FormatDateLine(local);
}

RequestStatus ParseEntryRequest(std::string_view xml, EntryRequest* out) {
  pugi::xml_document doc;
  // The encoding is given as UTF-8 so pugixml does not guess it. The format tests show an empty
  // buffer reported as not well-formed.
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) {
    return RequestStatus::kNotWellFormed;
  }
  const pugi::xml_node root = doc.document_element();
  if (std::strcmp(root.name(), "orvLogWriteEntry") != 0) return RequestStatus::kOtherRoot;
  struct Field {
    const char* name;
    std::string* target;
  };
  const Field fields[] = {{"task", &out->task},
                          {"dir", &out->dir},
                          {"term", &out->term},
                          {"ip", &out->ip},
                          {"id", &out->id}};
  // Fields are copied in order, so on kMissingAttribute the earlier ones have already been written
  // to out. pugixml has decoded the entities, turning "a &amp; b" into "a & b".
  for (const auto& field : fields) {
    const pugi::xml_attribute attribute = root.attribute(field.name);
    if (!attribute) return RequestStatus::kMissingAttribute;
    *field.target = attribute.value();
  }
  return RequestStatus::kOk;
}

std::string FormatActionLine(const EntryRequest& request) {
  const std::string_view arrow = request.dir == "in" ? " <- " : " -> ";
  return fmt::format("{} {} {} {}({})", request.task, arrow, request.id, request.term, request.ip);
}

namespace {

// The whole-log view escapes "<" (and, for well-formedness, "&" and the
// double quote); the range view escapes ">" as well.
void AppendEscaped(std::string* out, std::string_view text, bool escape_gt) {
  if (!escape_gt) {
    core::AppendEscapedAttribute(out, text);
    return;
  }
  // Splits the text at each ">", escapes the pieces between, and inserts "&gt;" in place of each
  // split character.
  std::size_t start = 0;
  for (std::size_t gt = text.find('>'); gt != std::string_view::npos; gt = text.find('>', start)) {
    core::AppendEscapedAttribute(out, text.substr(start, gt - start));
    out->append("&gt;");
    start = gt + 1;
  }
  core::AppendEscapedAttribute(out, text.substr(start));
}

void AppendEntry(std::string* out, std::size_t number, const std::string& date,
                 const std::string& action, bool escape_gt) {
  // The action attribute is written before the date, even though the date line comes first in
  // storage.
  out->append(fmt::format("<orvDOCKLogEntry id=\"LogEntry_{}\" action=\"", number));
  AppendEscaped(out, action, escape_gt);
  out->append("\" date=\"");
  AppendEscaped(out, date, escape_gt);
  out->append("\" ></orvDOCKLogEntry>\n");
}

constexpr std::string_view kLogEnd = "</orvDOCKLog></orvSERVER>";

}  // namespace

std::string LogXml(std::string_view server_element, std::string_view server_id,
                   const std::vector<std::string>& lines) {
  // The caller's opening server element is copied as given and is closed by kLogEnd.
  std::string out(server_element);
  out.reserve(out.size() + lines.size() * 80 + 64);
  out.append(fmt::format("<orvDOCKLog id=\"{}_LOG\" >\n", server_id));
  // Integer division drops a final unpaired line, and entries are numbered from 1.
  const std::size_t entries = lines.size() / 2;
  for (std::size_t k = 0; k < entries; ++k) {
    AppendEntry(&out, k + 1, lines[2 * k], lines[2 * k + 1], false);
  }
  out.append(kLogEnd);
  return out;
}

std::string LogRangeXml(std::string_view server_element, std::string_view server_id,
                        const std::vector<std::string>& lines, int min, int max) {
  std::string out(server_element);
  // min and max are echoed as given, even when they lie outside the loaded entries.
  out.append(
      fmt::format("<orvDOCKLog id=\"{}_LOG\" min=\"{}\" max=\"{}\" >\n", server_id, min, max));
  const auto entries = static_cast<std::int64_t>(lines.size() / 2);
  // Clamps the half-open range [min, max) to the existing entries, in 64-bit so the comparison
  // with the size cannot wrap. With 2 entries, -5..1 yields entry 0 only and 3..1 yields none.
  const std::int64_t first = std::max<std::int64_t>(min, 0);
  const std::int64_t last = std::min<std::int64_t>(max, entries);
  // Numbering restarts at 1 in every range, so 2..4 produces LogEntry_1 and LogEntry_2.
  std::size_t number = 1;
  for (std::int64_t k = first; k < last; ++k) {
    const auto i = static_cast<std::size_t>(k);
    AppendEntry(&out, number++, lines[2 * i], lines[2 * i + 1], true);
  }
  out.append(kLogEnd);
  return out;
}

}  // namespace orv::service::log
