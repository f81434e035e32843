#pragma once

// The portal's remote interface as the console uses it. One object per
// login; every call blocks until the portal answers. A failed call (no
// answer, HTTP error, SOAP fault, an answer of the wrong shape) yields a
// PortalError the caller reports as "<prefix>" + number + ";   Source: " +
// source + ";   Description: " + description. No credential ever appears in
// an error.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv/support/variant.h"

namespace orv::console {

// &H80000002 as a signed 32-bit number.
inline constexpr std::int32_t kRoot = static_cast<std::int32_t>(0x80000002U);
inline constexpr std::string_view kManagementKey = "Software\\Orv\\Kestrel Management";

struct PortalError {
  int number = 0;
  std::string source;
  std::string description;
  friend bool operator==(const PortalError&, const PortalError&) = default;
};

// "<prefix>" + number + ";   Source: " + source + ";   Description: " + description
std::string ErrorReport(std::string_view prefix, const PortalError& error);

template <typename T>
struct PortalResult {
  std::optional<T> value;
  PortalError error;
  [[nodiscard]] bool ok() const { return value.has_value(); }
  static PortalResult Ok(T v) { return {std::move(v), {}}; }
  static PortalResult Fail(PortalError e) { return {std::nullopt, std::move(e)}; }
};

struct Unit {
  friend bool operator==(Unit, Unit) = default;
};

class PortalRemote {
 public:
  virtual ~PortalRemote() = default;

  virtual PortalResult<std::string> GetVersion() = 0;
  // data: text, date (support::Date) or 16-bit integer.
  virtual PortalResult<bool> writeValue(std::int32_t root, std::string_view key,
                                        std::string_view value_name,
                                        const support::Variant& data) = 0;
  virtual PortalResult<std::string> ReadValue(std::int32_t root, std::string_view key,
                                              std::string_view value_name) = 0;
  // A key without subkeys, or a missing one, may answer an empty array.
  virtual PortalResult<std::vector<std::string>> ReadAllKeys(std::int32_t root,
                                                             std::string_view key) = 0;
  virtual PortalResult<bool> removekey(std::int32_t root, std::string_view key) = 0;
  virtual PortalResult<std::vector<std::string>> GetSoftware(std::int32_t root) = 0;
  virtual PortalResult<std::vector<std::string>> GetTerminalData(std::int32_t root) = 0;
  virtual PortalResult<bool> CheckForConfig(std::string_view model_and_group) = 0;
  virtual PortalResult<Unit> BackupGroups(std::string_view backup_name) = 0;
  virtual PortalResult<Unit> UpdateSWVersionCode() = 0;
  virtual PortalResult<Unit> ClearGroup(std::string_view model_and_group) = 0;
  virtual PortalResult<Unit> WriteGroup(std::string_view model_and_group) = 0;
  virtual PortalResult<bool> restoreGroups(std::string_view backup_name) = 0;
  virtual PortalResult<Unit> shellprogram(std::string_view command, std::int16_t window_style) = 0;

  // Many independent reads or writes of one value name at once. Results are
  // in the order of `keys` and each is what the single call would give.
  // The default runs the single calls one after the other; a remote may
  // batch them or spread them over several connections.
  virtual std::vector<PortalResult<std::string>> ReadValues(std::int32_t root,
                                                            const std::vector<std::string>& keys,
                                                            std::string_view value_name);
  struct Write {
    std::string key;
    std::string value_name;
    support::Variant data;
  };
  virtual std::vector<PortalResult<bool>> writeValues(std::int32_t root,
                                                      const std::vector<Write>& writes);
};

}  // namespace orv::console
