#include "orv/portal/server.h"

#include <httplib.h>
#include <sodium.h>

#include <atomic>
#include <charconv>
#include <ctime>
#include <fstream>
#include <list>
#include <sstream>
#include <thread>

#include "orv/portal/dock_remote.h"
#include "orv/portal/group_files.h"
#include "orv/portal/log.h"
#include "orv/portal/names.h"
#include "orv/portal/terminal_api.h"
#include "orv/portal/tidewater.h"
#include "orv/portal/users.h"
#include "orv/portal/xml_text.h"

namespace orv::portal {

namespace {

constexpr std::string_view kEndpointFile = "/DOCKremote.wsdl";
constexpr std::string_view kWsdlLocationPlaceholder = "http://localhost/Portal/DOCKremote.wsdl";
constexpr std::size_t kMaxConfigFileBytes = 64U * 1024U * 1024U;

// A regex that matches `text` exactly, letters in either case.
std::string CaseInsensitivePattern(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      const char lower = static_cast<char>(c | 0x20);
      const char upper = static_cast<char>(lower - 0x20);
      out.push_back('[');
      out.push_back(lower);
      out.push_back(upper);
      out.push_back(']');
    } else if ((c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('\\');
      out.push_back(c);
    }
  }
  return out;
}

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::optional<std::int32_t> ParseInt32(std::string_view text) {
  std::int32_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

void PlainError(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  res.set_content(std::string(message) + "\n", "text/plain; charset=utf-8");
}

// Host header as far as it is a plain host[:port].
std::string SafeHost(const httplib::Request& req) {
  auto host = req.get_header_value("Host");
  if (host.empty() || host.size() > 255) return "localhost";
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return "localhost";
  }
  return host;
}

}  // namespace

struct PortalServer::Instance {
  explicit Instance(Config cfg, PortalServer* owner)
      : config(std::move(cfg)),
        auth(config.users_file),
        tidewater(std::chrono::milliseconds(config.service_timeout_ms)),
        remote(DockRemoteOptions{config.console_version.empty()
                                     ? std::string(DefaultConsoleVersion())
                                     : config.console_version,
                                 [owner] { owner->RequestRestart(); }}) {}

  Config config;
  Authenticator auth;
  TidewaterClient tidewater;
  DockRemote remote;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::atomic<bool> done{false};
  bool tls = false;

  enum class Need { kAdmin, kTerminal };

  // True when the request may go on; otherwise the response is set.
  bool Authorize(const httplib::Request& req, httplib::Response& res, Need need,
                 std::string* user) {
    if (need == Need::kTerminal && config.terminal_auth == TerminalAuth::kNone) return true;
    const auto header = req.get_header_value("Authorization");
    auto deny = [&](std::string_view why) {
      res.set_header("WWW-Authenticate", "Basic realm=\"dockportal\", charset=\"UTF-8\"");
      res.set_header("Connection", "close");
      PlainError(res, 401, "401 Unauthorized: " + std::string(why));
      Log(LogLevel::kWarning,
          "login refused from " + req.remote_addr + " for " + req.path + ": " + std::string(why));
      return false;
    };
    if (header.size() < 6 || !EqualsIgnoreCase(std::string_view(header).substr(0, 6), "Basic ")) {
      return deny("no credentials");
    }
    const std::string encoded = header.substr(6);
    std::string decoded(encoded.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                          encoded.data(), encoded.size(), " \t", &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
      return deny("malformed credentials");
    }
    decoded.resize(len);
    const auto colon = decoded.find(':');
    if (colon == std::string::npos) return deny("malformed credentials");
    const std::string name = decoded.substr(0, colon);
    const auto role = auth.Check(name, std::string_view(decoded).substr(colon + 1));
    sodium_memzero(decoded.data(), decoded.size());
    if (!role) return deny("wrong user name or password");
    if (need == Need::kAdmin && *role != Role::kAdmin) {
      PlainError(res, 403, "403 Forbidden: account " + name + " may not administer");
      return false;
    }
    *user = name;
    return true;
  }

