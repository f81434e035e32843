#pragma once

// The D-Bus interface descriptions (service/dbus/xml/), built into the
// program and installed with it on registration.

#include <span>
#include <string_view>

namespace orv::service {

struct IntrospectionFile {
  std::string_view name;  // "org.orv.Tidewater.IOrvXmlReg.xml"
  std::string_view text;
};

std::span<const IntrospectionFile> IntrospectionFiles();

}  // namespace orv::service
