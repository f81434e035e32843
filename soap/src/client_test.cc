// The client against local HTTP(S) servers that answer the way the case
// needs. The tests against a real dockportal live with the portal.

#include "orv/soap/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <pugixml.hpp>

#include "orv/testsupport/ports.h"
#include "orv/testsupport/temp_store.h"
#include "orv/testsupport/tls_cert.h"

namespace orv::soap {
namespace {

using support::Variant;

// Characters that URLs reserve, and XML's own.
const std::string kUser = "ad@min";
const std::string kPassword = "p@ss:w/rd# %40x&<";
const std::string kPair = kUser + ":" + kPassword;

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::shared_ptr<const Service> PortalService(const std::string& ns = "") {
  std::string text = ReadText(ORV_DOCKREMOTE_WSDL);
  if (!ns.empty()) {
    const std::string old = "urn:orv:dockremote";
    for (auto at = text.find(old); at != std::string::npos; at = text.find(old, at + ns.size())) {
      text.replace(at, old.size(), ns);
    }
  }
  auto r = ParseWsdl(text, "DOCKremote", "DOCKregistrySoapPort");
  EXPECT_TRUE(r.ok()) << r.error.description;
  return std::make_shared<const Service>(std::move(*r.value));
}

// An HTTP server on a free loopback port for the test's lifetime.
class LocalServer {
 public:
  explicit LocalServer(
      std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : server_(std::move(server)) {}
  ~LocalServer() { Stop(); }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server& http() { return *server_; }
  // Serving once this returns.
  void Start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only acts on a running server, so Stop() waits for it too.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
  }
  [[nodiscard]] std::string Url(const std::string& scheme = "http",
                                const std::string& host = "127.0.0.1") const {
    return scheme + "://" + host + ":" + std::to_string(port_) + "/Portal/DOCKremote.wsdl";
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

const char* const kPath = "/Portal/DOCKremote.wsdl";

std::string Fault(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else {
      escaped += c;
    }
  }
  return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
         "<soap:Fault><faultcode>soap:Client</faultcode><faultstring>" +
         escaped + "</faultstring></soap:Fault></soap:Body></soap:Envelope>";
}

std::string PercentEncoded(const std::string& in) {
  std::string out;
  for (const char c : in) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", b);
      out += buf;
    }
  }
  return out;
}

std::string Base64(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(ClientErrorTest, EachAnswerMapsToItsErrorAndNoneShowsThePassword) {
  struct Case {
    const char* what;
    int status;
    std::string body;  // "$auth" is replaced by what the request carried
    bool fault;        // the body is a fault's text
    ErrorCode code;
    const char* in_description;
  };
  const std::string ok_body =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
      "<GetVersionResponse xmlns=\"urn:orv:dockremote\"><GetVersionResult>1.4.34.0"
      "</GetVersionResult></GetVersionResponse></soap:Body></soap:Envelope>";
  const Case cases[] = {
      {"401", 401, "401 Unauthorized: $auth", false, ErrorCode::kUnauthorized, "401"},
      {"403", 403, "403 Forbidden $auth", false, ErrorCode::kForbidden, "403"},
      {"404", 404, "no such page $auth", false, ErrorCode::kHttpClientError, "HTTP 404"},
      {"413", 413, "", false, ErrorCode::kHttpClientError, "HTTP 413"},
      {"fault", 500, "refused for $auth", true, ErrorCode::kFault, "refused for "},
      {"500 without fault", 500, "boom $auth", false, ErrorCode::kHttpServerError, "boom"},
      {"502", 502, "<html>gateway $auth</html>", false, ErrorCode::kHttpServerError, "HTTP 502"},
      {"200 not an envelope", 200, "<html>$auth</html>", false, ErrorCode::kNotEnvelope, "SOAP"},
      {"200 other answer", 200,
       "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
       "<soap:Body><Other xmlns=\"urn:orv:dockremote\"/></soap:Body></soap:Envelope>",
       false, ErrorCode::kUnexpectedAnswer, "GetVersionResponse"},
      {"redirect", 302, "", false, ErrorCode::kUnexpectedHttpStatus, "302"},
  };
  const auto service = PortalService();
  for (const auto& c : cases) {
    LocalServer server;
    int redirected = 0;
    server.http().Post(kPath, [&](const httplib::Request& req, httplib::Response& res) {
      // A careless server that repeats the credentials every way it can.
      std::string auth = req.get_header_value("Authorization");
      auth.append(" ").append(kPair).append(" ").append(PercentEncoded(kPassword));
      std::string body = c.body;
      if (const auto at = body.find("$auth"); at != std::string::npos) body.replace(at, 5, auth);
      if (c.fault) body = Fault(body);
      res.status = c.status;
      if (c.status == 302) res.set_header("Location", "/elsewhere");
      res.set_content(body, "text/xml");
    });
    server.http().Post("/elsewhere",
                       [&](const httplib::Request&, httplib::Response&) { ++redirected; });
    server.Start();
    Client client(service, {server.Url(), kUser, kPassword});
    const auto r = client.Call("GetVersion", {});
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error.code(), c.code) << c.what << ": " << r.error.description;
    EXPECT_EQ(r.error.source, "DOCKremote.GetVersion");
    EXPECT_NE(r.error.description.find(c.in_description), std::string::npos)
        << c.what << ": " << r.error.description;
    EXPECT_EQ(r.error.http_status, c.status);
    for (const std::string& secret :
         {kPassword, Base64(kPair), PercentEncoded(kPassword), std::string("w/rd# %40x")}) {
      EXPECT_EQ(r.error.description.find(secret), std::string::npos)
          << c.what << ": " << r.error.description;
    }
    EXPECT_EQ(redirected, 0) << "redirects are not followed";
    if (c.code == ErrorCode::kFault) {
      EXPECT_EQ(r.error.fault_code, "soap:Client");
    }
  }
  LocalServer good;
  good.http().Post(kPath, [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(ok_body, "text/xml");
  });
  good.Start();
  Client client(service, {good.Url(), kUser, kPassword});
  const auto r = client.Call("GetVersion", {});
  ASSERT_TRUE(r.ok()) << r.error.description;
  EXPECT_EQ(*r.value, Variant("1.4.34.0"));
}

int FreePort() { return testsupport::UnusedLoopbackPort(); }

TEST(ClientErrorTest, TransportFailures) {
  const auto service = PortalService();
  Client refused(service, {"http://127.0.0.1:" + std::to_string(FreePort()) + "/Portal/x.wsdl",
                           kUser, kPassword});
  auto r = refused.Call("GetVersion", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error.code(), ErrorCode::kConnectFailed) << r.error.description;
  EXPECT_EQ(r.error.http_status, 0);

  // A server that holds the request until the client has given up.
  LocalServer slow;
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  slow.http().Post(kPath, [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
    res.set_content("late", "text/plain");
  });
  slow.Start();
  ClientOptions quick;
  quick.timeout = std::chrono::milliseconds(200);
  Client impatient(service, {slow.Url(), kUser, kPassword}, quick);
  r = impatient.Call("GetVersion", {});
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error.code(), ErrorCode::kTimeout) << r.error.description;
}

