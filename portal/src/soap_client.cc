/*
 * Sends SOAP calls over HTTP with libcurl and reads the replies into SoapResponse. Call builds an
 * envelope from SoapParam values, PostRaw sends an envelope the caller has already built, and Get
 * fetches the endpoint URL with no body. All three go through Perform, which reuses the client's
 * single easy handle. After a POST, ParseAnswer walks the reply by local element names, so any
 * prefix the server uses is accepted. It fills either the fault fields or the result text and its
 * string items.
 */
#include "orv/portal/soap_client.h"

#include <curl/curl.h>

#include <mutex>

#include <pugixml.hpp>

#include "orv/portal/soap.h"
#include "orv/portal/xml_text.h"

namespace orv::portal {

namespace {

// libcurl write callback that appends each chunk to the std::string set as WRITEDATA. Returning
// the full byte count tells curl the chunk was taken; any other count would abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Strips a namespace prefix, so "soap:Body" and "Body" compare equal; a name with no colon comes
// back whole.
std::string_view LocalName(std::string_view qname) {
  const auto colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// Returns the first element child with that local name, or an empty node. An empty node has no
// children, so lookups can be chained without checking each step.
pugi::xml_node Child(pugi::xml_node node, std::string_view local) {
  for (auto c : node.children()) {
    if (c.type() == pugi::node_element && LocalName(c.name()) == local) return c;
  }
  return {};
}

// Joins only the direct text and CDATA children, so text inside nested elements is left out.
std::string TextOf(pugi::xml_node node) {
  std::string out;
  for (auto t : node.children()) {
    if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) out += t.value();
  }
  return out;
}

void ParseAnswer(SoapResponse* r, std::string_view operation) {
  pugi::xml_document doc;
  // parse_ws_pcdata_single keeps a result made only of whitespace, such as " ", instead of
  // dropping it. A body that does not parse leaves fault and has_result false, and the caller has
  // only the status and raw body.
  if (!doc.load_buffer(r->body.data(), r->body.size(),
                       pugi::parse_default | pugi::parse_ws_pcdata_single)) {
    return;
  }
  const auto body = Child(doc.document_element(), "Body");
  // A Fault in the Body takes precedence: its code and string are copied and no result is looked
  // for.
  if (const auto fault = Child(body, "Fault")) {
    r->fault = true;
    r->fault_code = TextOf(Child(fault, "faultcode"));
    r->fault_string = TextOf(Child(fault, "faultstring"));
    return;
  }
  if (operation.empty()) return;
  // For operation "ReadValue" the path searched is Body/ReadValueResponse/ReadValueResult.
  const auto response = Child(body, std::string(operation) + "Response");
  const auto result = Child(response, std::string(operation) + "Result");
  if (!result) return;
  r->has_result = true;
  r->text = TextOf(result);
  // An array result carries one "string" element per item. A scalar result leaves items empty and
  // its value sits in text.
  for (auto c : result.children()) {
    if (c.type() == pugi::node_element && LocalName(c.name()) == "string") {
      r->items.push_back(TextOf(c));
    }
  }
}

}  // namespace

SoapParam TextParam(std::string name, std::string text) {
  return {std::move(name), "", std::move(text)};
}
SoapParam IntParam(std::string name, std::int32_t value) {
  return {std::move(name), "xsd:int", std::to_string(value)};
}
SoapParam ShortParam(std::string name, std::int16_t value) {
  return {std::move(name), "xsd:short", std::to_string(value)};
}
SoapParam TypedParam(std::string name, std::string xsd_type, std::string text) {
  return {std::move(name), std::move(xsd_type), std::move(text)};
}
// The unsigned constant is converted to a signed 32-bit value, so it goes on the wire as a
// negative xsd:int.
SoapParam RootParam() { return IntParam("root", static_cast<std::int32_t>(0x80000002U)); }

SoapClient::SoapClient(std::string endpoint_url) : url_(std::move(endpoint_url)) {
  static std::once_flag once;
  // curl_global_init runs once per process however many clients are built. The easy handle may
  // still come back null, and Perform reports that as a transport error.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  curl_ = curl_easy_init();
}

SoapClient::~SoapClient() {
  if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

std::string SoapClient::Envelope(std::string_view operation, const std::vector<SoapParam>& params) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soap:Body>";
  // Only parameter text is escaped; the operation and parameter names are written as given, so
  // they must already be valid XML names.
  out.append("<").append(operation).append(" xmlns=\"").append(kServiceNs).append("\">");
  for (const auto& p : params) {
    out.append("<").append(p.name);
    if (!p.xsi_type.empty()) out.append(" xsi:type=\"").append(p.xsi_type).append("\"");
    out.append(">");
    AppendXmlEscaped(&out, p.text);
    out.append("</").append(p.name).append(">");
  }
  out.append("</").append(operation).append("></soap:Body></soap:Envelope>\n");
  return out;
}

SoapResponse SoapClient::Call(std::string_view operation, const std::vector<SoapParam>& params) {
  const std::string body = Envelope(operation, params);
  return Perform(&body, operation);
}

SoapResponse SoapClient::PostRaw(std::string_view envelope, std::string_view operation) {
  const std::string body(envelope);
  return Perform(&body, operation);
}

SoapResponse SoapClient::Get() { return Perform(nullptr, {}); }

SoapResponse SoapClient::Perform(const std::string* body, std::string_view operation) {
  SoapResponse r;
  auto* curl = static_cast<CURL*>(curl_);
  if (curl == nullptr) {
    r.transport_error = "curl_easy_init failed";
    return r;
  }
  // Every option is set again on each call because the handle keeps options from the previous
  // call; HTTPGET below undoes an earlier POST.
  curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
  curl_slist* headers = nullptr;
  std::string action;
  if (body != nullptr) {
    action = "SOAPAction: \"" + std::string(kServiceNs) + "#" + std::string(operation) + "\"";
    headers = curl_slist_append(headers, "Content-Type: text/xml; charset=utf-8");
    headers = curl_slist_append(headers, action.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // POSTFIELDS does not copy the data, so the body string must outlive curl_easy_perform; Call
    // and PostRaw hold it in a local for exactly that span.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  const CURLcode rc = curl_easy_perform(curl);
  // The header list is freed on the next line, so the handle must stop pointing at it before any
  // later call.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) {
    r.transport_error = curl_easy_strerror(rc);
    return r;
  }
  // The body is parsed whatever the HTTP status, so a fault sent with an error status still fills
  // fault_code and fault_string.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.http_status);
  // Get has no operation, so its reply is never parsed; only status and raw body are set.
  if (body != nullptr) ParseAnswer(&r, operation);
  return r;
}

}  // namespace orv::portal