  void Reply(httplib::Response& res, const ServiceResult& r, std::string_view what,
             std::string_view content_type) {
    switch (r.status) {
      case ServiceStatus::kOk:
        res.status = 200;
        res.set_content(r.text, std::string(content_type));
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

  void Install() {
    auto& s = *server;
    s.new_task_queue = [n = config.threads] { return new httplib::ThreadPool(n); };
    s.set_payload_max_length(config.max_body_bytes);
    s.set_read_timeout(config.read_timeout_seconds, 0);
    s.set_write_timeout(config.read_timeout_seconds, 0);
    s.set_tcp_nodelay(true);  // headers and body go out in separate writes
    s.set_keep_alive_max_count(1000);
    s.set_keep_alive_timeout(5);

    for (const auto& prefix : config.soap_prefixes) {
      const std::string path =
          (prefix == "/" ? std::string() : prefix) + std::string(kEndpointFile);
      const std::string pattern = CaseInsensitivePattern(path);
      s.Get(pattern, [this](const httplib::Request& req, httplib::Response& res) {
        std::string user;
        if (!Authorize(req, res, Need::kAdmin, &user)) return;
        std::string wsdl(WsdlText());
        const auto at = wsdl.find(kWsdlLocationPlaceholder);
        if (at != std::string::npos) {
          const std::string url =
              (tls ? "https://" : "http://") + SafeHost(req) + XmlEscaped(req.path);
          wsdl.replace(at, kWsdlLocationPlaceholder.size(), url);
        }
        res.set_content(wsdl, "text/xml; charset=utf-8");
      });
      s.Post(pattern, [this](const httplib::Request& req, httplib::Response& res) {
        std::string user;
        if (!Authorize(req, res, Need::kAdmin, &user)) return;
        const auto reply = remote.Handle(req.body);
        res.status = reply.http_status;
        res.set_content(reply.body, "text/xml; charset=utf-8");
        if (reply.detail.empty()) {
          Log(LogLevel::kDebug, "soap " + user + " " + reply.operation);
        } else {
          Log(LogLevel::kWarning,
              "soap " + user + " " + reply.operation + " fault: " + reply.detail);
        }
      });
    }

    s.Post("/terminal/checkin", [this](const httplib::Request& req, httplib::Response& res) {
      std::string user;
      if (!Authorize(req, res, Need::kTerminal, &user)) return;
      const auto record = CheckTerminalRecord(req.body, LocalTimeText());
      if (!record.error.empty()) return PlainError(res, 400, "400 " + record.error);
      const auto r = tidewater.UpdateManagedTerminalList(record.xml);
      Reply(res, r, "check-in of " + record.terminal_key, "text/plain");
      if (r.status == ServiceStatus::kOk) {
        res.status = 204;
        res.body.clear();
        Log(LogLevel::kDebug, "check-in of " + record.terminal_key + " from " + req.remote_addr);
      }
    });
    s.Get("/terminal/update", [this](const httplib::Request& req, httplib::Response& res) {
      std::string user;
      if (!Authorize(req, res, Need::kTerminal, &user)) return;
      const auto model = ParseInt32(req.get_param_value("model"));
      if (!model) return PlainError(res, 400, "400 parameter model must be a type code");
      Reply(res, tidewater.GetUpdateXmlByModel(*model), "software update",
            "application/xml; charset=utf-8");
    });
    s.Get("/terminal/update-time", [this](const httplib::Request& req, httplib::Response& res) {
      std::string user;
      if (!Authorize(req, res, Need::kTerminal, &user)) return;
      Reply(res, tidewater.GetUpdateTime(), "update time", "text/plain; charset=utf-8");
    });
    s.Get("/terminal/environment", [this](const httplib::Request& req, httplib::Response& res) {
      std::string user;
      if (!Authorize(req, res, Need::kTerminal, &user)) return;
      const auto id = NormalizeTerminalKey(req.get_param_value("id"));
      if (!id) return PlainError(res, 400, "400 parameter id must be a terminal key");
      std::int32_t model = 0;
      if (req.has_param("model")) {
        const auto m = ParseInt32(req.get_param_value("model"));
        if (!m) return PlainError(res, 400, "400 parameter model must be a type code");
        model = *m;
      }
      auto env = tidewater.GroupGetEnvironment(*id);
      if (env.status != ServiceStatus::kOk) return Reply(res, env, "environment", "");
      const auto refs = tidewater.GroupCheckForReferenceTerminal(model, *id);
      if (refs.status != ServiceStatus::kOk) return Reply(res, refs, "reference check", "");
      env.text = "<orvTerminalEnvironment id=\"" + *id + "\" >" + env.text + refs.text +
                 "</orvTerminalEnvironment>";
      Reply(res, env, "environment", "application/xml; charset=utf-8");
    });
    s.Post("/terminal/log", [this](const httplib::Request& req, httplib::Response& res) {
      std::string user;
      if (!Authorize(req, res, Need::kTerminal, &user)) return;
      const auto entry = CheckLogEntry(req.body);
      if (!entry.error.empty()) return PlainError(res, 400, "400 " + entry.error);
      const auto r = tidewater.LogWriteEntry(entry.xml);
      Reply(res, r, "log entry", "text/plain");
      if (r.status == ServiceStatus::kOk) {
        res.status = 204;
        res.body.clear();
      }
    });
    s.Get(R"(/Groups/([^/]+)/([^/]+)/Config\.dat)",
          [this](const httplib::Request& req, httplib::Response& res) {
            std::string user;
            if (!Authorize(req, res, Need::kTerminal, &user)) return;
            const GroupRef ref{req.matches[1].str(), req.matches[2].str()};
            if (!IsSafeName(ref.model) || !IsSafeName(ref.group)) {
              return PlainError(res, 400, "400 bad model key or group name");
            }
            const auto path = GroupFiles(DockRemote::InstallationDirectory()).ConfigFile(ref);
            std::ifstream in(path, std::ios::binary);
            std::error_code ec;
            const auto size = std::filesystem::file_size(path, ec);
            if (!in || ec || !std::filesystem::is_regular_file(path, ec)) {
              return PlainError(res, 404, "404 no configuration for this group");
            }
            if (size > kMaxConfigFileBytes) {
              return PlainError(res, 500, "500 configuration file too large");
            }
            std::ostringstream data;
            data << in.rdbuf();
            res.set_content(data.str(), "application/octet-stream");
          });

    s.set_error_handler(httplib::Server::HandlerWithResponse(
        [limit = config.max_body_bytes](const httplib::Request&, httplib::Response& res) {
          if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
          if (res.status == 413) {
            PlainError(
                res, 413,
                "413 request body larger than the limit of " + std::to_string(limit) + " bytes");
          } else if (res.status == 404) {
            PlainError(res, 404, "404 not found");
          } else {
            PlainError(res, res.status, std::to_string(res.status) + " request refused");
          }
          return httplib::Server::HandlerResponse::Handled;
        }));
    s.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
          std::string what = "unknown error";
          try {
            std::rethrow_exception(ep);
          } catch (const std::exception& e) {
            what = e.what();
          } catch (...) {
          }
          Log(LogLevel::kError, req.method + " " + req.path + ": " + what);
          PlainError(res, 500, "500 internal error");
        });
    s.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      Log(LogLevel::kInfo,
          req.remote_addr + " " + req.method + " " + req.path + " " + std::to_string(res.status));
    });
  }
};

