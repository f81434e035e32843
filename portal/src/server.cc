/*
 * Runs the portal's HTTP or HTTPS service. Run loads a Config through the loader and builds an
 * Instance from it; the Instance owns the logins, the management-service client, the SOAP handler
 * and the http::Server. Install turns the fixed route table into concrete matchers and gives the
 * server three callbacks that run in order for each request: resolve picks a route by method and
 * path, admit checks the login from the header fields before the body is read, and handle calls
 * the route's member function. Stop and RequestRestart set flags under mutex_ and wake Run, which
 * then either ends or starts a fresh Instance while the old one drains.
 */
#include "orv/portal/server.h"

#include <sodium.h>

#include <charconv>
#include <ctime>
#include <fstream>
#include <list>
#include <sstream>

#include "http_server.h"
#include "orv/portal/dock_remote.h"
#include "orv/portal/group_files.h"
#include "orv/portal/log.h"
#include "orv/portal/names.h"
#include "orv/portal/terminal_access.h"
#include "orv/portal/terminal_api.h"
#include "orv/portal/terminal_scope.h"
#include "orv/portal/tidewater.h"
#include "orv/portal/users.h"
#include "orv/portal/xml_text.h"

namespace orv::portal {

namespace {

// Appended to each configured SOAP prefix to form the concrete end point paths.
constexpr std::string_view kEndpointFile = "/DOCKremote.wsdl";
// GetWsdl replaces the first occurrence of this text in the WSDL with the URL the client actually
// used.
constexpr std::string_view kWsdlLocationPlaceholder = "http://localhost/Portal/DOCKremote.wsdl";
// A 64 MiB cap passed to GroupFiles::ReadConfig; a larger file is answered with 500 rather than
// sent.
constexpr std::size_t kMaxConfigFileBytes = 64U * 1024U * 1024U;
// Keep-alive limits: a connection closes after 5 idle seconds or after 1000 requests.
constexpr auto kKeepAliveIdle = std::chrono::seconds(5);
constexpr int kKeepAliveRequests = 1000;

// Formats the current local time as "YYYY-MM-DD HH:MM:SS" (19 characters, so the 32-byte buffer is
// ample). localtime_r is used because handlers run on several server threads and localtime shares
// one static result.
std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Accepts only text that is entirely one decimal int32. "12a" fails because ptr stops short of the
// end, "" fails, "+5" fails because from_chars takes no plus sign, and "9999999999" fails with
// result_out_of_range. "-3" is accepted.
std::optional<std::int32_t> ParseInt32(std::string_view text) {
  std::int32_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// Sets only status, content type and body. Headers added earlier, such as WWW-Authenticate in
// Authorize, stay in place.
void PlainError(http::Response& res, int status, std::string_view message) {
  res.status = status;
  res.content_type = "text/plain; charset=utf-8";
  res.body = std::string(message) + "\n";
}

// Host header as far as it is a plain host[:port].
std::string SafeHost(const http::Request& req) {
  auto host = req.Header("Host").value_or("");
  if (host.empty() || host.size() > 255) return "localhost";
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return "localhost";
  }
  return host;
}

// "/Groups/<model>/<group>/Config.dat": model and group, else nullopt.
std::optional<GroupRef> ConfigFileRef(std::string_view path) {
  constexpr std::string_view kHead = "/Groups/";
  constexpr std::string_view kTail = "/Config.dat";
  // The path must be longer than "/Groups/" plus "/Config.dat" (8 + 11 = 19 characters), so at
  // least one character is left in between.
  if (path.size() <= kHead.size() + kTail.size() || path.substr(0, kHead.size()) != kHead ||
      path.substr(path.size() - kTail.size()) != kTail) {
    return std::nullopt;
  }
  const auto middle = path.substr(kHead.size(), path.size() - kHead.size() - kTail.size());
  const auto slash = middle.find('/');
  // Exactly one slash, with text on both sides. "M1/G2" gives {M1, G2}; "/G2", "M1/" and "M1/G2/x"
  // are rejected. The names are not vetted here; GetGroupConfig checks them with IsSafeName.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == middle.size() ||
      middle.find('/', slash + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return GroupRef{std::string(middle.substr(0, slash)), std::string(middle.substr(slash + 1))};
}

// The login a route needs. kEnroll: the enrollment secret as the Basic
// password, whatever terminal_auth says.
enum class Need { kAdmin, kTerminal, kEnroll };

// Path patterns that are not one fixed path.
constexpr std::string_view kSoapEndpoint = "<soap prefix>/DOCKremote.wsdl";
// Install compares each row's path with these two markers by content and builds a pattern matcher
// for them. Every other row path is matched literally.
constexpr std::string_view kGroupConfigFile = "/Groups/<model>/<group>/Config.dat";

}  // namespace

// One generation of the service: the Config it was built from, and everything that serves requests
// under that Config.
struct PortalServer::Instance {
  // Members are initialized in declaration order, and terminals needs config and &auth, so config
  // and auth must stay declared before it. The DockRemote callback lets a SOAP call trigger
  // RequestRestart on the owning PortalServer.
  explicit Instance(Config cfg, PortalServer* owner)
      : config(std::move(cfg)),
        auth(config.users_file),
        terminals(config, &auth),
        tidewater(std::chrono::milliseconds(config.service_timeout_ms)),
        remote(DockRemoteOptions{config.console_version.empty()
                                     ? std::string(DefaultConsoleVersion())
                                     : config.console_version,
                                 [owner] { owner->RequestRestart(); }}) {}

