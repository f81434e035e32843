#pragma once

// CLocalSettings: the desktop programs' few settings kept on the
// workstation. Holds no state: every access makes a fresh CRegMan, so each
// read sees the store as it is now. Reading a property of the settings key
// creates that key when it is missing.

#include <cstdint>
#include <string>
#include <string_view>

#include "orv/support/reg_man.h"
#include "orv/support/variant.h"

namespace orv::support {

inline constexpr std::string_view kSettingsKey = "Software\\Orv\\Ridgeview";
inline constexpr std::string_view kMirrorClientKey = "Software\\Orv\\Orv Larkspur Desktop Mirror";
inline constexpr std::string_view kMirrorClientFile = "ORVmirror";

class CLocalSettings {
 public:
  // "PingTTL": 0 when missing, 255 for 256 or more. A negative number or a
  // text that is not a number is an error.
  [[nodiscard]] Converted<std::uint8_t> PingTTL() const;
  // "PingRetryCount": 0 when missing; a text that is not a number is an
  // error.
  [[nodiscard]] Converted<std::int32_t> PingRetryCount() const;
  // InstallPath of the mirror client followed by "/ORVmirror" when that
  // file exists; else empty.
  [[nodiscard]] std::string MirrorClientPath() const;

  // The text properties read as "" when missing and write through the
  // registry manager's conversions (type 2 for a %NAME% of an existing
  // variable; a number when the value already is type 4).
  [[nodiscard]] std::string RidgeviewHeight() const;
  WriteResult RidgeviewHeight(std::string_view text) const;
  [[nodiscard]] std::string RidgeviewWidth() const;
  WriteResult RidgeviewWidth(std::string_view text) const;
  [[nodiscard]] std::string LastGoodPortalAddress() const;
  WriteResult LastGoodPortalAddress(std::string_view text) const;
  [[nodiscard]] std::string LastGoodUsername() const;
  WriteResult LastGoodUsername(std::string_view text) const;
};

}  // namespace orv::support