PortalServer::PortalServer(ConfigLoader loader) : loader_(std::move(loader)) {}

PortalServer::~PortalServer() = default;

void PortalServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
}

void PortalServer::RequestRestart() {
  {
    std::lock_guard lock(mutex_);
    restart_ = true;
  }
  cv_.notify_all();
}

int PortalServer::Run(const std::function<void(int port)>& on_listening) {
  Config config;
  std::string error;
  if (!loader_(&config, &error)) {
    Log(LogLevel::kError, error);
    return 2;
  }
  std::list<std::unique_ptr<Instance>> draining;
  int bound_port = -1;
  for (;;) {
    auto instance = std::make_unique<Instance>(config, this);
    if (!config.tls_certificate.empty() || !config.tls_key.empty()) {
      instance->server = std::make_unique<httplib::SSLServer>(config.tls_certificate.c_str(),
                                                              config.tls_key.c_str());
      instance->tls = true;
    } else {
      instance->server = std::make_unique<httplib::Server>();
    }
    if (!instance->server->is_valid()) {
      Log(LogLevel::kError, "cannot load the TLS certificate or key");
      return 1;
    }
    instance->Install();
    // After a restart an ephemeral port is kept, so clients find us again.
    const int port = (config.port == 0 && bound_port > 0) ? bound_port : config.port;
    int got = -1;
    if (port == 0) {
      got = instance->server->bind_to_any_port(config.address);
    } else if (instance->server->bind_to_port(config.address, port)) {
      got = port;
    }
    if (got <= 0) {
      Log(LogLevel::kError, "cannot listen on " + config.address + ":" + std::to_string(port));
      for (auto& d : draining) d->thread.join();
      return 1;
    }
    bound_port = got;
    Log(LogLevel::kInfo, std::string("listening on ") + (instance->tls ? "https://" : "http://") +
                             config.address + ":" + std::to_string(got));
    Instance* current = instance.get();
    current->thread = std::thread([current] {
      current->server->listen_after_bind();
      current->done = true;
    });
    if (on_listening) on_listening(got);

    bool stopping = false;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stop_ || restart_; });
      stopping = stop_;
      restart_ = false;
    }
    // stop() only acts on a running server; the listener thread may not
    // have got there yet when a stop comes right after start.
    while (!current->server->is_running() && !current->done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Closes the listening socket at once; calls in progress finish.
    current->server->stop();
    draining.push_back(std::move(instance));
    for (auto it = draining.begin(); it != draining.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = draining.erase(it);
      } else {
        ++it;
      }
    }
    if (stopping) break;
    Log(LogLevel::kInfo, "restarting the HTTP service");
    Config next;
    if (loader_(&next, &error)) {
      config = std::move(next);
    } else {
      Log(LogLevel::kError, "keeping the previous configuration: " + error);
    }
  }
  for (auto& d : draining) d->thread.join();
  Log(LogLevel::kInfo, "stopped");
  return 0;
}

}  // namespace orv::portal
