#pragma once

// HTTP/1.1 request heads as dockportal accepts them, and the heads of its
// answers. No sockets here: every rule is tested byte for byte.
//
// Accepted: origin-form targets, HTTP/1.0 and 1.1, bodies only by
// Content-Length. Refused with the status to answer: transfer codings
// (411), content codings (415), a request line over its cap (414), too many
// or too large header fields (431), anything malformed (400).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::portal::http {

struct Limits {
  std::size_t max_request_line = 8 * 1024;
  // Request line and header fields together.
  std::size_t max_header_bytes = 64 * 1024;
  std::size_t max_header_count = 100;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first field of that name (any letter case).
std::optional<std::string> FindHeader(const Headers& headers, std::string_view name);

struct RequestHead {
  std::string method;
  std::string target;  // as sent
  std::string path;    // percent-decoded
  std::string query;   // as sent, without the "?"
  int minor_version = 1;
  Headers headers;
  std::uint64_t content_length = 0;
  bool keep_alive = true;
  bool expect_continue = false;

  [[nodiscard]] std::optional<std::string> Header(std::string_view name) const {
    return FindHeader(headers, name);
  }
  // The first query parameter of that name, decoded ("+" is a space).
  [[nodiscard]] std::optional<std::string> Param(std::string_view name) const;
};

// A status to answer and why; status 0 is none.
struct Refusal {
  int status = 0;
  std::string reason;
  explicit operator bool() const { return status != 0; }
};

// Where the head in `buffer` ends (the offset just past its blank line), or
// 0 while it is incomplete. `*scanned` carries the search position from one
// call to the next for the same buffer (start it at 0), so a client that
// sends a byte at a time costs linear work.
std::size_t FindHeadEnd(std::string_view buffer, std::size_t* scanned);

// For a buffer that holds no complete head yet: a refusal when no valid head
// within the limits can start like this.
Refusal CheckPartialHead(std::string_view buffer, const Limits& limits);

// Parses a complete head, through its blank line. Blank lines before the
// request line are skipped.
Refusal ParseHead(std::string_view text, const Limits& limits, RequestHead* head);

// "%41" -> "A"; nullopt for a "%" without two hex digits.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space);

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  Headers headers;  // besides Content-Type, Content-Length and Connection
  bool close = false;
};

std::string_view StatusText(int status);

// 1xx, 204 and 304 answers have no body.
bool StatusHasBody(int status);

// The status line and header fields of `response`, through the blank line.
// 1xx, 204 and 304 answers carry no Content-Length.
std::string FormatResponseHead(const Response& response, bool close);

// A plain text answer: "<status> <message>\n".
Response TextResponse(int status, std::string_view message);

}  // namespace orv::portal::http
