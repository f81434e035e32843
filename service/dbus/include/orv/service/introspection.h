#pragma once

// The checked-in introspection XML (service/dbus/xml/), built into the
// program: installed as the interface descriptions on registration.

#include <span>
#include <string_view>

namespace orv::service {

struct IntrospectionFile {
  std::string_view name;  // "org.orv.Tidewater.IOrvXmlReg.xml"
  std::string_view text;
};

std::span<const IntrospectionFile> IntrospectionFiles();

}  // namespace orv::service
