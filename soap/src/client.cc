#include "orv/soap/client.h"

#include <curl/curl.h>

#include <mutex>

namespace orv::soap {

Error MakeError(ErrorCode code, std::string source, std::string description) {
  Error e;
  e.number = static_cast<int>(code);
  e.source = std::move(source);
  e.description = std::move(description);
  return e;
}

namespace {

std::size_t Collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const auto n = (static_cast<unsigned char>(in[i]) << 16) |
                   (static_cast<unsigned char>(in[i + 1]) << 8) |
                   static_cast<unsigned char>(in[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  if (i + 1 == in.size()) {
    const auto n = static_cast<unsigned char>(in[i]) << 16;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.append("==");
  } else if (i + 2 == in.size()) {
    const auto n =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

void ReplaceAll(std::string* text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (auto at = text->find(what); at != std::string::npos;
       at = text->find(what, at + with.size())) {
    text->replace(at, what.size(), with);
  }
}

ErrorCode CodeOf(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorCode::kConnectFailed;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorCode::kTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return ErrorCode::kTlsFailure;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return ErrorCode::kBadEndpoint;
    default:
      return ErrorCode::kTransport;
  }
}

// Why the URL cannot serve as an end point; empty when it can. The URL is
// never quoted back: it may hold what its writer should not have put there.
std::string CheckUrl(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return "out of memory";
  std::string why;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    why = "the end point is not a valid URL";
  } else {
    char* scheme = nullptr;
    char* user = nullptr;
    char* password = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    const std::string_view s = scheme != nullptr ? scheme : "";
    if (s != "http" && s != "https") {
      why = "the end point must be an http:// or https:// URL";
    } else if (curl_url_get(u, CURLUPART_USER, &user, 0) == CURLUE_OK ||
               curl_url_get(u, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK) {
      why = "the end point URL must not hold a user name or password; they are given separately";
    }
    curl_free(scheme);
    curl_free(user);
    curl_free(password);
  }
  curl_url_cleanup(u);
  return why;
}

std::string Snippet(std::string_view body) {
  std::string out;
  for (const char c : body) {
    if (out.size() >= 200 || c == '\n' || c == '\r') break;
    const auto b = static_cast<unsigned char>(c);
    out.push_back(b < 0x20 || b == 0x7F ? ' ' : c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

struct Connection::Impl {
  Endpoint endpoint;
  ClientOptions options;
  std::string endpoint_error;
  std::vector<std::string> secrets;  // forms of the password to scrub
  CURL* curl = nullptr;
  std::size_t requests = 0;
  char error_buffer[CURL_ERROR_SIZE] = {};

  Impl(Endpoint e, ClientOptions o) : endpoint(std::move(e)), options(std::move(o)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (!endpoint.password.empty()) {
      const std::string pair = endpoint.user + ":" + endpoint.password;
      secrets.push_back(Base64(pair));
      secrets.push_back(pair);
      secrets.push_back(endpoint.password);
      if (char* escaped = curl_easy_escape(nullptr, endpoint.password.c_str(),
                                           static_cast<int>(endpoint.password.size()))) {
        secrets.emplace_back(escaped);
        curl_free(escaped);
      }
    }
    endpoint_error = CheckUrl(endpoint.url);
    if (!endpoint_error.empty()) return;
    curl = curl_easy_init();
    if (curl == nullptr) {
      endpoint_error = "cannot set up an HTTP connection";
      return;
    }
    curl_easy_setopt(curl, CURLOPT_URL, endpoint.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    if (!endpoint.user.empty() || !endpoint.password.empty()) {
      curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
      curl_easy_setopt(curl, CURLOPT_USERNAME, endpoint.user.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, endpoint.password.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  }

  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  std::string Scrub(std::string text) const {
    for (const auto& s : secrets) ReplaceAll(&text, s, "****");
    return text;
  }

  Result<HttpAnswer> Perform(const std::string_view* body, std::string_view soap_action,
                             std::string_view source) {
    using R = Result<HttpAnswer>;
    if (!endpoint_error.empty()) {
      return R::Fail(MakeError(ErrorCode::kBadEndpoint, std::string(source), endpoint_error));
    }
    HttpAnswer answer;
    ++requests;
    error_buffer[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_slist* headers = nullptr;
    if (body != nullptr) {
      const std::string action = "SOAPAction: \"" + std::string(soap_action) + "\"";
      headers = curl_slist_append(headers, "Content-Type: text/xml; charset=utf-8");
      headers = curl_slist_append(headers, action.c_str());
      // No "100 Continue" round trip before larger bodies.
      headers = curl_slist_append(headers, "Expect:");
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
      std::string what = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
      while (!what.empty() && (what.back() == '\n' || what.back() == ' ')) what.pop_back();
      const auto code = CodeOf(rc);
      std::string prefix = code == ErrorCode::kTimeout      ? "the portal did not answer in time: "
                           : code == ErrorCode::kTlsFailure ? "secure connection failed: "
                           : code == ErrorCode::kConnectFailed ? "cannot connect: "
                                                               : "transfer failed: ";
      return R::Fail(MakeError(code, std::string(source), Scrub(prefix + what)));
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    return R::Ok(std::move(answer));
  }
};

Connection::Connection(Endpoint endpoint, ClientOptions options)
    : impl_(std::make_unique<Impl>(std::move(endpoint), std::move(options))) {}
Connection::~Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;

Result<HttpAnswer> Connection::Post(std::string_view body, std::string_view soap_action,
                                    std::string_view source) {
  return impl_->Perform(&body, soap_action, source);
}

Result<HttpAnswer> Connection::Get(std::string_view source) {
  return impl_->Perform(nullptr, {}, source);
}

std::size_t Connection::requests() const { return impl_->requests; }

std::string Connection::Scrub(std::string text) const { return impl_->Scrub(std::move(text)); }

Result<support::Variant> Interpret(const Operation& op, const HttpAnswer& answer,
                                   std::string_view source) {
  using R = Result<support::Variant>;
  R r;
  if (answer.status == 200) {
    r = ReadResult(op, answer.body, source);
  } else {
    const std::string status = "HTTP " + std::to_string(answer.status);
    const auto parsed = ReadAnswer(answer.body);
    const auto snippet = Snippet(answer.body);
    const std::string said = snippet.empty() ? "" : ": " + snippet;
    if (answer.status == 401) {
      r = R::Fail(MakeError(ErrorCode::kUnauthorized, std::string(source),
                            status + ": the user name or password was refused"));
    } else if (answer.status == 403) {
      r = R::Fail(MakeError(ErrorCode::kForbidden, std::string(source),
                            status + ": this account may not use the service"));
    } else if (parsed.fault && answer.status >= 400) {
      r = R::Fail(MakeError(ErrorCode::kFault, std::string(source), parsed.fault_string));
      r.error.fault_code = parsed.fault_code;
    } else if (answer.status >= 400 && answer.status < 500) {
      r = R::Fail(MakeError(ErrorCode::kHttpClientError, std::string(source),
                            status + " (the request was refused)" + said));
    } else if (answer.status >= 500 && answer.status < 600) {
      r = R::Fail(MakeError(ErrorCode::kHttpServerError, std::string(source),
                            status + " (the server failed)" + said));
    } else {
      r = R::Fail(
          MakeError(ErrorCode::kUnexpectedHttpStatus, std::string(source), status + " unexpected"));
    }
  }
  if (!r.ok()) r.error.http_status = answer.status;
  return r;
}

Client::Client(std::shared_ptr<const Service> service, Endpoint endpoint, ClientOptions options)
    : service_(std::move(service)), connection_(std::move(endpoint), std::move(options)) {}

std::string Client::Source(std::string_view operation) const {
  return service_->name + "." + std::string(operation);
}

Result<support::Variant> Client::Scrubbed(Result<support::Variant> r) const {
  if (!r.ok()) r.error.description = connection_.Scrub(std::move(r.error.description));
  return r;
}

Result<support::Variant> Client::Call(std::string_view operation,
                                      const std::vector<support::Variant>& args) {
  using R = Result<support::Variant>;
  const Operation* op = service_->Find(operation);
  if (op == nullptr) {
    return R::Fail(
        MakeError(ErrorCode::kUnknownOperation, Source(operation),
                  "the service " + service_->name + " has no operation " + std::string(operation)));
  }
  std::size_t required = op->params.size();
  while (required > 0 && op->params[required - 1].optional) --required;
  if (args.size() < required || args.size() > op->params.size()) {
    return R::Fail(MakeError(
        ErrorCode::kBadArguments, Source(operation),
        op->name + " takes " + std::to_string(required) +
            (required == op->params.size() ? "" : " to " + std::to_string(op->params.size())) +
            " arguments, not " + std::to_string(args.size())));
  }
  std::vector<Element> elements;
  elements.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto e = ElementOf(op->params[i], args[i]);
    if (!e.ok()) {
      e.error.source = Source(operation);
      return Scrubbed(R::Fail(std::move(e.error)));
    }
    elements.push_back(std::move(*e.value));
  }
  return CallElements(operation, elements);
}

Result<support::Variant> Client::CallElements(std::string_view operation,
                                              const std::vector<Element>& args) {
  using R = Result<support::Variant>;
  const Operation* op = service_->Find(operation);
  const std::string source = Source(operation);
  if (op == nullptr) {
    return R::Fail(
        MakeError(ErrorCode::kUnknownOperation, source,
                  "the service " + service_->name + " has no operation " + std::string(operation)));
  }
  auto envelope = RequestEnvelope(op->element_ns, op->request_element, args, op->qualified);
  if (!envelope.ok()) {
    envelope.error.source = source;
    return Scrubbed(R::Fail(std::move(envelope.error)));
  }
  auto answer = connection_.Post(*envelope.value, op->soap_action, source);
  if (!answer.ok()) return R::Fail(std::move(answer.error));
  return Scrubbed(Interpret(*op, *answer.value, source));
}

Result<HttpAnswer> Client::PostEnvelope(std::string_view envelope, std::string_view operation) {
  const Operation* op = service_->Find(operation);
  return connection_.Post(envelope, op != nullptr ? op->soap_action : std::string_view(),
                          Source(operation));
}

Result<HttpAnswer> Client::Get() { return connection_.Get(service_->name); }

}  // namespace orv::soap
