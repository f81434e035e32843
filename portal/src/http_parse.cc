/*
 * Checks raw HTTP/1.x request heads byte by byte and builds the heads of responses. A caller first
 * feeds a growing buffer to FindHeadEnd, carrying its scan offset between calls. While the head is
 * incomplete, CheckPartialHead can refuse early. Once the head is complete, ParseHead checks the
 * request line, the field lines and then the field meanings, filling a RequestHead or returning a
 * Refusal that holds the status to answer. Param and PercentDecode decode the target afterwards,
 * and FormatResponseHead and TextResponse produce answers.
 */
#include "http_parse.h"

#include <charconv>

namespace orv::portal::http {

namespace {

// Accepts the HTTP token character set: letters, digits and the listed symbols. Space, controls,
// separators such as "(" and ":", and bytes of 0x80 and above are not token characters.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// An empty string is never a token, so an empty method or field name is refused.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// ASCII upper- and lower-case letters differ only in bit 0x20 ('A' 0x41 becomes 'a' 0x61). No
// other byte is changed.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

// Compares as ASCII without regard to case. Strings of different length never match.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Only space and tab are trimmed, the whitespace HTTP allows around field values. CR and LF stay,
// so the callers can still see them.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Length of the blank lines ("\r\n" or "\n") at the start of `b`.
std::size_t LeadingBlankLines(std::string_view b) {
  // For "\r\n\nGET" this returns 3. A lone "\r" stops the scan, because substr(i, 2) is then just
  // "\r".
  std::size_t i = 0;
  for (;;) {
    if (b.substr(i, 2) == "\r\n") {
      i += 2;
    } else if (b.substr(i, 1) == "\n") {
      i += 1;
    } else {
      return i;
    }
  }
}

// Returns -1 for a non-hex character so callers can reject it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Calls `fn(item)` for each comma-separated item of a field value, trimmed.
template <typename Fn>
void ForEachListItem(std::string_view value, Fn&& fn) {
  // Empty items are skipped: "a, ,b," calls fn for "a" and "b" only.
  for (;;) {
    const auto comma = value.find(',');
    const auto item = TrimSpace(value.substr(0, comma));
    if (!item.empty()) fn(item);
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

// A coding list that names "identity" and nothing else.
bool OnlyIdentity(std::string_view value) {
  // An empty list leaves any false, so an empty Transfer-Encoding or Content-Encoding value is
  // refused as well.
  bool only = true;
  bool any = false;
  ForEachListItem(value, [&](std::string_view item) {
    any = true;
    only = only && EqualsNoCase(item, "identity");
  });
  return any && only;
}

Refusal Refuse(int status, std::string reason) { return Refusal{status, std::move(reason)}; }

}  // namespace

// Scans in field order and returns the first field whose name matches in any letter case. Later
// fields of the same name are ignored.
std::optional<std::string> FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (EqualsNoCase(k, name)) return v;
  }
  return std::nullopt;
}

// Walks the query one "&" item at a time, decoding each key with "+" as a space. The first
// matching key wins.
std::optional<std::string> RequestHead::Param(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    const auto amp = q.find('&');
    const auto item = q.substr(0, amp);
    // Moving q on before the checks makes every continue step to the next item.
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    const auto eq = item.find('=');
    const auto key = PercentDecode(item.substr(0, eq), true);
    // A key with broken percent-encoding is skipped rather than failing the lookup.
    if (!key || *key != name) continue;
    // A key with no "=", such as "x" in "a=1&x", yields an empty string rather than nullopt.
    if (eq == std::string_view::npos) return std::string();
    // A value with broken percent-encoding yields nullopt, the same result as an absent parameter.
    return PercentDecode(item.substr(eq + 1), true);
  }
  return std::nullopt;
}

std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Two characters must follow the "%": for "%4" (size 2, i 0) the test 0 + 2 >= 2 fails, and
      // a trailing "100%" fails the same way.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For "%2F" this is 2 * 16 + 15 = 47, a "/". Any byte, including 0, can come out, so callers
      // check the decoded result.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::size_t FindHeadEnd(std::string_view buffer, std::size_t* scanned) {
  // Leading blank lines are skipped on every call, so the "\r\n\r\n" that can precede a request
  // line is never mistaken for the end of the head.
  const std::size_t start = LeadingBlankLines(buffer);
  // Resumes where the last call stopped, but never inside those leading blank lines.
  std::size_t i = std::max(*scanned, start);
  for (; i < buffer.size(); ++i) {
    if (buffer[i] != '\n') continue;
    // A line ended here; the head ends when the next line is empty.
    if (i + 1 >= buffer.size()) break;
    // A bare LF line end: for "GET / HTTP/1.1\n\nBODY" the second LF is at 15, so the head ends at
    // 16.
    if (buffer[i + 1] == '\n') return i + 2;
    if (buffer[i + 1] == '\r') {
      if (i + 2 >= buffer.size()) break;
      // An LF, then CR LF: the head ends just past the final LF.
      if (buffer[i + 2] == '\n') return i + 3;
    }
  }
  // Resume at an undecided line end, or where the search stopped.
  *scanned = i;
  // i points either at an LF whose following bytes have not arrived yet, or at the end of the
  // buffer. The next call rescans only from there.
  return 0;
}

