/*
 * Tests that the interface table agrees with the introspection XML files in ORV_SERVICE_XML_DIR,
 * and that the embedded copies of those files are byte-identical to them. It also checks ProgID
 * and class-ID lookup, and the registration and Invoke rules of MethodTable. The first two tests
 * read the folder at run time. The MethodTableTest fixture builds a fresh ServiceState and
 * MethodTable for each test, so bindings made in one test never reach another.
 */
#include "orv/service/surface.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "orv/service/interface_descriptions.h"

namespace orv::service {
namespace {

// The interface table the program serves and the checked-in introspection
// XML must describe the same methods, arguments and properties, in order.
TEST(InterfaceTable, MatchesTheCheckedInIntrospectionXml) {
  // Each interface's file is named after its D-Bus name plus ".xml". The interface element is
  // found by its name attribute under the root node.
  for (const InterfaceSpec& spec : AllInterfaces()) {
    SCOPED_TRACE(spec.dbus_name);
    const auto path =
        std::filesystem::path(ORV_SERVICE_XML_DIR) / (std::string(spec.dbus_name) + ".xml");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(path.c_str())) << path;
    const pugi::xml_node iface =
        doc.child("node").find_child_by_attribute("interface", "name", spec.dbus_name.data());
    ASSERT_TRUE(iface);
    // i walks spec.methods in step with the XML's method elements, so order is checked as well as
    // names. ASSERT_LT stops before indexing past the end when the XML has more methods, and the
    // final count check catches the XML having fewer.
    std::size_t i = 0;
    for (const pugi::xml_node method : iface.children("method")) {
      ASSERT_LT(i, spec.methods.size());
      const MethodSpec& m = spec.methods[i++];
      EXPECT_EQ(m.name, method.attribute("name").value());
      std::string in_sig, out_sig;
      std::size_t in_index = 0;
      for (const pugi::xml_node arg : method.children("arg")) {
        // Arguments not marked direction="out" count as inputs, as D-Bus introspection treats a
        // method argument without a direction as "in".
        if (std::string_view(arg.attribute("direction").value()) == "out") {
          out_sig += arg.attribute("type").value();
          EXPECT_EQ(m.out_name, arg.attribute("name").value());
        } else {
          in_sig += arg.attribute("type").value();
          // at() throws if the XML lists more inputs than in_names holds, so that case fails the
          // test instead of reading out of range.
          EXPECT_EQ(m.in_names.at(in_index++), arg.attribute("name").value()) << m.name;
        }
      }
      EXPECT_EQ(m.in_signature, in_sig) << m.name;
      EXPECT_EQ(m.out_signature, out_sig) << m.name;
    }
    EXPECT_EQ(i, spec.methods.size());
    std::size_t p = 0;
    for (const pugi::xml_node prop : iface.children("property")) {
      ASSERT_LT(p, spec.properties.size());
      EXPECT_EQ(spec.properties[p++].name, prop.attribute("name").value());
      // Every property must be a readwrite string, matching the string-only PropertyGetter and
      // PropertySetter bindings.
      EXPECT_STREQ(prop.attribute("type").value(), "s");
      EXPECT_STREQ(prop.attribute("access").value(), "readwrite");
    }
    EXPECT_EQ(p, spec.properties.size());
  }
  EXPECT_EQ(SpecOf(Interface::kXmlReg).methods.size(), 21U);  // 24 entries less 3 properties
  EXPECT_EQ(SpecOf(Interface::kGroup).methods.size(), 11U);
}

// What registration installs is the checked-in XML, byte for byte, and
// every file of the folder is built in.
TEST(InterfaceTable, EmbeddedFilesAreTheCheckedInOnes) {
  std::set<std::string> embedded;
  for (const auto& file : IntrospectionFiles()) {
    SCOPED_TRACE(file.name);
    std::ifstream in(std::filesystem::path(ORV_SERVICE_XML_DIR) / std::string(file.name),
                     std::ios::binary);
    ASSERT_TRUE(in);
    const std::string checked_in{std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>()};
    // The sizes are compared first to give a short, readable failure. The content check uses
    // EXPECT_TRUE on == so a mismatch does not print both whole files.
    EXPECT_EQ(file.text.size(), checked_in.size());
    EXPECT_TRUE(file.text == checked_in);
    embedded.emplace(file.name);
  }
  std::set<std::string> in_folder;
  for (const auto& entry : std::filesystem::directory_iterator(ORV_SERVICE_XML_DIR)) {
    // Only .xml files are collected. The set comparison then fails both for an embedded name
    // missing from the folder and for a folder file that is not embedded.
    if (entry.path().extension() == ".xml") in_folder.insert(entry.path().filename().string());
  }
  EXPECT_EQ(embedded, in_folder);
  EXPECT_EQ(embedded.size(), 5U);
}

TEST(InterfaceTable, ProgIdsAndClassIdsNameTheirClass) {
  struct Case {
    const char* id;
    std::optional<Interface> iface;
  };
  // These cases show that ProgIDs match only exactly: a wrong version number or a lowercased
  // ProgID finds nothing. Class IDs match in either letter case, but only with their braces.
  const Case cases[] = {
      {"Tidewater.OrvXmlReg.1", Interface::kXmlReg},
      {"Tidewater.OrvSCMInterface", Interface::kScm},
      {"{9b7d9fda-f04b-49ed-91c3-e7a80454cf52}", Interface::kGroup},
      {"{D003DB13-7B86-4EF4-BA14-010422AA53C3}", Interface::kLog},
      {"Tidewater.OrvXmlReg.2", std::nullopt},
      {"tidewater.orvxmlreg", std::nullopt},
      {"D003DB13-7B86-4EF4-BA14-010422AA53C3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(InterfaceFromProgId(c.id), c.iface) << c.id;
  // The path is kRootPath and the class name joined by "/".
  EXPECT_EQ(ClassObjectPath(Interface::kScm), "/org/orv/Tidewater/OrvSCMInterface");
}

class MethodTableTest : public ::testing::Test {
 protected:
  ServiceState state_;
  MethodTable table_{state_};
};

TEST_F(MethodTableTest, OnlyMethodsOfTheInterfaceCanBeBound) {
  // kLog has no ORVSayHello, so binding it throws even though the function is empty.
  EXPECT_THROW(table_.Implement(Interface::kLog, "ORVSayHello", {}), std::logic_error);
  table_.Implement(Interface::kXmlReg, "ORVGetStatus", [](const Call&) { return Reply::Int(1); });
  EXPECT_THROW(
      table_.Implement(Interface::kXmlReg, "ORVGetStatus", [](const Call&) { return Reply::Ok(); }),
      std::logic_error);
  EXPECT_THROW(table_.ImplementProperty(Interface::kXmlReg, "Nope", {}, {}), std::logic_error);
}

TEST_F(MethodTableTest, InvokeChecksArgumentsResultsAndMissingMethods) {
  // Returns the byte length of the first text argument, so "abc" gives 3.
  table_.Implement(Interface::kXmlReg, "ORVGetStatus", [](const Call& call) {
    return Reply::Int(static_cast<int>(call.Text(0).size()));
  });
  table_.Implement(Interface::kXmlReg, "ORVGetStatusString",
                   [](const Call&) { return Reply::Int(3); });  // wrong kind: must be text
  table_.Implement(Interface::kXmlReg, "ORVGetUpdateTime",
                   [](const Call&) -> Reply { throw std::bad_alloc(); });
  auto instance = table_.NewInstance(Interface::kXmlReg);
  EXPECT_EQ(
      std::get<std::int32_t>(
          table_.Invoke(Interface::kXmlReg, "ORVGetStatus", *instance, {std::string("abc")}).out),
      3);
  EXPECT_EQ(table_.Invoke(Interface::kXmlReg, "ORVGetStatus", *instance, {7}).status,
            ReplyStatus::kFail);
  EXPECT_EQ(table_.Invoke(Interface::kXmlReg, "ORVGetStatusString", *instance, {4}).status,
            ReplyStatus::kFail);
  // A handler's std::bad_alloc surfaces as kOutOfMemory, not as a generic failure.
  EXPECT_EQ(table_.Invoke(Interface::kXmlReg, "ORVGetUpdateTime", *instance, {}).status,
            ReplyStatus::kOutOfMemory);
  // The message shows the call passed the argument and access checks with the default caller, and
  // stopped only at the missing binding.
  const Reply missing = table_.Invoke(Interface::kXmlReg, "ORVGetTermCount", *instance, {-1});
  EXPECT_EQ(missing.status, ReplyStatus::kFail);
  EXPECT_EQ(missing.message, "not implemented");
}

TEST_F(MethodTableTest, InstancesOwnSeparateState) {
  RegisterCoreArea(table_);
  auto a = table_.NewInstance(Interface::kXmlReg);
  auto b = table_.NewInstance(Interface::kXmlReg);
  // Only a is set. b still reads "", which shows the state factory gives each instance its own
  // XmlRegProperties.
  table_.FindProperty(Interface::kXmlReg, "ORVBaseSysKey")->set(*a, "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(table_.FindProperty(Interface::kXmlReg, "ORVBaseSysKey")->get(*a),
            "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(table_.FindProperty(Interface::kXmlReg, "ORVBaseSysKey")->get(*b), "");
  // ORVSayHello returns its input unchanged, so an empty string comes back empty.
  const Reply hello = table_.Invoke(Interface::kXmlReg, "ORVSayHello", *a, {std::string()});
  EXPECT_EQ(std::get<std::string>(hello.out), "");
}

}  // namespace
}  // namespace orv::service
