#pragma once

// SOAP 1.1 envelopes of the DOCKremote service (document/literal, wrapped):
// the request's body holds one element named after the operation, in the
// service namespace, whose children are the arguments by name. Pure text in
// and out; no I/O.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::portal {

inline constexpr std::string_view kSoapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kXsdNs = "http://www.w3.org/2001/XMLSchema";
inline constexpr std::string_view kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view kServiceNs = "urn:orv:dockremote";

struct SoapArg {
  std::string name;           // local name of the element
  std::string xsi_type;       // local name of xsi:type in the XML Schema namespace; empty if none
  bool foreign_type = false;  // xsi:type names a type outside the XML Schema namespace
  bool nil = false;           // xsi:nil="true"
  bool has_children = false;  // element content instead of text
  std::string text;
  // The child elements of an argument with element content (arrays), one
  // level deep: their own children are not kept.
  std::vector<SoapArg> items;
};

struct SoapCall {
  std::string operation;
  std::vector<SoapArg> args;
};

struct SoapParse {
  std::optional<SoapCall> call;
  std::string error;  // why the envelope was refused
};

SoapParse ParseSoapRequest(std::string_view body);

// Builders of whole response envelopes.
std::string SoapEmptyResponse(std::string_view operation);
std::string SoapStringResponse(std::string_view operation, std::string_view value);
std::string SoapBooleanResponse(std::string_view operation, bool value);
std::string SoapArrayResponse(std::string_view operation, const std::vector<std::string>& items);
// faultcode is "soap:Client" or "soap:Server".
std::string SoapFault(std::string_view code, std::string_view message);

}  // namespace orv::portal
