#pragma once

// CRegMan: reads and writes named values of one key of the workstation's
// store (orv::store), converting between the store's type codes and Variant.
// Used on one thread; each object keeps its own handle and value cache.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv/support/variant.h"

namespace orv::store {
class Key;
}

namespace orv::support {

// Root handle numbers accepted by CRegMan::Root.
inline constexpr std::uint32_t kHkeyClassesRoot = 0x80000000U;
inline constexpr std::uint32_t kHkeyCurrentUser = 0x80000001U;
inline constexpr std::uint32_t kHkeyLocalMachine = 0x80000002U;

// Option bits.
inline constexpr std::uint32_t kOptionNumbersAsText = 1;  // write numbers as text
inline constexpr std::uint32_t kOptionMultiAsArray = 2;   // read type 7 as an array
inline constexpr std::uint32_t kOptionExpandStrings = 4;  // read type 2 expanded
inline constexpr std::uint32_t kOptionShowErrors = 8;     // show failures to the user

// Access masks requested before an operation.
inline constexpr std::uint32_t kKeyRead = 0x20019U;
inline constexpr std::uint32_t kKeyReadWrite = 0x2001FU;
inline constexpr std::uint32_t kKeyAllAccess = 0xF003FU;

// The registry manager's messages.
inline constexpr std::string_view kRegistryErrorTitle = "Registry Error";
inline constexpr std::string_view kMsgNoKeyName = "No Key name specified!";
inline constexpr std::string_view kMsgCannotOpenKey = "Could not open Registry Key!";
inline constexpr std::string_view kMsgUnsupportedType =
    "Existing value has unsupported data type and will not be overwritten";

// Shows a message to the user. A desktop program installs one that opens a
// modal warning box with an OK button; without one, messages go to standard
// error as "Registry Error: <message>".
using MessageHook = std::function<void(std::string_view title, std::string_view message)>;
// Replaces the process-wide hook (an empty function restores the default).
void SetMessageHook(MessageHook hook);

// Outcome of a Value write.
enum class WriteResult {
  kWritten,
  kIgnored,          // the value was empty: nothing to do
  kStoreFailure,     // no key name, key not opened, or the store refused
  kUnsupportedType,  // an existing value of a type that is never overwritten
  kTypeMismatch,     // the value cannot become the kind needed; nothing written
};

struct NamedValue {
  std::string name;
  Variant value;
  friend bool operator==(const NamedValue&, const NamedValue&) = default;
};

class CRegMan {
 public:
  CRegMan();
  ~CRegMan();
  CRegMan(const CRegMan&) = delete;
  CRegMan& operator=(const CRegMan&) = delete;

  // HKEY_CLASSES_ROOT, HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE; any other
  // number means HKEY_CURRENT_USER. A change with a key set reopens at once.
  void Root(std::uint32_t root);
  [[nodiscard]] std::uint32_t Root() const { return root_; }

  // The key path below the root ("\" between parts). Empty is ignored; the
  // first path is only stored; a path different ignoring case reopens (and
  // creates) the key at once.
  void key(std::string_view path);
  [[nodiscard]] const std::string& key() const { return key_; }

  // Option bits 0 to 15; anything else is ignored.
  void Options(std::uint32_t options);
  [[nodiscard]] std::uint32_t Options() const { return options_; }

  // The cached value of that name (ignoring case), empty when there is none.
  // The cache is filled on the first read and not refreshed while it has
  // entries.
  Variant Value(std::string_view name);
  // Writes a value; an empty name is the key's default value.
  WriteResult Value(std::string_view name, const Variant& value);

  // Every value, in the store's value order; empty when none or on failure.
  std::vector<NamedValue> AllValues();
  // Names of the immediate subkeys, in the store's order.
  std::vector<std::string> AllKeys();

  bool DeleteValue(std::string_view name);
  // Deletes the current key with its whole subtree. From then on the object
  // refers to the parent key, whatever the outcome. A path of one part is
  // never deleted.
  bool DeleteKey();

  std::uint32_t ValueCount();
  std::uint32_t KeyCount();

  // Access requested by the last operation, and that of the open handle (0
  // when none is open).
  [[nodiscard]] std::uint32_t RequestedAccess() const { return requested_access_; }
  [[nodiscard]] std::uint32_t OpenAccess() const { return open_access_; }

 private:
  bool EnsureKeyOpen();
  void CloseKey();
  void OpenKey();
  bool QueryInfo();
  void LoadValues();
  void ShowError(std::string_view message) const;
  const Variant* Find(std::string_view name) const;

  std::uint32_t requested_access_ = kKeyRead;
  std::uint32_t open_access_ = 0;
  std::uint32_t root_ = kHkeyCurrentUser;
  std::uint32_t options_ = 0;
  std::string key_;
  std::unique_ptr<store::Key> handle_;
  std::uint32_t subkey_count_ = 0;
  std::uint32_t value_count_ = 0;
  std::uint32_t max_subkey_name_ = 0;
  std::uint32_t max_value_name_ = 0;
  std::uint32_t max_value_data_ = 0;
  std::vector<NamedValue> cache_;
};

}  // namespace orv::support