TEST(ClientErrorTest, EndPointsThatCannotBeUsed) {
  const auto service = PortalService();
  for (const std::string url :
       {"ftp://127.0.0.1/Portal/DOCKremote.wsdl", "file:///etc/passwd", "no url at all", "",
        "http://admin:s3cret-in-url@127.0.0.1/Portal/DOCKremote.wsdl",
        "http://admin@127.0.0.1/Portal/DOCKremote.wsdl"}) {
    Client c(service, {url, kUser, kPassword});
    const auto r = c.Call("GetVersion", {});
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error.code(), ErrorCode::kBadEndpoint) << url << ": " << r.error.description;
    EXPECT_EQ(r.error.description.find("s3cret"), std::string::npos);
  }
}

TEST(ClientErrorTest, CallsThatNeverLeaveTheClient) {
  LocalServer server;
  int requests = 0;
  server.http().Post(kPath, [&](const httplib::Request&, httplib::Response&) { ++requests; });
  server.Start();
  Client c(PortalService(), {server.Url(), kUser, kPassword});
  struct Case {
    const char* op;
    std::vector<Variant> args;
    ErrorCode code;
  };
  const Case cases[] = {
      {"FormatDisk", {}, ErrorCode::kUnknownOperation},
      {"ReadValue", {Variant(std::int32_t{1}), Variant("k")}, ErrorCode::kBadArguments},
      {"GetVersion", {Variant("extra")}, ErrorCode::kBadArguments},
      {"ReadValue",
       {Variant(std::int32_t{1}), Variant::Texts({"k"}), Variant("v")},
       ErrorCode::kBadArguments},
      {"ReadValue",
       {Variant(std::int32_t{1}), Variant("k\x01"), Variant("v")},
       ErrorCode::kBadArguments},
  };
  for (const auto& cs : cases) {
    const auto r = c.Call(cs.op, cs.args);
    ASSERT_FALSE(r.ok()) << cs.op;
    EXPECT_EQ(r.error.code(), cs.code) << cs.op << ": " << r.error.description;
  }
  EXPECT_EQ(requests, 0);
}