// Called only while FindHeadEnd still reports no complete head.
Refusal CheckPartialHead(std::string_view buffer, const Limits& limits) {
  const std::size_t start = LeadingBlankLines(buffer);
  const auto rest = buffer.substr(start);
  // The buffer has reached the header cap without a complete head, so it picks which cap was hit.
  // If the first line is unfinished or over its own cap, the answer is 414; otherwise it is 431.
  if (buffer.size() >= limits.max_header_bytes) {
    const auto nl = rest.find('\n');
    if (nl == std::string_view::npos || nl > limits.max_request_line) {
      return Refuse(414, "request line too long");
    }
    return Refuse(431, "header fields too large");
  }
  const auto nl = rest.find('\n');
  const std::size_t line = nl == std::string_view::npos ? rest.size() : nl;
  // Even under the header cap, a first line already longer than its cap can never become valid.
  if (line > limits.max_request_line) return Refuse(414, "request line too long");
  // A method is a token up to the first space; anything else is no HTTP.
  for (const char c : rest.substr(0, line)) {
    if (c == ' ') break;
    if (!IsTokenChar(c)) return Refuse(400, "malformed request line");
  }
  return {};
}

Refusal ParseHead(std::string_view text, const Limits& limits, RequestHead* head) {
  *head = RequestHead{};
  // The cap covers the whole text passed in, including the leading blank lines and the final empty
  // line.
  if (text.size() > limits.max_header_bytes) return Refuse(431, "header fields too large");
  text.remove_prefix(LeadingBlankLines(text));

  // Splits off the next line, without its "\r\n" or "\n"; a CR anywhere
  // else is refused.
  bool bad_cr = false;
  // Each call consumes one line from text. A single trailing CR is dropped, so "\r\n" and "\n"
  // line ends are both taken.
  auto next_line = [&]() {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // bad_cr stays set once raised, and the caller checks it after every line.
    if (line.find('\r') != std::string_view::npos) bad_cr = true;
    return line;
  };

  const auto request_line = next_line();
  // Length is checked before the CR rule, so an overlong line with a stray CR still gets 414.
  if (request_line.size() > limits.max_request_line) return Refuse(414, "request line too long");
  if (bad_cr) return Refuse(400, "stray carriage return");
  // Exactly two single spaces are required: "GET  /x" leaves an empty target and "GET /x HTTP/1.1
  // " has a third space, and both are refused.
  const auto sp1 = request_line.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || request_line.find(' ', sp2 + 1) != std::string_view::npos) {
    return Refuse(400, "malformed request line");
  }
  const auto method = request_line.substr(0, sp1);
  const auto target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  const auto version = request_line.substr(sp2 + 1);
  if (!IsToken(method)) return Refuse(400, "malformed method");
  if (target.empty() || target.front() != '/') return Refuse(400, "malformed request target");
  for (const char c : target) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes outside 0x21 to 0x7e are refused, so raw UTF-8 in a target must be percent-encoded.
    // '#' is refused because fragments are never sent.
    if (u <= 0x20 || u >= 0x7f || c == '#') return Refuse(400, "malformed request target");
  }
  // The version must be exactly "HTTP/" plus digit, ".", digit. "HTTP/11" has 7 characters and is
  // refused with 400.
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
      version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9') {
    return Refuse(400, "malformed protocol version");
  }
  // A well-formed version other than 1.0 or 1.1, such as 2.0 or 1.2, gets 505 rather than 400.
  if (version[5] != '1' || (version[7] != '0' && version[7] != '1')) {
    return Refuse(505, "only HTTP/1.0 and HTTP/1.1 are served");
  }
  head->method = std::string(method);
  head->target = std::string(target);
  head->minor_version = version[7] - '0';
  const auto question = target.find('?');
  const auto raw_path = target.substr(0, question);
  if (question != std::string_view::npos) head->query = std::string(target.substr(question + 1));
  // "+" stays literal in the path; only in the query does it stand for a space.
  auto path = PercentDecode(raw_path, false);
  if (!path) return Refuse(400, "malformed percent-encoding");
  // Decoded control bytes are refused, so "%00" or "%0d%0a" can never reach path.
  for (const char c : *path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Refuse(400, "control character in the path");
    }
  }
  head->path = std::move(*path);
  // The query is only checked here and is kept as sent; Param decodes it on demand.
  if (!PercentDecode(head->query, true)) return Refuse(400, "malformed percent-encoding");

  for (;;) {
    const auto line = next_line();
    if (bad_cr) return Refuse(400, "stray carriage return");
    if (line.empty()) break;
    // The count is checked before a field is added. With a cap of 3, the fourth field gets 431.
    if (head->headers.size() >= limits.max_header_count) {
      return Refuse(431, "too many header fields");
    }
    // Obsolete line folding, a line that starts with whitespace, is refused rather than joined to
    // the field before it.
    if (line.front() == ' ' || line.front() == '\t') return Refuse(400, "folded header field");
    const auto colon = line.find(':');
    // The name must be a non-empty token, so ": x", "Bad Name: x" and "Name : x" all fail.
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
      return Refuse(400, "malformed header field");
    }
    const auto value = TrimSpace(line.substr(colon + 1));
    for (const char c : value) {
      const auto u = static_cast<unsigned char>(c);
      // Tab and bytes of 0x80 and above pass, so UTF-8 values are kept as they are.
      if ((u < 0x20 && c != '\t') || u == 0x7f) return Refuse(400, "control character in a field");
    }
    head->headers.emplace_back(line.substr(0, colon), value);
  }

  // Meanings are checked only after every field is collected, so repeated fields are all seen.
  bool have_length = false;
  bool have_host = false;
  bool close_asked = false;
  bool keep_alive_asked = false;
  for (const auto& [name, value] : head->headers) {
    if (EqualsNoCase(name, "Content-Length")) {
      if (have_length) return Refuse(400, "repeated Content-Length");
      have_length = true;
      std::uint64_t n = 0;
      const auto* end = value.data() + value.size();
      const auto [ptr, ec] = std::from_chars(value.data(), end, n);
      // The value must be decimal digits only and must fit in 64 bits. Overflow sets ec, and
      // trailing text such as ", 5" or " 2" leaves ptr short of end. "007" is taken as 7.
      if (value.empty() || value.front() < '0' || value.front() > '9' || ec != std::errc() ||
          ptr != end) {
        return Refuse(400, "malformed Content-Length");
      }
      head->content_length = n;
    } else if (EqualsNoCase(name, "Transfer-Encoding")) {
      // Any transfer coding besides identity gets 411. The check does not depend on field order,
      // so it applies even when a Content-Length is also present.
      if (!OnlyIdentity(value)) return Refuse(411, "only bodies with a Content-Length are taken");
    } else if (EqualsNoCase(name, "Content-Encoding")) {
      if (!OnlyIdentity(value)) return Refuse(415, "content codings are not taken");
    } else if (EqualsNoCase(name, "Expect")) {
      if (!EqualsNoCase(value, "100-continue")) return Refuse(417, "unknown expectation");
      // The value matches in any case. A 100 Continue is only flagged for HTTP/1.1, since 1.0
      // clients do not expect one.
      head->expect_continue = head->minor_version == 1;
    } else if (EqualsNoCase(name, "Connection")) {
      // Tokens collect across repeated Connection fields, so "close" in any of them is remembered.
      ForEachListItem(value, [&](std::string_view item) {
        close_asked = close_asked || EqualsNoCase(item, "close");
        keep_alive_asked = keep_alive_asked || EqualsNoCase(item, "keep-alive");
      });
    } else if (EqualsNoCase(name, "Host")) {
      if (have_host) return Refuse(400, "repeated Host");
      have_host = true;
    }
  }
  // "close" always wins. Otherwise 1.1 keeps the connection by default and 1.0 keeps it only on
  // "keep-alive": "HTTP/1.0" with "Connection: Keep-Alive" gives true.
  head->keep_alive = !close_asked && (head->minor_version == 1 || keep_alive_asked);
  return {};
}

