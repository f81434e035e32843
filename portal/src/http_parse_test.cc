/*
 * Checks the HTTP parser byte for byte against literal heads. The tests cover a full head, the
 * keep-alive rules, a table of refusals with their statuses, harmless inputs that must pass,
 * custom caps, early refusal of partial heads, head-end search fed a byte at a time,
 * percent-decoding with Param, and the formatting of answers.
 */
#include "http_parse.h"

#include <gtest/gtest.h>

namespace orv::portal::http {
namespace {

// Uses the default Limits unless a test passes its own.
Refusal Parse(std::string_view text, RequestHead* head, const Limits& limits = {}) {
  return ParseHead(text, limits, head);
}

// The leading CRLF is skipped, "  42 " is trimmed to 42, an empty field value is kept as "", and
// "100-Continue" matches in any case.
TEST(HttpParseTest, ReadsARequestHead) {
  RequestHead h;
  const auto r = Parse(
      "\r\nPOST /Portal/DOCKremote.wsdl?a=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
      "content-length:  42 \r\nX-Empty:\r\nExpect: 100-Continue\r\n\r\n",
      &h);
  ASSERT_FALSE(r) << r.reason;
  EXPECT_EQ(h.method, "POST");
  EXPECT_EQ(h.target, "/Portal/DOCKremote.wsdl?a=1");
  EXPECT_EQ(h.path, "/Portal/DOCKremote.wsdl");
  EXPECT_EQ(h.query, "a=1");
  EXPECT_EQ(h.minor_version, 1);
  EXPECT_EQ(h.content_length, 42U);
  EXPECT_TRUE(h.keep_alive);
  EXPECT_TRUE(h.expect_continue);
  EXPECT_EQ(h.Header("HOST"), "127.0.0.1:8080");
  EXPECT_EQ(h.Header("x-empty"), "");
  EXPECT_EQ(h.Header("Authorization"), std::nullopt);
}

TEST(HttpParseTest, KeepAliveFollowsVersionAndConnection) {
  struct Case {
    const char* head;
    bool keep_alive;
  };
  // Each case pairs a complete head with the keep_alive value ParseHead must derive from its
  // version and Connection fields.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: close\r\nConnection: keep-alive\r\n\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
      {"GET / HTTP/1.1\nHost: x\n\n", true},  // bare line feeds
  };
  for (const auto& c : cases) {
    RequestHead h;
    ASSERT_FALSE(Parse(c.head, &h)) << c.head;
    EXPECT_EQ(h.keep_alive, c.keep_alive) << c.head;
  }
}

TEST(HttpParseTest, RefusesWhatItCannotServe) {
  struct Case {
    std::string head;
    int status;
  };
  const std::string ok_line = "POST /x HTTP/1.1\r\n";
  // ok_line is a valid POST request line, so each field case below fails only because of its own
  // field line.
  const Case cases[] = {
      // Request line.
      {"GET /x\r\n\r\n", 400},
      {"GET  /x HTTP/1.1\r\n\r\n", 400},
      {"GET /x HTTP/1.1 \r\n\r\n", 400},
      {"G(T /x HTTP/1.1\r\n\r\n", 400},
      {"GET x HTTP/1.1\r\n\r\n", 400},
      {"GET http://host/x HTTP/1.1\r\n\r\n", 400},
      {"GET /x#frag HTTP/1.1\r\n\r\n", 400},
      {"GET /a\x7f HTTP/1.1\r\n\r\n", 400},
      {"GET /a\xc3\xa4 HTTP/1.1\r\n\r\n", 400},
      {"GET /x HTTP/1.1\rX\r\n\r\n", 400},
      {"GET /x HTTQ/1.1\r\n\r\n", 400},
      {"GET /x HTTP/11\r\n\r\n", 400},
      {"GET /x HTTP/2.0\r\n\r\n", 505},
      {"GET /x HTTP/1.2\r\n\r\n", 505},
      {"GET /%zz HTTP/1.1\r\n\r\n", 400},
      {"GET /%4 HTTP/1.1\r\n\r\n", 400},
      {"GET /a%00b HTTP/1.1\r\n\r\n", 400},
      {"GET /a%0d%0aX: y HTTP/1.1\r\n\r\n", 400},
      {"GET /a?x=%g1 HTTP/1.1\r\n\r\n", 400},
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
      // Header fields.
      {ok_line + "NoColon\r\n\r\n", 400},
      {ok_line + "Bad Name: x\r\n\r\n", 400},
      {ok_line + "Name : x\r\n\r\n", 400},
      {ok_line + ": x\r\n\r\n", 400},
      {ok_line + "A: b\r\n folded\r\n\r\n", 400},
      {ok_line + "A: b\x01\r\n\r\n", 400},
      {ok_line + "A: b\rc\r\n\r\n", 400},
      {ok_line + "Host: a\r\nHost: b\r\n\r\n", 400},
      // Content-Length.
      {ok_line + "Content-Length: 5\r\nContent-Length: 5\r\n\r\n", 400},
      {ok_line + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
      {ok_line + "Content-Length: 5, 5\r\n\r\n", 400},
      {ok_line + "Content-Length: -1\r\n\r\n", 400},
      {ok_line + "Content-Length: +1\r\n\r\n", 400},
      {ok_line + "Content-Length: 0x10\r\n\r\n", 400},
      {ok_line + "Content-Length: 1 2\r\n\r\n", 400},
      {ok_line + "Content-Length:\r\n\r\n", 400},
      {ok_line + "Content-Length: 99999999999999999999999\r\n\r\n", 400},
      // Codings and expectations.
      {ok_line + "Transfer-Encoding: chunked\r\n\r\n", 411},
      {ok_line + "Transfer-Encoding: identity, chunked\r\n\r\n", 411},
      {ok_line + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
      {ok_line + "Transfer-Encoding:\r\n\r\n", 411},
      {ok_line + "Content-Encoding: gzip\r\n\r\n", 415},
      {ok_line + "Content-Encoding: br\r\n\r\n", 415},
      {ok_line + "Content-Encoding: identity, deflate\r\n\r\n", 415},
      {ok_line + "Expect: 200-ok\r\n\r\n", 417},
  };
  // Each case is checked for its exact status and for a non-empty reason text. The 9000-character
  // path is over the default 8 * 1024 = 8192 request-line cap, so it gets 414.
  for (const auto& c : cases) {
    RequestHead h;
    const auto r = Parse(c.head, &h);
    EXPECT_EQ(r.status, c.status) << c.head.substr(0, 80);
    EXPECT_FALSE(r.reason.empty());
  }
}

// Each head here must parse without a refusal. They include zero and leading-zero lengths,
// identity codings in any case, the permitted sub-delimiters in a path, and UTF-8 and tab in field
// values.
TEST(HttpParseTest, TakesWhatIsHarmless) {
  for (const char* head : {
           "POST /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
           "POST /x HTTP/1.1\r\nContent-Length: 007\r\n\r\n",
           "POST /x HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n",
           "POST /x HTTP/1.1\r\nContent-Encoding: Identity\r\n\r\n",
           "GET /a/b.c?x=%41+b&y HTTP/1.1\r\n\r\n",
           "GET /~a-b_c!$&'()*+,;=:@ HTTP/1.1\r\n\r\n",
           "GET /x HTTP/1.1\r\nX-Utf8: \xc3\xa4\r\nX-Tab: a\tb\r\n\r\n",
       }) {
    RequestHead h;
    const auto r = Parse(head, &h);
    EXPECT_FALSE(r) << head << ": " << r.reason;
  }
}

// "GET /" plus 30 characters plus " HTTP/1.1" is 44 characters, over the cap of 40; with 20
// characters it is 34 and passes. The 200-byte field pushes the whole text over 200, which gives
// 431.
TEST(HttpParseTest, HeaderCaps) {
  Limits limits;
  limits.max_header_count = 3;
  limits.max_header_bytes = 200;
  limits.max_request_line = 40;
  struct Case {
    std::string head;
    int status;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", 0},
      {"GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nA: " + std::string(200, 'x') + "\r\n\r\n", 431},
      {"GET /" + std::string(30, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"GET /" + std::string(20, 'a') + " HTTP/1.1\r\n\r\n", 0},
  };
  for (const auto& c : cases) {
    RequestHead h;
    EXPECT_EQ(ParseHead(c.head, limits, &h).status, c.status) << c.head;
  }
}

// With caps of 100 and 50: 60 a's make a 65-character line, which is still under 100 bytes but
// over 50, so the answer is 414. 200 a's reach 100 bytes with no line end, also 414. The last case
// has an 18-byte first line, so reaching 100 bytes gives 431.
TEST(HttpParseTest, PartialHeadsAreRefusedEarly) {
  Limits limits;
  limits.max_header_bytes = 100;
  limits.max_request_line = 50;
  struct Case {
    std::string partial;
    int status;
  };
  const Case cases[] = {
      {"GE", 0},
      {"GET /abc HTTP/1.1\r\nHost: x\r\n", 0},
      {"\r\n\r\nGET", 0},
      {"\x16\x03\x01\x02", 400},  // a TLS hello on a plain port
      {"GET /" + std::string(60, 'a'), 414},
      {"GET /" + std::string(200, 'a'), 414},
      {"GET /abc HTTP/1.1\r\nA: " + std::string(100, 'x'), 431},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckPartialHead(c.partial, limits).status, c.status) << c.partial;
  }
}

TEST(HttpParseTest, FindsTheHeadEndAByteAtATime) {
  struct Case {
    std::string text;
    std::size_t end;  // 0: incomplete
  };
  // Each case gives the text and the offset just past its final blank line, or 0 when the head is
  // incomplete. "\r\n\r\nGET / HTTP/1.1\r\n\r\n" ends at 22 because its leading blank lines are
  // skipped.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nA: b\r\n\r\nBODY", 24}, {"GET / HTTP/1.1\n\nBODY", 16},
      {"GET / HTTP/1.1\r\n\nBODY", 17},           {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", 22},
      {"GET / HTTP/1.1\r\nA: b\r\n", 0},          {"GET / HTTP/1.1\r\nA: b\r\n\r", 0},
  };
  for (const auto& c : cases) {
    std::size_t scanned = 0;
    EXPECT_EQ(FindHeadEnd(c.text, &scanned), c.end) << c.text;
    // Fed a byte at a time, the search gives the same end.
    scanned = 0;
    std::size_t end = 0;
    // The loop stops at the first non-zero result, which shows that resuming from scanned finds
    // the same end as a single full scan.
    for (std::size_t n = 1; n <= c.text.size() && end == 0; ++n) {
      end = FindHeadEnd(std::string_view(c.text).substr(0, n), &scanned);
    }
    EXPECT_EQ(end, c.end) << c.text;
  }
}

TEST(HttpParseTest, DecodesPercentEncoding) {
  struct Case {
    const char* in;
    bool plus_is_space;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"a%20b", false, "a b"},     {"%2F%2e%2E", false, "/.."},      {"a+b", false, "a+b"},
      {"a+b", true, "a b"},        {"%41%c3%A4", true, "A\xc3\xa4"}, {"100%", false, std::nullopt},
      {"%4", false, std::nullopt}, {"%G0", false, std::nullopt},     {"", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.in, c.plus_is_space), c.out) << c.in;

  RequestHead h;
  ASSERT_FALSE(
      Parse("GET /terminal/environment?id=00%3A80&model=1%30&x&id=2&q=a+b%2Bc "
            "HTTP/1.1\r\n\r\n",
            &h));
  // Only the first "id" counts. "%3A" decodes to ":", and "1%30" decodes to "10".
  EXPECT_EQ(h.Param("id"), "00:80");  // the first of repeated ones
  EXPECT_EQ(h.Param("model"), "10");
  EXPECT_EQ(h.Param("x"), "");
  // "+" turns into a space while "%2B" stays a literal "+", so "a+b%2Bc" gives "a b+c".
  EXPECT_EQ(h.Param("q"), "a b+c");
  EXPECT_EQ(h.Param("none"), std::nullopt);
  ASSERT_FALSE(Parse("GET /Groups/KX%2D41/a%20b/Config.dat HTTP/1.1\r\n\r\n", &h));
  // The path is decoded without "+" handling, and "%2D" turns into "-".
  EXPECT_EQ(h.path, "/Groups/KX-41/a b/Config.dat");
}

TEST(HttpParseTest, FormatsAnswers) {
  Response r = TextResponse(503, "busy");
  r.headers.emplace_back("Retry-After", "5\r\nX-Injected: 1");
  // The CR LF in the Retry-After value comes out as two spaces, and Content-Length is 9 for "503
  // busy\n".
  const auto head = FormatResponseHead(r, true);
  EXPECT_EQ(head,
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 9\r\nRetry-After: 5  X-Injected: 1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(r.body, "503 busy\n");
  Response none;
  none.status = 204;
  none.body = "ignored";
  // 204 drops Content-Type and Content-Length, even though body is set.
  EXPECT_EQ(FormatResponseHead(none, false),
            "HTTP/1.1 204 No Content\r\nConnection: keep-alive\r\n\r\n");
  struct Case {
    int status;
    const char* text;
  };
  for (const auto& c : {Case{200, "OK"}, Case{401, "Unauthorized"}, Case{413, "Payload Too Large"},
                        Case{431, "Request Header Fields Too Large"}, Case{502, "Bad Gateway"}}) {
    EXPECT_EQ(StatusText(c.status), c.text);
  }
}

}  // namespace
}  // namespace orv::portal::http
