/*
 * Reads and writes the program's per-user settings, and finds the mirror client's install path,
 * through a new CRegMan on each call. The stored Variant is converted to the type each property
 * returns. Because each call builds its own object, every read sees the store as it is at that
 * moment rather than an earlier object's cache.
 */
#include "orv/support/local_settings.h"

#include <filesystem>
#include <system_error>

namespace orv::support {
namespace {

Variant Read(std::uint32_t root, std::string_view key, std::string_view name) {
  CRegMan reg;
  // Root is set while no key is set, so nothing is reopened, and the first key call only stores
  // the path.
  reg.Root(root);
  reg.key(key);
  return reg.Value(name);
}

std::string ReadText(std::string_view name) {
  return Read(kHkeyCurrentUser, kSettingsKey, name).ToText().value;
}

WriteResult WriteText(std::string_view name, std::string_view text) {
  CRegMan reg;
  reg.Root(kHkeyCurrentUser);
  reg.key(kSettingsKey);
  return reg.Value(name, Variant(text));
}

}  // namespace

Converted<std::uint8_t> CLocalSettings::PingTTL() const {
  const auto n = Read(kHkeyCurrentUser, kSettingsKey, "PingTTL").ToInt32();
  // A missing value reads as an empty Variant and converts to 0; conversion errors pass through
  // unchanged.
  if (!n.ok()) return {0, n.error};
  if (n.value < 0) return {0, ConversionError::kOverflow};
  // Negative numbers fail with kOverflow, and numbers above 255 are clamped: 300 gives 255, while
  // a stored -1 fails.
  return {static_cast<std::uint8_t>(n.value > 255 ? 255 : n.value), ConversionError::kNone};
}

Converted<std::int32_t> CLocalSettings::PingRetryCount() const {
  return Read(kHkeyCurrentUser, kSettingsKey, "PingRetryCount").ToInt32();
}

std::string CLocalSettings::MirrorClientPath() const {
  const std::string install =
      Read(kHkeyLocalMachine, kMirrorClientKey, "InstallPath").ToText().value;
  // Conversion errors are ignored here; an empty or missing InstallPath gives "".
  if (install.empty()) return {};
  std::string path = install + "/" + std::string(kMirrorClientFile);
  std::error_code ec;
  // The error_code overload never throws. A missing file, or a folder with the file's name, gives
  // "".
  return std::filesystem::is_regular_file(path, ec) ? path : std::string();
}

std::string CLocalSettings::RidgeviewHeight() const { return ReadText("Height"); }
WriteResult CLocalSettings::RidgeviewHeight(std::string_view text) const {
  return WriteText("Height", text);
}
std::string CLocalSettings::RidgeviewWidth() const { return ReadText("Width"); }
WriteResult CLocalSettings::RidgeviewWidth(std::string_view text) const {
  return WriteText("Width", text);
}
std::string CLocalSettings::LastGoodPortalAddress() const {
  return ReadText("LastGoodPortalAddress");
}
WriteResult CLocalSettings::LastGoodPortalAddress(std::string_view text) const {
  return WriteText("LastGoodPortalAddress", text);
}
std::string CLocalSettings::LastGoodUsername() const { return ReadText("LastGoodUsername"); }
WriteResult CLocalSettings::LastGoodUsername(std::string_view text) const {
  return WriteText("LastGoodUsername", text);
}

}  // namespace orv::support
