/*
 * Unit tests of the SOAP layer. They cover parsing requests with ParseSoapRequest, building
 * responses and faults, mapping text to XML-safe UTF-8, converting typed arguments into store
 * values, and formatting module versions. The request tests use unusual prefixes and scoped
 * redeclarations, so passing depends on namespace URIs rather than on how prefixes are spelled.
 */
#include "orv/portal/soap.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "orv/core/value_types.h"
#include "orv/portal/dock_remote.h"
#include "orv/portal/xml_text.h"
#include "orv/store/store.h"

namespace orv::portal {
namespace {

// Wraps a body in an envelope whose prefixes s, x and i are bound to the SOAP envelope, XML Schema
// and schema-instance namespaces.
std::string Env(const std::string& body) {
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:x=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><s:Body>" +
         body + "</s:Body></s:Envelope>";
}

TEST(SoapParseTest, ReadsOperationAndTypedArguments) {
  // The operation's prefix d is bound to the service namespace. "x:short" resolves through x to
  // XML Schema, and i:nil marks the last argument as nil.
  const auto p = ParseSoapRequest(
      Env("<d:writeValue xmlns:d=\"urn:orv:dockremote\"><d:root>-2147483646</d:root>"
          "<key>a &amp; b</key><valueName> </valueName><data i:type=\"x:short\">2</data>"
          "<nothing i:nil=\"true\"/></d:writeValue>"));
  ASSERT_TRUE(p.call) << p.error;
  EXPECT_EQ(p.call->operation, "writeValue");
  ASSERT_EQ(p.call->args.size(), 5U);
  EXPECT_EQ(p.call->args[0].name, "root");
  EXPECT_EQ(p.call->args[1].text, "a & b");
  EXPECT_EQ(p.call->args[2].text, " ");  // blanks are a value
  EXPECT_EQ(p.call->args[3].xsi_type, "short");
  EXPECT_FALSE(p.call->args[3].foreign_type);
  EXPECT_TRUE(p.call->args[4].nil);
}

TEST(SoapParseTest, RefusesWhatIsNotAnEnvelope) {
  // The cases in order are empty input, broken XML, an envelope without the SOAP namespace, an
  // empty Body, an operation in another namespace, an operation in no namespace, and an envelope
  // with no Body.
  const std::string cases[] = {
      "",
      "<not xml",
      "<Envelope><Body><GetVersion xmlns=\"urn:orv:dockremote\"/></Body></Envelope>",
      Env(""),
      Env("<GetVersion xmlns=\"urn:other\"/>"),
      Env("<GetVersion/>"),
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"/>",
  };
  for (const auto& c : cases) {
    const auto p = ParseSoapRequest(c);
    EXPECT_FALSE(p.call) << c;
    // Every refusal must also carry a reason.
    EXPECT_FALSE(p.error.empty());
  }
}

TEST(SoapParseTest, ResolvesPrefixesInTheNearestScope) {
  // The item redeclares "t" and the argument binds the service namespace
  // under a prefix of its own; the envelope's second "xmlns:i" is ignored.
  const auto p = ParseSoapRequest(
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:i=\"urn:other\" "
      "xmlns:t=\"http://www.w3.org/2001/XMLSchema\"><s:Body>"
      "<writeValues xmlns=\"urn:orv:dockremote\"><data>"
      "<anyType i:type=\"t:short\">1</anyType>"
      "<anyType xmlns:t=\"urn:foreign\" i:type=\"t:short\">2</anyType>"
      "<anyType xmlns:i=\"urn:foreign\" i:type=\"t:short\">3</anyType>"
      "</data></writeValues></s:Body></s:Envelope>");
  ASSERT_TRUE(p.call) << p.error;
  ASSERT_EQ(p.call->args.size(), 1U);
  const auto& items = p.call->args[0].items;
  ASSERT_EQ(items.size(), 3U);
  EXPECT_EQ(items[0].xsi_type, "short");
  EXPECT_FALSE(items[0].foreign_type);
  // In the second item, t is rebound to a foreign namespace, so the local type name is kept but
  // flagged as foreign.
  EXPECT_EQ(items[1].xsi_type, "short");
  EXPECT_TRUE(items[1].foreign_type);
  EXPECT_EQ(items[2].xsi_type, "");  // "i" is no longer the instance namespace there
}

TEST(SoapParseTest, ManyDeclarationsStillParseCorrectly) {
  // Thousands of declarations on the envelope and many items each asking
  // for its type: resolution must not rescan the declarations per item
  // (portal_bench has the figure).
  std::string env =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"";
  for (int n = 0; n < 5000; ++n) env += " xmlns:p" + std::to_string(n) + "=\"urn:p\"";
  env +=
      " xmlns:x=\"http://www.w3.org/2001/XMLSchema\"><s:Body><d:ReadValues "
      "xmlns:d=\"urn:orv:dockremote\"><keys>";
  for (int n = 0; n < 2000; ++n) env += "<string i:type=\"x:string\">k</string>";
  env += "</keys></d:ReadValues></s:Body></s:Envelope>";
  const auto p = ParseSoapRequest(env);
  ASSERT_TRUE(p.call) << p.error;
  ASSERT_EQ(p.call->args.size(), 1U);
  ASSERT_EQ(p.call->args[0].items.size(), 2000U);
  // The last item is checked because it is resolved after all 5000 unrelated declarations.
  EXPECT_FALSE(p.call->args[0].items.back().foreign_type);
}

TEST(SoapParseTest, DoesNotExpandEntitiesFromADtd) {
  const auto p =
      ParseSoapRequest("<!DOCTYPE s [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
                       Env("<ReadValue xmlns=\"urn:orv:dockremote\"><key>&x;</key></ReadValue>"));
  // Either a refusal or a parse passes; the only failure is the entity's external content ending
  // up in the argument text.
  if (p.call) {
    ASSERT_EQ(p.call->args.size(), 1U);
    EXPECT_EQ(p.call->args[0].text.find("root:"), std::string::npos);
  }
}

TEST(SoapBuildTest, ResponsesAreWellFormedWhateverTheText) {
  // One string holding markup characters, a quote, a control byte and non-ASCII bytes.
  const std::string nasty = std::string("a<b>&\"c\x01") + "\xff" + "\xe2\x82\xac";
  for (const auto& body :
       {SoapStringResponse("ReadValue", nasty), SoapArrayResponse("ReadAllKeys", {nasty, "", "x"}),
        SoapFault("soap:Client", nasty)}) {
    pugi::xml_document doc;
    // Each builder's output must be a document pugixml accepts.
    ASSERT_TRUE(doc.load_string(body.c_str())) << body;
  }
  pugi::xml_document doc;
  // A round trip: escaped text comes back unescaped, and an empty item stays an empty string
  // element.
  doc.load_string(SoapArrayResponse("ReadAllKeys", {"x<y", ""}).c_str());
  const auto result = doc.first_element_by_path(
      "soap:Envelope/soap:Body/ReadAllKeysResponse/"
      "ReadAllKeysResult");
  ASSERT_TRUE(result);
  std::vector<std::string> items;
  for (auto c : result.children("string")) items.emplace_back(c.text().get());
  EXPECT_EQ(items, (std::vector<std::string>{"x<y", ""}));
}

TEST(XmlTextTest, KeepsUtf8AndMapsTheRest) {
  EXPECT_EQ(ToXmlSafeUtf8("Gr\xc3\xbc\xc3\x9f"
                          "e"),
            "Gr\xc3\xbc\xc3\x9f"
            "e");
  EXPECT_EQ(ToXmlSafeUtf8("\xe9t\xe9"), "\xc3\xa9t\xc3\xa9");  // ISO-8859-1 bytes
  // A control byte other than tab, CR and LF is replaced by a three-byte sequence instead of being
  // dropped, while those three pass through unchanged.
  EXPECT_EQ(ToXmlSafeUtf8("a\x01"
                          "b"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(ToXmlSafeUtf8("\t\r\n"), "\t\r\n");
  EXPECT_EQ(XmlEscaped("<&>\""), "&lt;&amp;&gt;&quot;");
}

struct VariantCase {
  const char* type;
  const char* text;
  std::uint32_t stored_type;  // 0: refused
  const char* stored_text;    // as ReadValue reports it
};

class VariantTest : public ::testing::TestWithParam<VariantCase> {};

TEST_P(VariantTest, StoresEachWireType) {
  const auto& c = GetParam();
  SoapArg arg;
  arg.name = "data";
  arg.xsi_type = c.type;
  arg.text = c.text;
  std::string error;
  const auto v = StoreValueFromArg(arg, &error);
  // A refused case must still leave a reason in error.
  if (c.stored_type == 0) {
    EXPECT_FALSE(v) << c.type << " " << c.text;
    EXPECT_FALSE(error.empty());
    return;
  }
  ASSERT_TRUE(v) << error;
  EXPECT_EQ(v->type, c.stored_type);
  // Accepted values are compared in their portal text form, the way a later read shows them.
  EXPECT_EQ(core::ValueText(v->type, v->data, core::ValueTextForm::kPortal), c.stored_text);
}

// An empty type stores a string. short accepts surrounding blanks but refuses 32768 and trailing
// letters, and short and int both land as kDword. date is validated, so month 13 fails, and time
// drops its fraction and zone. dateTime needs the T form, keeps the clock time as written and is
// shown with a space. base64Binary and boolean are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, VariantTest,
    ::testing::Values(VariantCase{"", "Yes", store::kString, "Yes"},
                      VariantCase{"string", "", store::kString, ""},
                      VariantCase{"short", "3", store::kDword, "3"},
                      VariantCase{"short", " -2 ", store::kDword, "-2"},
                      VariantCase{"short", "32768", 0, ""}, VariantCase{"short", "3x", 0, ""},
                      VariantCase{"int", "-2147483648", store::kDword, "-2147483648"},
                      VariantCase{"date", "2026-12-13", store::kString, "2026-12-13"},
                      VariantCase{"date", "2026-13-01", 0, ""},
                      VariantCase{"time", "09:05:07.250Z", store::kString, "09:05:07"},
                      VariantCase{"dateTime", "2026-12-13T09:05:07+01:00", store::kString,
                                  "2026-12-13 09:05:07"},
                      VariantCase{"dateTime", "2026-12-13 09:05:07", 0, ""},
                      VariantCase{"base64Binary", "AAAA", 0, ""},
                      VariantCase{"boolean", "true", 0, ""}));

TEST(ModuleVersionTest, FollowsTheModelsNumberForm) {
  EXPECT_EQ(ModuleVersionText(32, 2, 1, 0, 45, std::nullopt), "2.1.0.45");
  EXPECT_EQ(ModuleVersionText(3, 2, 1, 0, 45, std::nullopt), "v2.1 b0.45");
  EXPECT_EQ(ModuleVersionText(3, std::nullopt, 0, 0, 0, std::string("7.0")), "7.0");
  EXPECT_EQ(ModuleVersionText(3, std::nullopt, 0, 0, 0, std::nullopt), "Unavailable");
}

}  // namespace
}  // namespace orv::portal
