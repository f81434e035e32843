/*
 * Checks binding three ways: against a full description whose path comes from ORV_DOCKREMOTE_WSDL,
 * against a small generated description whose namespace, body use and element form each test
 * chooses, and against broken or missing inputs. Broken cases are made by editing the generated
 * text, and each checks the error code, that the source name passed in comes back, and that a
 * description is present.
 */
#include "orv/soap/wsdl.h"

#include <gtest/gtest.h>

#include <fstream>

#include "orv/testsupport/temp_store.h"

namespace orv::soap {
namespace {

// These match the service and port names written into Wsdl(), so an unedited description binds.
constexpr const char* kService = "DOCKremote";
constexpr const char* kPort = "DOCKregistrySoapPort";

// Field names in order, so a whole parameter list is compared with one EXPECT_EQ.
std::vector<std::string> Names(const std::vector<Field>& fields) {
  std::vector<std::string> out;
  out.reserve(fields.size());
  for (const auto& f : fields) out.push_back(f.name);
  return out;
}

// A small description in the shape of the portal's, with its namespace,
// prefixes and operations given by the test.
std::string Wsdl(const std::string& ns, const std::string& binding_extra = "",
                 const std::string& body_use = "literal", const std::string& form = "qualified") {
  // The prefixes w, s, x and t are not the usual ones, so passing tests show elements are matched
  // by resolved namespace, not by prefix; binding_extra is spliced into the binding after the Put
  // operation.
  return R"(<?xml version="1.0"?>
<w:definitions xmlns:w="http://schemas.xmlsoap.org/wsdl/" xmlns:s="http://schemas.xmlsoap.org/wsdl/soap/"
    xmlns:x="http://www.w3.org/2001/XMLSchema" xmlns:t=")" +
         ns + R"(" targetNamespace=")" + ns + R"(">
  <w:types>
    <x:schema targetNamespace=")" +
         ns + R"(" elementFormDefault=")" + form + R"(">
      <x:complexType name="Names"><x:sequence>
        <x:element name="name" type="x:string" maxOccurs="unbounded"/></x:sequence></x:complexType>
      <x:element name="Put"><x:complexType><x:sequence>
        <x:element name="count" type="x:short"/>
        <x:element name="names" type="t:Names"/>
        <x:element name="note" type="x:string" minOccurs="0"/>
      </x:sequence></x:complexType></x:element>
      <x:element name="PutResponse"><x:complexType><x:sequence>
        <x:element name="PutResult" type="x:boolean"/></x:sequence></x:complexType></x:element>
    </x:schema>
  </w:types>
  <w:message name="PutIn"><w:part name="parameters" element="t:Put"/></w:message>
  <w:message name="PutOut"><w:part name="parameters" element="t:PutResponse"/></w:message>
  <w:portType name="PT"><w:operation name="Put"><w:input message="t:PutIn"/><w:output message="t:PutOut"/></w:operation></w:portType>
  <w:binding name="B" type="t:PT">
    <s:binding style="document" transport="http://schemas.xmlsoap.org/soap/http"/>
    <w:operation name="Put"><s:operation soapAction="urn:act:put"/>
      <w:input><s:body use=")" +
         body_use + R"("/></w:input><w:output><s:body use="literal"/></w:output></w:operation>)" +
         binding_extra + R"(
  </w:binding>
  <w:service name="DOCKremote"><w:port name="DOCKregistrySoapPort" binding="t:B">
    <s:address location="http://example.invalid/svc"/></w:port></w:service>
</w:definitions>)";
}