  using Handler = void (Instance::*)(const http::Request&, http::Response&);

  // A row of the route table with its path pattern made concrete.
  struct Route {
    // The concrete path, or the pattern for group files. It appears in the log lines written by
    // Authorize.
    std::string name;    // for the log
    std::string method;  // GET routes answer HEAD too
    Need need;
    // Tests a request path. For SOAP end points the test ignores case; for the other fixed paths
    // it is exact.
    std::function<bool(std::string_view path)> matches;
    // A pointer to an Instance member, called through this by the handle callback.
    Handler handle;
  };

  Config config;
  Authenticator auth;
  TerminalGate terminals;
  TidewaterClient tidewater;
  DockRemote remote;
  std::shared_ptr<http::TlsContext> tls;
  // The position in this vector is the route number that resolve returns and that admit and handle
  // index with.
  std::vector<Route> routes;
  std::unique_ptr<http::Server> server;  // last: stops before what it calls

  void Install(int port);
  bool Authorize(http::Request& req, const Route& route, http::Response* refusal);
  void Reply(http::Response& res, const ServiceResult& r, std::string_view what,
             std::string_view content_type);

  // The handlers of the route table.
  void GetWsdl(const http::Request& req, http::Response& res);
  void PostSoap(const http::Request& req, http::Response& res);
  void PostCheckIn(const http::Request& req, http::Response& res);
  void GetUpdate(const http::Request& req, http::Response& res);
  void GetUpdateTime(const http::Request& req, http::Response& res);
  void GetEnvironment(const http::Request& req, http::Response& res);
  void PostLogEntry(const http::Request& req, http::Response& res);
  void PostEnroll(const http::Request& req, http::Response& res);
  void GetGroupConfig(const http::Request& req, http::Response& res);
};

namespace {

using Instance = PortalServer::Instance;

// Compile-time form of a route. path is either a literal path or one of the two pattern markers
// above.
struct RouteRow {
  std::string_view method;  // GET routes answer HEAD too
  std::string_view path;
  Need need;
  Instance::Handler handle;
};

// Every route, in the order requests are matched against them.
constexpr RouteRow kRoutes[] = {
    {"GET", kSoapEndpoint, Need::kAdmin, &Instance::GetWsdl},
    {"POST", kSoapEndpoint, Need::kAdmin, &Instance::PostSoap},
    {"POST", "/terminal/checkin", Need::kTerminal, &Instance::PostCheckIn},
    {"GET", "/terminal/update", Need::kTerminal, &Instance::GetUpdate},
    {"GET", "/terminal/update-time", Need::kTerminal, &Instance::GetUpdateTime},
    {"GET", "/terminal/environment", Need::kTerminal, &Instance::GetEnvironment},
    {"POST", "/terminal/log", Need::kTerminal, &Instance::PostLogEntry},
    {"POST", "/terminal/enroll", Need::kEnroll, &Instance::PostEnroll},
    {"GET", kGroupConfigFile, Need::kTerminal, &Instance::GetGroupConfig},
};

// 403 unless the terminal route's scope reaches `key`.
bool Reaches(const http::Request& req, TerminalRoute route, std::string_view key,
             http::Response& res) {
  // any_cast to a pointer gives nullptr when context is empty or holds another type. A request
  // without a TerminalScope is therefore refused with 403, not let through.
  const auto* scope = std::any_cast<TerminalScope>(&req.context);
  if (scope != nullptr && Allows(*scope, route, key)) return true;
  PlainError(res, 403, "403 Forbidden: this login may not act for terminal " + std::string(key));
  return false;
}

}  // namespace

// Logs when terminal enrollment data failed to load, then builds the route table and the server.
// The server is created here but not yet listening; Run calls Listen and Start.
void PortalServer::Instance::Install(int port) {
  if (!terminals.load_error().empty()) {
    Log(LogLevel::kWarning, "terminal enrollment is off: " + terminals.load_error());
  }
  for (const auto& row : kRoutes) {
    // Captures row by reference and is only called within the same iteration, so the reference
    // stays valid.
    auto add = [&](std::string name, std::function<bool(std::string_view)> matches) {
      routes.push_back(
          {std::move(name), std::string(row.method), row.need, std::move(matches), row.handle});
    };
    // One route per configured prefix. With no prefixes there is no SOAP route, and requests to
    // the end point get -404 from resolve.
    if (row.path == kSoapEndpoint) {
      // One end point per configured prefix, matched ignoring case.
      for (const auto& prefix : config.soap_prefixes) {
        // Prefix "/" gives "/DOCKremote.wsdl" rather than "//DOCKremote.wsdl"; prefix "/Portal"
        // gives "/Portal/DOCKremote.wsdl".
        std::string path = (prefix == "/" ? std::string() : prefix) + std::string(kEndpointFile);
        add(path, [path](std::string_view p) { return EqualsIgnoreCase(p, path); });
      }
    } else if (row.path == kGroupConfigFile) {
      add(std::string(row.path), [](std::string_view p) { return ConfigFileRef(p).has_value(); });
    } else {
      // The captured view points into the constexpr route table or a namespace-scope literal, both
      // of which live for the whole program.
      add(std::string(row.path), [path = row.path](std::string_view p) { return p == path; });
    }
  }

  // Server limits are copied from the Config; only the keep-alive values are fixed in this file.
  http::Options o;
  o.address = config.address;
  o.port = port;
  o.threads = config.threads;
  o.limits.max_header_count = config.max_header_count;
  o.limits.max_header_bytes = config.max_header_bytes;
  o.max_body_bytes = config.max_body_bytes;
  o.request_timeout = std::chrono::seconds(config.read_timeout_seconds);
  o.write_timeout = std::chrono::seconds(config.write_timeout_seconds);
  o.idle_timeout = kKeepAliveIdle;
  o.max_requests_per_connection = kKeepAliveRequests;
  o.max_connections = config.max_connections;
  o.max_connections_per_client = config.max_connections_per_client;
  o.max_queued_requests = config.max_queued_requests;
  o.tls = tls;

  http::Routes r;
  // Scans the routes in table order and returns the index of the first one whose method and path
  // match; HEAD is looked up as GET. -404 is returned when nothing matches, including a known path
  // asked for with the wrong method.
  r.resolve = [this](const http::RequestHead& head) {
    // Both sides views: a std::string result would be a temporary the view outlives.
    const std::string_view method =
        head.method == "HEAD" ? std::string_view("GET") : std::string_view(head.method);
    for (std::size_t i = 0; i < routes.size(); ++i) {
      if (routes[i].method == method && routes[i].matches(head.path)) return static_cast<int>(i);
    }
    return -404;
  };
  // Called with an index from resolve. Returning a response ends the request with it; nullopt lets
  // the body be read and handle run.
  r.admit = [this](http::Request& req, int route) -> std::optional<http::Response> {
    http::Response refusal;
    if (!Authorize(req, routes[static_cast<std::size_t>(route)], &refusal)) return refusal;
    return std::nullopt;
  };
  // Dispatches through the member-function pointer stored in the chosen route.
  r.handle = [this](const http::Request& req, int route, http::Response& res) {
    (this->*routes[static_cast<std::size_t>(route)].handle)(req, res);
  };
  server = std::make_unique<http::Server>(std::move(o), std::move(r));
}

// The login a route needs, checked from the request's header fields
// before any byte of its body is read. True when the request may go on
// (a terminal route's scope then in req.context); otherwise *refusal is
// the answer.
bool PortalServer::Instance::Authorize(http::Request& req, const Route& route,
                                       http::Response* refusal) {
  // With terminal_auth set to kNone, terminal routes skip credentials entirely and get an
  // unrestricted scope. req.user then stays unset. Admin and enrollment routes always require
  // credentials.
  if (route.need == Need::kTerminal && config.terminal_auth == TerminalAuth::kNone) {
    req.context = TerminalScope::Everything();
    return true;
  }
  // Every answer built here closes the connection, including the successful enrollment answer,
  // which is also carried in *refusal.
  refusal->close = true;
  auto deny = [&](std::string_view why) {
    refusal->headers.emplace_back("WWW-Authenticate",
                                  "Basic realm=\"dockportal\", charset=\"UTF-8\"");
    PlainError(*refusal, 401, "401 Unauthorized: " + std::string(why));
    Log(LogLevel::kWarning,
        "login refused from " + req.client + " for " + route.name + ": " + std::string(why));
    return false;
  };
  auto throttled = [&](std::chrono::seconds retry_after) {
    refusal->headers.emplace_back("Retry-After", std::to_string(retry_after.count()));
    PlainError(*refusal, 429, "429 too many failed logins; try again later");
    Log(LogLevel::kWarning, "login throttled from " + req.client + " for " + route.name);
    return false;
  };
  const auto header = req.Header("Authorization").value_or("");
  // The scheme name is compared without regard to case, and its length (6, with the space) is
  // checked first so substr cannot run past the end.
  if (header.size() < 6 || !EqualsIgnoreCase(std::string_view(header).substr(0, 6), "Basic ")) {
    return deny("no credentials");
  }
  const std::string encoded = header.substr(6);
  // Base64 decodes to at most three quarters of its length, so a buffer of encoded.size() bytes is
  // always large enough. Spaces and tabs inside the value are skipped by the decoder.
  std::string decoded(encoded.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                        encoded.data(), encoded.size(), " \t", &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return deny("malformed credentials");
  }
  decoded.resize(len);
  // Zeroes the decoded "name:password" text on every return from here on, since it holds the plain
  // password.
  struct Wipe {
    std::string& text;
    ~Wipe() { sodium_memzero(text.data(), text.size()); }
  } wipe{decoded};
  // The split is at the first colon, so the password may contain colons: "alice:a:b" gives name
  // "alice" and password "a:b".
  const auto colon = decoded.find(':');
  if (colon == std::string::npos) return deny("malformed credentials");
  const std::string name = decoded.substr(0, colon);
  const std::string_view password = std::string_view(decoded).substr(colon + 1);

  switch (route.need) {
    case Need::kAdmin: {
      const auto login = auth.Login(name, password, req.client);
      // Throttling is checked before the result itself, so a throttled client gets 429 with
      // Retry-After even if the password was right.
      if (login.outcome == LoginResult::Outcome::kThrottled) {
        return throttled(login.retry_after);
      }
      if (!login.ok()) return deny("wrong user name or password");
      // A valid non-admin login gets 403 without WWW-Authenticate, so the client is not asked to
      // retry with other credentials.
      if (login.role != Role::kAdmin) {
        PlainError(*refusal, 403, "403 Forbidden: account " + name + " may not administer");
        return false;
      }
      break;
    }
    case Need::kTerminal: {
      auto login = terminals.Login(name, password, req.client);
      // The gate reports its outcome as an HTTP status: 429 is throttled, 401 is asking for
      // credentials again, and any other non-200 becomes 403 carrying the gate's reason.
      if (login.status == 429) return throttled(login.retry_after);
      if (login.status == 401) return deny(login.why);
      if (login.status != 200) {
        Log(LogLevel::kWarning,
            "terminal login refused from " + req.client + " for " + route.name + ": " + login.why);
        PlainError(*refusal, 403, "403 Forbidden: " + login.why);
        return false;
      }
      // The scope is kept in the request so Reaches and GetGroupConfig can check which terminals
      // and groups this login may act for.
      req.context = std::move(login.scope);
      break;
    }
    case Need::kEnroll: {
      // Enrollment needs no body: its answer is given here.
      const auto id = req.Param("id").value_or("");
      // The terminal id comes from the query parameter "id"; the Basic user name is not used for
      // enrollment.
      auto answer = terminals.Enroll(id, password, req.client);
      if (answer.status == 429) return throttled(answer.retry_after);
      if (answer.status == 401) return deny(answer.why);
      if (answer.status != 200) {
        Log(LogLevel::kWarning, "enrollment refused from " + req.client + ": " + answer.why);
        PlainError(*refusal, answer.status, std::to_string(answer.status) + " " + answer.why);
        return false;
      }
      Log(LogLevel::kInfo, "enrolled terminal " + std::string(id) + " from " + req.client);
      // A successful enrollment is also returned through *refusal with false, so PostEnroll never
      // runs and the request body is never read. The node key is the body, and no-store keeps it
      // out of caches.
      refusal->status = 200;
      refusal->content_type = "text/plain; charset=utf-8";
      refusal->headers.emplace_back("Cache-Control", "no-store");
      refusal->body = std::move(answer.node_key);
      return false;
    }
  }
  // The authenticated name is recorded for handlers; PostSoap writes it to the log.
  req.user = name;
  return true;
}

// Maps a management-service result to HTTP. kOk becomes 200 with the service text and the given
// content type. The failures become 503, 501 or 502 with a generic message to the client, while
// the service's error text goes only to the log, prefixed with what.
void PortalServer::Instance::Reply(http::Response& res, const ServiceResult& r,
                                   std::string_view what, std::string_view content_type) {
  switch (r.status) {
    case ServiceStatus::kOk:
      res.status = 200;
      res.body = r.text;
      res.content_type = std::string(content_type);
      return;
    case ServiceStatus::kUnavailable:
      Log(LogLevel::kError, std::string(what) + ": management service unavailable: " + r.error);
      PlainError(res, 503, "503 management service unavailable");
      return;
    case ServiceStatus::kUnknownMethod:
      Log(LogLevel::kError, std::string(what) + ": not offered by the service: " + r.error);
      PlainError(res, 501, "501 the management service does not offer this call");
      return;
    case ServiceStatus::kFailed:
      Log(LogLevel::kError, std::string(what) + ": " + r.error);
      PlainError(res, 502, "502 the management service reported an error");
      return;
  }
}

// GET of the end point: the WSDL, its soap:address the URL asked for.
void PortalServer::Instance::GetWsdl(const http::Request& req, http::Response& res) {
  std::string wsdl(WsdlText());
  const auto at = wsdl.find(kWsdlLocationPlaceholder);
  if (at != std::string::npos) {
    const std::string url = (tls ? "https://" : "http://") + SafeHost(req) + XmlEscaped(req.path);
    wsdl.replace(at, kWsdlLocationPlaceholder.size(), url);
  }
  res.body = std::move(wsdl);
  res.content_type = "text/xml; charset=utf-8";
}

void PortalServer::Instance::PostSoap(const http::Request& req, http::Response& res) {
  // The DockRemote reply supplies the status as well as the body, so SOAP faults reach the client
  // with whatever status it chose.
  const auto reply = remote.Handle(req.body);
  res.status = reply.http_status;
  res.body = reply.body;
  res.content_type = "text/xml; charset=utf-8";
  if (reply.detail.empty()) {
    Log(LogLevel::kDebug, "soap " + req.user + " " + reply.operation);
  } else {
    Log(LogLevel::kWarning, "soap " + req.user + " " + reply.operation + " fault: " + reply.detail);
  }
}

void PortalServer::Instance::PostCheckIn(const http::Request& req, http::Response& res) {
  // The terminal key is only known after the body is checked. That is why the scope test here
  // comes after parsing, unlike the header-only login check.
  const auto record = CheckTerminalRecord(req.body, LocalTimeText());
  if (!record.error.empty()) {
    return PlainError(res, 400, "400 " + record.error);
  }
  if (!Reaches(req, TerminalRoute::kCheckIn, record.terminal_key, res)) return;
  const auto r = tidewater.UpdateManagedTerminalList(record.xml);
  Reply(res, r, "check-in of " + record.terminal_key, "text/plain");
  // Reply has already set 200; a successful check-in is turned into 204 with no body.
  if (r.status == ServiceStatus::kOk) {
    res.status = 204;
    res.body.clear();
    Log(LogLevel::kDebug, "check-in of " + record.terminal_key + " from " + req.client);
  }
}

void PortalServer::Instance::GetUpdate(const http::Request& req, http::Response& res) {
  // model is required and must be a whole int32, otherwise 400. No terminal key is involved, so
  // there is no scope check.
  const auto model = ParseInt32(req.Param("model").value_or(""));
  if (!model) {
    return PlainError(res, 400, "400 parameter model must be a type code");
  }
  Reply(res, tidewater.GetUpdateXmlByModel(*model), "software update",
        "application/xml; charset=utf-8");
}

// Needs no parameters and no scope beyond the terminal login itself.
void PortalServer::Instance::GetUpdateTime(const http::Request&, http::Response& res) {
  Reply(res, tidewater.GetUpdateTime(), "update time", "text/plain; charset=utf-8");
}

void PortalServer::Instance::GetEnvironment(const http::Request& req, http::Response& res) {
  const auto id = NormalizeTerminalKey(req.Param("id").value_or(""));
  if (!id) return PlainError(res, 400, "400 parameter id must be a terminal key");
  if (!Reaches(req, TerminalRoute::kEnvironment, *id, res)) return;
  // model is optional and defaults to 0 when the parameter is absent. If it is present it must
  // parse, so "model=" gives 400.
  std::int32_t model = 0;
  if (const auto text = req.Param("model")) {
    const auto m = ParseInt32(*text);
    if (!m) return PlainError(res, 400, "400 parameter model must be a type code");
    model = *m;
  }
  auto env = tidewater.GroupGetEnvironment(*id);
  // Either service failure is answered at once. The content type passed is empty because Reply
  // uses it only on success.
  if (env.status != ServiceStatus::kOk) return Reply(res, env, "environment", "");
  const auto refs = tidewater.GroupCheckForReferenceTerminal(model, *id);
  if (refs.status != ServiceStatus::kOk) return Reply(res, refs, "reference check", "");
  // Both service texts are joined inside one element carrying the normalized id, and sent as a
  // single XML answer.
  env.text = "<orvTerminalEnvironment id=\"" + *id + "\" >" + env.text + refs.text +
             "</orvTerminalEnvironment>";
  Reply(res, env, "environment", "application/xml; charset=utf-8");
}

void PortalServer::Instance::PostLogEntry(const http::Request& req, http::Response& res) {
  const auto entry = CheckLogEntry(req.body);
  if (!entry.error.empty()) return PlainError(res, 400, "400 " + entry.error);
  // As with check-in, the id comes from the checked body, so the scope test follows parsing.
  if (!Reaches(req, TerminalRoute::kLog, entry.id, res)) return;
  const auto r = tidewater.LogWriteEntry(entry.xml);
  Reply(res, r, "log entry", "text/plain");
  // Success is answered with 204 and an empty body.
  if (r.status == ServiceStatus::kOk) {
    res.status = 204;
    res.body.clear();
  }
}

void PortalServer::Instance::PostEnroll(const http::Request&, http::Response& res) {
  // Answered by the login step; never reached.
  PlainError(res, 500, "500 internal error");
}

void PortalServer::Instance::GetGroupConfig(const http::Request& req, http::Response& res) {
  // The path is parsed again because the route matcher keeps nothing. IsSafeName then vets both
  // parts before they are used to reach a file.
  const auto ref = ConfigFileRef(req.path);
  if (!ref || !IsSafeName(ref->model) || !IsSafeName(ref->group)) {
    return PlainError(res, 400, "400 bad model key or group name");
  }
  const auto* scope = std::any_cast<TerminalScope>(&req.context);
  // The terminal's scope must cover this model and group; a login for another group gets 403.
  if (scope == nullptr || !MayReadGroupConfig(*scope, *ref)) {
    return PlainError(res, 403, "403 Forbidden: not this terminal's group");
  }
  std::string data;
  // Reads from the DockRemote installation directory, capped at kMaxConfigFileBytes. A missing
  // file and a read failure both answer 404.
  switch (GroupFiles(DockRemote::InstallationDirectory())
              .ReadConfig(*ref, kMaxConfigFileBytes, &data)) {
    case GroupFiles::ConfigRead::kOk:
      break;
    case GroupFiles::ConfigRead::kTooLarge:
      return PlainError(res, 500, "500 configuration file too large");
    case GroupFiles::ConfigRead::kMissing:
    case GroupFiles::ConfigRead::kFailed:
      return PlainError(res, 404, "404 no configuration for this group");
  }
  res.body = std::move(data);
  res.content_type = "application/octet-stream";
}

// Only stores the loader; the configuration is first loaded in Run.
PortalServer::PortalServer(ConfigLoader loader) : loader_(std::move(loader)) {}

PortalServer::~PortalServer() = default;

// The flag is set under the lock and the wait is woken after releasing it. Because stop_ is never
// cleared, a Stop before Run waits makes Run end right after its first start.
void PortalServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
}

// Can be called from a request thread through the DockRemote callback. Run clears the flag each
// time it wakes.
void PortalServer::RequestRestart() {
  {
    std::lock_guard lock(mutex_);
    restart_ = true;
  }
  cv_.notify_all();
}

// Returns 2 when the first configuration cannot be loaded, 1 when TLS material or the listening
// socket fails on any start, and 0 after Stop.
int PortalServer::Run(const std::function<void(int port)>& on_listening) {
  Config config;
  std::string error;
  if (!loader_(&config, &error)) {
    Log(LogLevel::kError, error);
    return 2;
  }
  // Servers that stopped listening and finish the calls under way.
  std::list<std::unique_ptr<Instance>> draining;
  int bound_port = -1;
  for (;;) {
    auto instance = std::make_unique<Instance>(config, this);
    // TLS is enabled when either a certificate or a key is configured; Load reports the problem if
    // only one is given.
    if (!config.tls_certificate.empty() || !config.tls_key.empty()) {
      instance->tls = http::TlsContext::Load(config.tls_certificate, config.tls_key, &error);
      if (!instance->tls) {
        Log(LogLevel::kError, "cannot load the TLS certificate or key: " + error);
        return 1;
      }
    }
    // After a restart an ephemeral port is kept, so clients find us again.
    const int port = (config.port == 0 && bound_port > 0) ? bound_port : config.port;
    instance->Install(port);
    if (!instance->server->Listen(&error)) {
      Log(LogLevel::kError,
          "cannot listen on " + config.address + ":" + std::to_string(port) + ": " + error);
      return 1;
    }
    // The port actually bound, which differs from the configured one when that is 0.
    const int got = instance->server->port();
    bound_port = got;
    Log(LogLevel::kInfo, std::string("listening on ") + (instance->tls ? "https://" : "http://") +
                             config.address + ":" + std::to_string(got));
    instance->server->Start();
    // Called after every start, restarts included.
    if (on_listening) on_listening(got);

    bool stopping = false;
    {
      std::unique_lock lock(mutex_);
      // If both flags are set, stopping wins; restart_ is cleared either way.
      cv_.wait(lock, [this] { return stop_ || restart_; });
      stopping = stop_;
      restart_ = false;
    }
    // Closes the listening socket at once; calls in progress finish.
    instance->server->StopListening();
    draining.push_back(std::move(instance));
    std::erase_if(draining, [](const auto& d) { return d->server->Done(); });
    if (stopping) break;
    Log(LogLevel::kInfo, "restarting the HTTP service");
    Config next;
    // If reloading fails, the next Instance is built from the previous Config.
    if (loader_(&next, &error)) {
      config = std::move(next);
    } else {
      Log(LogLevel::kError, "keeping the previous configuration: " + error);
    }
  }
  draining.clear();  // waits for each
  Log(LogLevel::kInfo, "stopped");
  return 0;
}

}  // namespace orv::portal
