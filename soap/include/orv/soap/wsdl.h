#pragma once

// A WSDL 1.1 description read at run time: one service's port, its SOAP 1.1
// binding (document/literal, wrapped) and, per operation, what goes on the
// wire. Only what a caller needs to build requests and read answers is kept.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orv/soap/error.h"

namespace orv::soap {

inline constexpr std::string_view kXsdNs = "http://www.w3.org/2001/XMLSchema";

// One child element of a request or response wrapper.
struct Field {
  std::string name;
  // The declared type: its namespace and local name ("int" in kXsdNs, or a
  // type of the service's schema).
  std::string type_ns;
  std::string type;
  bool optional = false;  // minOccurs="0"
  // An array type (a sequence of one repeated element): that element's name
  // and type. Empty item_name: not an array.
  std::string item_name;
  std::string item_type_ns;
  std::string item_type;

  [[nodiscard]] bool is_array() const { return !item_name.empty(); }
  [[nodiscard]] bool IsXsd(std::string_view local) const {
    return type_ns == kXsdNs && type == local;
  }
};

struct Operation {
  std::string name;
  std::string soap_action;
  // The wrapper elements of request and response, both in element_ns.
  std::string element_ns;
  std::string request_element;
  std::string response_element;
  // Children of the request element are namespace-qualified
  // (elementFormDefault="qualified").
  bool qualified = true;
  std::vector<Field> params;
  std::vector<Field> results;  // empty: the operation answers nothing
};

struct Service {
  std::string name;
  std::string port;
  std::string target_namespace;
  std::string address;  // soap:address of the port; callers usually name their own
  std::vector<Operation> operations;

  [[nodiscard]] const Operation* Find(std::string_view operation) const;
};

// `source` names the description in errors (usually the file name).
Result<Service> ParseWsdl(std::string_view text, std::string_view service, std::string_view port,
                          std::string_view source = "WSDL");
Result<Service> LoadWsdl(const std::filesystem::path& path, std::string_view service,
                         std::string_view port);

}  // namespace orv::soap