TEST(ClientWireTest, RequestsFollowTheDescriptionAndShareOneConnection) {
  // A service moved to another namespace: nothing of the old one may show.
  const auto service = PortalService("urn:example:moved");
  struct Seen {
    std::string action, content_type, authorization, body;
    int port = 0;
  };
  std::vector<Seen> seen;
  LocalServer server;
  server.http().Post(kPath, [&](const httplib::Request& req, httplib::Response& res) {
    seen.push_back({req.get_header_value("SOAPAction"), req.get_header_value("Content-Type"),
                    req.get_header_value("Authorization"), req.body, req.remote_port});
    res.set_content(
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<writeValueResponse xmlns=\"urn:example:moved\"><writeValueResult>true"
        "</writeValueResult></writeValueResponse></soap:Body></soap:Envelope>",
        "text/xml");
  });
  server.Start();
  Client c(service, {server.Url(), kUser, kPassword});
  for (int i = 0; i < 3; ++i) {
    const auto r = c.Call("writeValue", {Variant(static_cast<std::int32_t>(0x80000002U)),
                                         Variant("Software\\Orv\\Kestrel Management"),
                                         Variant("Upgrade Policy"), Variant(std::int16_t{2})});
    ASSERT_TRUE(r.ok()) << r.error.description;
    EXPECT_EQ(*r.value, Variant(true));
  }
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[0].port, seen[1].port);
  EXPECT_EQ(seen[1].port, seen[2].port);
  EXPECT_EQ(seen[0].action, "\"urn:example:moved#writeValue\"");
  EXPECT_EQ(seen[0].content_type, "text/xml; charset=utf-8");
  EXPECT_EQ(seen[0].authorization, "Basic " + Base64(kPair));

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(seen[0].body.c_str()));
  const auto wrapper = doc.document_element().first_child().first_child();
  const std::string prefix = std::string(wrapper.name()).substr(0, 2);
  EXPECT_STREQ(wrapper.attribute(("xmlns:" + prefix.substr(0, 1)).c_str()).value(),
               "urn:example:moved");
  std::vector<std::string> args;
  for (auto a : wrapper.children()) {
    args.push_back(std::string(a.name()).substr(2) + "=" + a.attribute("xsi:type").value() + ":" +
                   a.text().get());
  }
  EXPECT_EQ(args,
            (std::vector<std::string>{"root=xsd:int:-2147483646",
                                      "key=xsd:string:Software\\Orv\\Kestrel Management",
                                      "valueName=xsd:string:Upgrade Policy", "data=xsd:short:2"}));
}

// ------------------------------------------------------------------ TLS ----

TEST(ClientTlsTest, PeersAreVerified) {
  testsupport::TempDir dir;
  const auto cert = dir.path() / "cert.pem";
  const auto key = dir.path() / "key.pem";
  ASSERT_TRUE(testsupport::WriteSelfSignedCertificate(cert, key));
  LocalServer tls(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
  ASSERT_TRUE(tls.http().is_valid());
  tls.http().Post(kPath, [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<GetVersionResponse xmlns=\"urn:orv:dockremote\"><GetVersionResult>v"
        "</GetVersionResult></GetVersionResponse></soap:Body></soap:Envelope>",
        "text/xml");
  });
  tls.Start();
  LocalServer plain;
  plain.Start();
  const auto service = PortalService();
  ClientOptions trusting;
  trusting.ca_file = cert.string();
  struct Case {
    const char* what;
    std::string url;
    ClientOptions options;
    bool ok;
  };
  const Case cases[] = {
      {"unknown issuer", tls.Url("https"), {}, false},
      {"trusted issuer", tls.Url("https"), trusting, true},
      {"name not in the certificate", tls.Url("https", "localhost"), trusting, false},
      {"no TLS on the other side", plain.Url("https"), trusting, false},
  };
  for (const auto& c : cases) {
    Client client(service, {c.url, kUser, kPassword}, c.options);
    const auto r = client.Call("GetVersion", {});
    EXPECT_EQ(r.ok(), c.ok) << c.what << ": " << r.error.description;
    if (!c.ok) {
      EXPECT_EQ(r.error.code(), ErrorCode::kTlsFailure) << c.what << ": " << r.error.description;
    }
  }
}

}  // namespace
}  // namespace orv::soap