// Any status not listed gets "Unknown" rather than an empty reason phrase.
std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 417:
      return "Expectation Failed";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

bool StatusHasBody(int status) {
  return !((status >= 100 && status < 200) || status == 204 || status == 304);
}

// The close argument alone chooses the Connection field.
std::string FormatResponseHead(const Response& response, bool close) {
  // CR and LF become spaces so each value stays on its own line: "5\r\nX-Injected: 1" becomes "5
  // X-Injected: 1".
  auto clean = [](std::string_view s) {
    std::string out;
    for (const char c : s) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    return out;
  };
  // The status line always says HTTP/1.1, whatever version the request used.
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " ";
  out.append(StatusText(response.status)).append("\r\n");
  // Bodiless statuses get neither Content-Type nor Content-Length, even when body is not empty.
  if (StatusHasBody(response.status)) {
    if (!response.content_type.empty()) {
      out.append("Content-Type: ").append(clean(response.content_type)).append("\r\n");
    }
    out.append("Content-Length: ").append(std::to_string(response.body.size())).append("\r\n");
  }
  for (const auto& [name, value] : response.headers) {
    out.append(clean(name)).append(": ").append(clean(value)).append("\r\n");
  }
  // Interim 1xx answers carry no Connection field.
  if (response.status >= 200)
    out.append(close ? "Connection: close\r\n" : "Connection: keep-alive\r\n");
  out.append("\r\n");
  return out;
}

Response TextResponse(int status, std::string_view message) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  // For status 503 with "busy" the body is "503 busy\n", which is 9 bytes.
  r.body = std::to_string(status) + " " + std::string(message) + "\n";
  return r;
}

}  // namespace orv::portal::http
