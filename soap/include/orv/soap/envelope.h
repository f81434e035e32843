#pragma once

// SOAP 1.1 envelopes of a document/literal (wrapped) service: the request's
// body holds one element named after the operation whose children are the
// arguments; the answer's body holds <opResponse> with the results, or a
// Fault. Pure text in and out; no I/O.

#include <string>
#include <string_view>
#include <vector>

#include "orv/soap/error.h"
#include "orv/soap/wsdl.h"
#include "orv/support/variant.h"

namespace orv::soap {

// One argument element as it goes on the wire.
struct Element {
  std::string name;
  std::string xsi_type;  // "xsd:short" and so on; empty: no xsi:type
  std::string text;
  std::vector<Element> items;  // child elements instead of text (arrays)
  bool nil = false;            // xsi:nil="true"
};

// The request envelope: the wrapper <operation> in `ns`, its children
// qualified by `ns` or, with qualified false, in no namespace. Fails
// (kBadArguments) on text XML 1.0 cannot carry: invalid UTF-8 or control
// characters other than tab, line feed and carriage return.
Result<std::string> RequestEnvelope(std::string_view ns, std::string_view operation,
                                    const std::vector<Element>& args, bool qualified = true);

// A variant argument as the element of `field`: text → xsd:string, 16-bit
// → xsd:short, 32-bit → xsd:int, Boolean → xsd:boolean, date →
// xsd:dateTime ("YYYY-MM-DDTHH:MM:SSZ"), double → xsd:double, currency →
// xsd:decimal, byte → xsd:unsignedByte, empty → an empty element. An array
// fills an array field, one item element per entry. Fails (kBadArguments)
// when the variant does not fit the field.
Result<Element> ElementOf(const Field& field, const support::Variant& value);

// The answer's body, before it is matched to an operation.
struct Answer {
  bool envelope = false;  // a SOAP 1.1 envelope with a Body
  bool fault = false;
  std::string fault_code;    // as written, e.g. "soap:Client"
  std::string fault_string;  // faultstring
};
Answer ReadAnswer(std::string_view body);

// The results of a 200 answer to `op` as a variant: an operation without
// results gives an empty variant; a Boolean result a bool; an array result
// an array of texts; anything else its text. `source` names the call in
// errors.
Result<support::Variant> ReadResult(const Operation& op, std::string_view body,
                                    std::string_view source);

// The texts of an array variant (entries that are not texts fail).
std::optional<std::vector<std::string>> TextsOf(const support::Variant& value);

}  // namespace orv::soap