// Checks every listed operation's action, namespace, element names and qualification, then a few
// operations' parameters and result types in detail.
TEST(WsdlTest, BindsThePortalsDescription) {
  const auto r = LoadWsdl(ORV_DOCKREMOTE_WSDL, kService, kPort);
  ASSERT_TRUE(r.ok()) << r.error.description;
  const Service& s = *r.value;
  EXPECT_EQ(s.target_namespace, "urn:orv:dockremote");
  for (const char* name :
       {"GetVersion", "writeValue", "ReadValue", "ReadAllKeys", "removekey", "GetSoftware",
        "GetTerminalData", "CheckForConfig", "BackupGroups", "UpdateSWVersionCode", "ClearGroup",
        "WriteGroup", "restoreGroups", "shellprogram"}) {
    const Operation* op = s.Find(name);
    ASSERT_NE(op, nullptr) << name;
    // Each soapAction is the target namespace, "#", and the name, e.g.
    // urn:orv:dockremote#writeValue.
    EXPECT_EQ(op->soap_action, std::string("urn:orv:dockremote#") + name);
    EXPECT_EQ(op->element_ns, "urn:orv:dockremote");
    EXPECT_EQ(op->request_element, name);
    EXPECT_EQ(op->response_element, std::string(name) + "Response");
    EXPECT_TRUE(op->qualified);
  }
  struct Case {
    const char* op;
    std::vector<std::string> params;
    const char* result_type;  // nullptr: answers nothing
  };
  // A nullptr result type expects an empty response wrapper; otherwise one result named after the
  // operation plus "Result".
  const Case cases[] = {
      {"GetVersion", {}, "string"},
      {"writeValue", {"root", "key", "valueName", "data"}, "boolean"},
      {"ReadValue", {"root", "key", "valueName"}, "string"},
      {"ReadAllKeys", {"root", "key"}, "ArrayOfString"},
      {"BackupGroups", {"backupName"}, nullptr},
      {"shellprogram", {"command", "windowStyle"}, nullptr},
  };
  for (const auto& c : cases) {
    const Operation& op = *s.Find(c.op);
    EXPECT_EQ(Names(op.params), c.params) << c.op;
    if (c.result_type == nullptr) {
      EXPECT_TRUE(op.results.empty()) << c.op;
    } else {
      ASSERT_EQ(op.results.size(), 1U) << c.op;
      EXPECT_EQ(op.results[0].name, std::string(c.op) + "Result");
      EXPECT_EQ(op.results[0].type, c.result_type) << c.op;
    }
  }
  const auto& write = *s.Find("writeValue");
  EXPECT_TRUE(write.params[0].IsXsd("int"));
  EXPECT_TRUE(write.params[3].IsXsd("anyType"));
  EXPECT_TRUE(s.Find("shellprogram")->params[1].optional);
  // ReadAllKeys answers ArrayOfString, whose single repeated element is named string, so FieldOf
  // reports an array.
  const auto& keys = s.Find("ReadAllKeys")->results[0];
  EXPECT_TRUE(keys.is_array());
  EXPECT_EQ(keys.item_name, "string");
  EXPECT_EQ(s.Find("NoSuchOperation"), nullptr);
}

// An unqualified elementFormDefault must give qualified false, and the namespace must follow the
// description given.
TEST(WsdlTest, NamespaceAndFormComeFromTheDescription) {
  const auto r =
      ParseWsdl(Wsdl("urn:example:other", "", "literal", "unqualified"), kService, kPort);
  ASSERT_TRUE(r.ok()) << r.error.description;
  const Operation& put = *r.value->Find("Put");
  EXPECT_EQ(r.value->target_namespace, "urn:example:other");
  EXPECT_EQ(r.value->address, "http://example.invalid/svc");
  EXPECT_EQ(put.element_ns, "urn:example:other");
  EXPECT_EQ(put.soap_action, "urn:act:put");
  EXPECT_FALSE(put.qualified);
  EXPECT_EQ(Names(put.params), (std::vector<std::string>{"count", "names", "note"}));
  EXPECT_TRUE(put.params[0].IsXsd("short"));
  // names has type t:Names, a one-element unbounded sequence, so it is an array with item name
  // "name".
  EXPECT_EQ(put.params[1].item_name, "name");
  EXPECT_TRUE(put.params[2].optional);
  EXPECT_TRUE(put.results[0].IsXsd("boolean"));
}

