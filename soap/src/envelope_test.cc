/*
 * Tests the envelope code in both directions. Variants are turned into Elements, written with
 * RequestEnvelope and parsed back with pugixml by qualified names, so the checks see the prefixes
 * actually written. The tests also check that values which cannot go on the wire are refused with
 * kBadArguments. On the reading side, ReadResult gets hand-built answers: well-formed ones read by
 * declared type, and malformed ones, answers of the wrong shape, and a fault.
 */
#include "orv/soap/envelope.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

namespace orv::soap {
namespace {

using support::Variant;

Field Typed(const std::string& name, const std::string& ns, const std::string& type) {
  Field f;
  f.name = name;
  f.type_ns = ns;
  f.type = type;
  return f;
}
// An anyType field in the XSD namespace lets the variant's own kind choose the xsi:type.
Field Scalar(const std::string& name) { return Typed(name, std::string(kXsdNs), "anyType"); }
Field Array(const std::string& name) {
  // A non-XSD type with item_name "string" is what these tests use as an array field.
  Field f = Typed(name, "urn:x", "ArrayOfString");
  f.item_name = "string";
  return f;
}

// The envelope for one argument, read back with a namespace-blind parser:
// the wrapper element and its argument.
struct Parsed {
  // pugixml nodes point into the document's memory, so wrapper and arg stay valid only while doc
  // lives.
  pugi::xml_document doc;
  pugi::xml_node wrapper;
  pugi::xml_node arg;
};

// The ASSERT returns only from ParseOne, leaving null nodes that make the caller's checks fail.
// Body is found by its "soap:" qualified name, so this depends on the prefix RequestEnvelope
// writes.
void ParseOne(const std::string& envelope, Parsed* p) {
  ASSERT_TRUE(p->doc.load_string(envelope.c_str(), pugi::parse_default | pugi::parse_ws_pcdata))
      << envelope;
  const auto body = p->doc.document_element().child("soap:Body");
  p->wrapper = body.first_child();
  p->arg = p->wrapper.first_child();
}

TEST(EnvelopeTest, VariantsGoOutWithTheirSchemaTypes) {
  using namespace std::chrono;  // NOLINT(google-build-using-namespace)
  const support::Date date = sys_days{2026y / 12 / 13} + 9h + 5min + 7s;
  struct Case {
    const char* what;
    Variant value;
    const char* xsi_type;  // "" for none
    const char* text;
  };
  // The 32-bit case wraps 0x80000002 to -2147483646. The line-end case only reads back intact
  // because CR is sent as &#13;. For the empty case, a missing xsi:type attribute reads as "".
  const Case cases[] = {
      {"text", Variant("Sales & <Ops> \"A\""), "xsd:string", "Sales & <Ops> \"A\""},
      {"text with line ends", Variant("a\r\nb\tc"), "xsd:string", "a\r\nb\tc"},
      {"blanks", Variant("  "), "xsd:string", "  "},
      {"16-bit", Variant(std::int16_t{-2}), "xsd:short", "-2"},
      {"32-bit", Variant(static_cast<std::int32_t>(0x80000002U)), "xsd:int", "-2147483646"},
      {"true", Variant(true), "xsd:boolean", "true"},
      {"false", Variant(false), "xsd:boolean", "false"},
      {"date", Variant(date), "xsd:dateTime", "2026-12-13T09:05:07Z"},
      {"empty", Variant(), "", ""},
      {"utf-8", Variant("Gr\xc3\xbc\xc3\x9f\xe2\x82\xac"), "xsd:string",
       "Gr\xc3\xbc\xc3\x9f\xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    const auto e = ElementOf(Scalar("data"), c.value);
    ASSERT_TRUE(e.ok()) << c.what;
    // Expects the argument to carry the wrapper's m: prefix.
    const auto env = RequestEnvelope("urn:x", "Put", {*e.value});
    ASSERT_TRUE(env.ok()) << c.what;
    Parsed p;
    ParseOne(*env.value, &p);
    EXPECT_STREQ(p.wrapper.name(), "m:Put") << c.what;
    EXPECT_STREQ(p.wrapper.attribute("xmlns:m").value(), "urn:x");
    EXPECT_STREQ(p.arg.name(), "m:data") << c.what;
    EXPECT_STREQ(p.arg.attribute("xsi:type").value(), c.xsi_type) << c.what;
    EXPECT_EQ(std::string(p.arg.text().get()), c.text) << c.what;
  }
}

TEST(EnvelopeTest, ArraysAndUnqualifiedChildren) {
  // An empty item still yields its own element, and "k<3>" must come back unescaped.
  const auto e = ElementOf(Array("keys"), Variant::Texts({"k1", "", "k<3>"}));
  ASSERT_TRUE(e.ok());
  const auto env = RequestEnvelope("urn:x", "Get", {*e.value}, /*qualified=*/false);
  ASSERT_TRUE(env.ok());
  Parsed p;
  ParseOne(*env.value, &p);
  EXPECT_STREQ(p.arg.name(), "keys");  // in no namespace: no default one is declared
  std::vector<std::string> items;
  for (auto c : p.arg.children()) {
    EXPECT_STREQ(c.name(), "string");
    EXPECT_STREQ(c.attribute("xsi:type").value(), "xsd:string");
    items.emplace_back(c.text().get());
  }
  EXPECT_EQ(items, (std::vector<std::string>{"k1", "", "k<3>"}));
}

TEST(EnvelopeTest, RefusesWhatCannotGoOnTheWire) {
  struct Case {
    const char* what;
    Field field;
    Variant value;
  };
  const Case cases[] = {
      {"array for a scalar", Scalar("key"), Variant::Texts({"a"})},
      {"scalar for an array", Array("keys"), Variant("a")},
      {"nested array", Array("keys"), Variant(support::VariantArray{Variant::Texts({"a"})})},
      {"year 0", Scalar("d"),
       Variant(support::Date(std::chrono::sys_days{std::chrono::year{0} / 1 / 1}))},
  };
  for (const auto& c : cases) {
    const auto e = ElementOf(c.field, c.value);
    ASSERT_FALSE(e.ok()) << c.what;
    EXPECT_EQ(e.error.code(), ErrorCode::kBadArguments) << c.what;
  }
  // A control character, a byte that starts no UTF-8 sequence, a sequence cut short, and an
  // embedded NUL; the length 5 keeps the NUL and the 'x' after it.
  for (const std::string& text : {std::string("a\x01z"), std::string("bad \xff byte"),
                                  std::string("cut \xe2\x82"), std::string("nul\0x", 5)}) {
    Element e;
    e.name = "key";
    e.text = text;
    const auto r = RequestEnvelope("urn:x", "Put", {e});
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error.code(), ErrorCode::kBadArguments);
  }
}

// A one-result operation expecting a GetResponse element in urn:x.
Operation Op(Field result) {
  Operation op;
  op.name = "Get";
  op.element_ns = "urn:x";
  op.response_element = "GetResponse";
  op.results.push_back(std::move(result));
  return op;
}

// Uses prefixes other than soap and xsi, and puts the response in a default namespace, so matching
// must go by namespace URI rather than by prefix.
std::string Answer(const std::string& inner, const std::string& ns = "urn:x") {
  return "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><e:Body>"
         "<GetResponse xmlns=\"" +
         ns + "\">" + inner + "</GetResponse></e:Body></e:Envelope>";
}

TEST(EnvelopeTest, ReadsResultsByTheirDeclaredType) {
  const Field boolean = Typed("GetResult", std::string(kXsdNs), "boolean");
  const Field text = Typed("GetResult", std::string(kXsdNs), "string");
  const Field array = Array("GetResult");
  struct Case {
    const char* what;
    Field field;
    std::string body;
    Variant expected;
  };
  const Case cases[] = {
      {"true", boolean, Answer("<GetResult>true</GetResult>"), Variant(true)},
      {"one", boolean, Answer("<GetResult> 1 </GetResult>"), Variant(true)},
      {"false", boolean, Answer("<GetResult>false</GetResult>"), Variant(false)},
      {"absent Boolean", boolean, Answer(""), Variant(false)},
      {"text", text, Answer("<GetResult>a &amp; b</GetResult>"), Variant("a & b")},
      {"blank text", text, Answer("<GetResult> </GetResult>"), Variant(" ")},
      {"nil text", text, Answer("<GetResult i:nil=\"true\"/>"), Variant("")},
      {"array", array, Answer("<GetResult><string>a</string>\n<string/></GetResult>"),
       Variant::Texts({"a", ""})},
      {"empty array", array, Answer("<GetResult/>"), Variant::Texts({})},
      {"absent array", array, Answer(""), Variant::Texts({})},
  };
  for (const auto& c : cases) {
    const auto r = ReadResult(Op(c.field), c.body, "S.Get");
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error.description;
    EXPECT_EQ(*r.value, c.expected) << c.what;
  }
  Operation nothing = Op(text);
  nothing.results.clear();
  // With no declared results, the response element only has to be present.
  const auto r = ReadResult(nothing, Answer(""), "S.Get");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value->is_empty());
}

TEST(EnvelopeTest, AnswersOfTheWrongShapeAreErrors) {
  const Field boolean = Typed("GetResult", std::string(kXsdNs), "boolean");
  struct Case {
    const char* what;
    std::string body;
    ErrorCode code;
  };
  const Case cases[] = {
      {"not XML", "<html><body>Portal", ErrorCode::kNotEnvelope},
      {"HTML page", "<html><body>Hello</body></html>", ErrorCode::kNotEnvelope},
      {"empty", "", ErrorCode::kNotEnvelope},
      {"Boolean of another word", Answer("<GetResult>yes</GetResult>"),
       ErrorCode::kUnexpectedAnswer},
      {"another response",
       "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
       "<PutResponse xmlns=\"urn:x\"/></e:Body></e:Envelope>",
       ErrorCode::kUnexpectedAnswer},
      {"response in another namespace", Answer("<GetResult>true</GetResult>", "urn:y"),
       ErrorCode::kUnexpectedAnswer},
  };
  for (const auto& c : cases) {
    const auto r = ReadResult(Op(boolean), c.body, "S.Get");
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error.code(), c.code) << c.what << ": " << r.error.description;
    EXPECT_EQ(r.error.source, "S.Get");
  }
  // faultcode and faultstring are unprefixed, and ReadResult finds them by local name.
  const std::string fault =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
      "<soap:Fault><faultcode>soap:Client</faultcode><faultstring>bad key</faultstring>"
      "</soap:Fault></soap:Body></soap:Envelope>";
  const auto r = ReadResult(Op(boolean), fault, "S.Get");
  EXPECT_EQ(r.error.code(), ErrorCode::kFault);
  EXPECT_EQ(r.error.description, "bad key");
  EXPECT_EQ(r.error.fault_code, "soap:Client");
}

}  // namespace
}  // namespace orv::soap