TEST(WsdlTest, RefusesBrokenDescriptions) {
  const std::string good = Wsdl("urn:x");
  // Both helpers edit only the first occurrence; the searched text must be present, since npos
  // would make erase or replace throw.
  auto without = [&](const std::string& what) {
    std::string s = good;
    s.erase(s.find(what), what.size());
    return s;
  };
  auto replaced = [&](const std::string& what, const std::string& with) {
    std::string s = good;
    s.replace(s.find(what), what.size(), with);
    return s;
  };
  struct Case {
    const char* what;
    std::string text;
    ErrorCode code;
  };
  // Only the service and port lookups expect kServiceNotFound; every other refusal, from
  // unparsable text to a wrong binding, is kWsdlBroken.
  const Case cases[] = {
      {"empty", "", ErrorCode::kWsdlBroken},
      {"not XML", "<w:definitions", ErrorCode::kWsdlBroken},
      {"not WSDL", "<definitions/>", ErrorCode::kWsdlBroken},
      {"no such service", replaced("w:service name=\"DOCKremote\"", "w:service name=\"Other\""),
       ErrorCode::kServiceNotFound},
      {"no such port", replaced("w:port name=\"DOCKregistrySoapPort\"", "w:port name=\"P2\""),
       ErrorCode::kServiceNotFound},
      {"undefined binding", replaced("binding=\"t:B\"", "binding=\"t:Nowhere\""),
       ErrorCode::kWsdlBroken},
      {"undefined port type", replaced("type=\"t:PT\"", "type=\"t:Nowhere\""),
       ErrorCode::kWsdlBroken},
      {"undefined message",
       without("<w:message name=\"PutIn\"><w:part name=\"parameters\" element=\"t:Put\"/>"
               "</w:message>"),
       ErrorCode::kWsdlBroken},
      {"undefined element", replaced("element=\"t:PutResponse\"", "element=\"t:Gone\""),
       ErrorCode::kWsdlBroken},
      {"encoded body", Wsdl("urn:x", "", "encoded"), ErrorCode::kWsdlBroken},
      {"rpc style", replaced("style=\"document\"", "style=\"rpc\""), ErrorCode::kWsdlBroken},
      {"not over HTTP",
       replaced("http://schemas.xmlsoap.org/soap/http\"", "http://example.invalid/smtp\""),
       ErrorCode::kWsdlBroken},
      {"SOAP 1.2 binding",
       replaced("xmlns:s=\"http://schemas.xmlsoap.org/wsdl/soap/\"",
                "xmlns:s=\"http://schemas.xmlsoap.org/wsdl/soap12/\""),
       ErrorCode::kWsdlBroken},
  };
  // source is passed as test.wsdl so each error must carry it back unchanged.
  for (const auto& c : cases) {
    const auto r = ParseWsdl(c.text, kService, kPort, "test.wsdl");
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error.code(), c.code) << c.what << ": " << r.error.description;
    EXPECT_EQ(r.error.source, "test.wsdl");
    EXPECT_FALSE(r.error.description.empty());
  }
}

// A missing file and a directory both give kWsdlMissing, while an empty regular file reaches the
// parser and is refused as kWsdlBroken.
TEST(WsdlTest, AMissingFileIsItsOwnError) {
  testsupport::TempDir dir;
  for (const auto& path : {dir.path() / "absent.wsdl", dir.path()}) {
    const auto r = LoadWsdl(path, kService, kPort);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.code(), ErrorCode::kWsdlMissing) << path;
  }
  { std::ofstream empty(dir.path() / "empty.wsdl"); }
  EXPECT_EQ(LoadWsdl(dir.path() / "empty.wsdl", kService, kPort).error.code(),
            ErrorCode::kWsdlBroken);
}

}  // namespace
}  // namespace orv::soap
