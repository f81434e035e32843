/*
 * Reads and writes the values of one store key, named by a root handle and a backslash-separated
 * path, and keeps those values in cache_ after the first read. A read loads every value at once
 * through LoadValues, and later reads are answered from that cache until a write, a delete or a
 * key change clears it. A write converts the new value to the type already stored before writing
 * it. Each operation records the access it needs in requested_access_, and EnsureKeyOpen reopens
 * the key when the open handle was taken at another level. Opening goes through Create, so every
 * open also makes a missing key, and error texts reach a process-wide hook or stderr only when
 * kOptionShowErrors is set.
 */
#include "orv/support/reg_man.h"

#include <cstdio>
#include <mutex>

#include "orv/store/store.h"
#include "orv/support/env_strings.h"
#include "text_util.h"

namespace orv::support {
namespace {

// Function-local statics, so the mutex and the hook exist on first use regardless of static
// initialisation order.
std::mutex& HookMutex() {
  static std::mutex m;
  return m;
}

MessageHook& Hook() {
  static MessageHook hook;
  return hook;
}

// Cuts at the first NUL; with none, the whole view is kept, as for a string stored without a
// terminator.
std::string_view StripNull(std::string_view s) { return s.substr(0, s.find('\0')); }

// Cuts at the first pair of NULs, so "a\0b\0\0" becomes "a\0b" and "\0\0" becomes empty.
std::string_view TrimDoubleNull(std::string_view s) {
  return s.substr(0, s.find(std::string_view("\0\0", 2)));
}

// Splits at each NUL: "a\0b" gives {"a","b"} and "a" gives {"a"}. Empty input gives no items,
// which is how an empty multi-string becomes an empty array.
std::vector<std::string> SplitAtNull(std::string_view s) {
  std::vector<std::string> items;
  if (s.empty()) return items;
  std::size_t start = 0;
  while (true) {
    const auto pos = s.find('\0', start);
    items.emplace_back(s.substr(start, pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return items;
}

// Only the exact read mask opens read-only; read-write and all-access both map to full access.
store::Access AccessFor(std::uint32_t mask) {
  return mask == kKeyRead ? store::Access::kRead : store::Access::kFull;
}

// Little-endian, low byte first: -2 is 0xFFFFFFFE, stored as FE FF FF FF.
std::string DwordBytes(std::int32_t n) {
  const auto u = static_cast<std::uint32_t>(n);
  std::string data(4, '\0');
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((u >> (8 * i)) & 0xFFU);
  return data;
}

// Inverse of DwordBytes. Bytes past the fourth are ignored and missing bytes count as zero, so FF
// FF FF FF reads as -1.
std::int32_t DwordValue(std::string_view data) {
  std::uint32_t u = 0;
  for (std::size_t i = 0; i < 4 && i < data.size(); ++i) {
    u |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  }
  return static_cast<std::int32_t>(u);
}

}  // namespace

// Replaces the hook for every CRegMan in the process; passing nullptr brings back the stderr
// output.
void SetMessageHook(MessageHook hook) {
  std::lock_guard lock(HookMutex());
  Hook() = std::move(hook);
}

CRegMan::CRegMan() = default;

CRegMan::~CRegMan() { CloseKey(); }

// Values other than the three accepted roots fall back to current user. A change reopens the key
// only if a path is already set.
void CRegMan::Root(std::uint32_t root) {
  if (root != kHkeyClassesRoot && root != kHkeyCurrentUser && root != kHkeyLocalMachine) {
    root = kHkeyCurrentUser;
  }
  if (root == root_) return;
  root_ = root;
  if (!key_.empty()) OpenKey();
}

// An empty path is ignored, and the first path is stored without opening anything. A path equal
// ignoring case keeps the old spelling, handle and cache; any other path reopens, and so creates,
// the key at once.
void CRegMan::key(std::string_view path) {
  if (path.empty()) return;
  if (key_.empty()) {
    key_ = path;
    return;
  }
  if (EqualsIgnoreCase(key_, path)) return;
  key_ = path;
  OpenKey();
}

// Values above 15 are dropped and the previous options stay.
void CRegMan::Options(std::uint32_t options) {
  if (options <= 15) options_ = options;
}

// An open_access_ of 0 is how EnsureKeyOpen knows that no handle was taken at any level.
void CRegMan::CloseKey() {
  handle_.reset();
  open_access_ = 0;
}

void CRegMan::OpenKey() {
  CloseKey();
  // A cache of the key opened before must not answer for this one, even
  // when the open fails.
  cache_.clear();
  // The counts are reset so that a failed open does not leave the previous key's sizes behind.
  subkey_count_ = value_count_ = 0;
  max_subkey_name_ = max_value_name_ = max_value_data_ = 0;
  if (root_ == 0) root_ = kHkeyCurrentUser;
  store::Key root_key;
  if (store::Key::OfRootHandle(root_, &root_key) != store::Status::kOk) return;
  auto key = std::make_unique<store::Key>();
  // Create opens an existing key or makes a missing one, with the access that requested_access_
  // maps to.
  if (root_key.Create(key_, AccessFor(requested_access_), key.get()) != store::Status::kOk ||
      !key->is_open()) {
    return;
  }
  handle_ = std::move(key);
  QueryInfo();
  // Set only after a successful open, so open_access_ stays 0 when the open fails.
  open_access_ = requested_access_;
}

// Refreshes the counts and the longest name and data lengths from the store. On failure the
// previous fields are kept and false is returned.
bool CRegMan::QueryInfo() {
  store::KeyInfo info;
  if (!handle_ || handle_->QueryInfo(&info) != store::Status::kOk) return false;
  subkey_count_ = info.subkeys;
  value_count_ = info.values;
  max_subkey_name_ = info.max_subkey_name;
  max_value_name_ = info.max_value_name;
  max_value_data_ = info.max_value_data;
  return true;
}

// Closes a handle opened with a different access than the current request. So a read after a write
// reopens read-only, and a delete reopens with all access.
bool CRegMan::EnsureKeyOpen() {
  if (key_.empty()) {
    ShowError(kMsgNoKeyName);
    return false;
  }
  if (handle_ && open_access_ != 0 && open_access_ != requested_access_) CloseKey();
  if (!handle_) {
    OpenKey();
    if (!handle_) {
      ShowError(kMsgCannotOpenKey);
      return false;
    }
  }
  return true;
}

// Fills cache_ from every value of the key, converting each according to its stored type; it
// always requests read access.
void CRegMan::LoadValues() {
  requested_access_ = kKeyRead;
  if (key_.empty()) {
    ShowError(kMsgNoKeyName);
    return;
  }
  // Counts and lengths are taken now: another writer may have changed the
  // key since it was opened.
  if (!EnsureKeyOpen() || !QueryInfo() || value_count_ == 0) return;
  // Reached only after the early returns, so a key that cannot be opened or has no values leaves
  // the cache untouched.
  cache_.clear();
  for (std::uint32_t i = 0; i < value_count_; ++i) {
    std::string name;
    std::string data;
    std::uint32_t type = 0;
    // The buffers are one byte longer than the reported maxima to leave room for a terminator; a
    // value that fails to enumerate is skipped.
    if (handle_->EnumValue(i, std::size_t{max_value_name_} + 1, std::size_t{max_value_data_} + 1,
                           &name, &type, &data) != store::Status::kOk) {
      continue;
    }
    Variant value;
    switch (type) {
      case store::kString:
        value = Variant(std::string(StripNull(data)));
        break;
      case store::kExpandString: {
        const std::string_view text = StripNull(data);
        // Expanded only with kOptionExpandStrings; otherwise the reference text is kept exactly as
        // stored.
        value = (options_ & kOptionExpandStrings) != 0 ? Variant(ExpandEnvStrings(text))
                                                       : Variant(std::string(text));
        break;
      }
      case store::kDword:
        value = Variant(DwordValue(data));
        break;
      case store::kMultiString: {
        const std::string_view text = TrimDoubleNull(data);
        // Without kOptionMultiAsArray the items stay in one string with their inner NULs, e.g.
        // "a\0b".
        value = (options_ & kOptionMultiAsArray) != 0 ? Variant::Texts(SplitAtNull(text))
                                                      : Variant(std::string(text));
        break;
      }
      default:
        // A value of an unsupported stored type reads as this fixed text instead of failing.
        value = Variant("(unsupported data format)");
        break;
    }
    cache_.push_back({std::string(StripNull(name)), std::move(value)});
  }
}

// Linear scan ignoring case; the first match wins, and nullptr means absent.
const Variant* CRegMan::Find(std::string_view name) const {
  for (const auto& entry : cache_) {
    if (EqualsIgnoreCase(entry.name, name)) return &entry.value;
  }
  return nullptr;
}

// Loads only when the cache is empty, so while the cache holds values, changes by other writers
// are not seen. A missing name gives an empty Variant.
Variant CRegMan::Value(std::string_view name) {
  if (cache_.empty()) LoadValues();
  const Variant* v = Find(name);
  return v != nullptr ? *v : Variant();
}

// An empty Variant is ignored before the key is even opened. When the value already exists, the
// new one is first converted to the stored type: text for the string types, a 32-bit number for
// DWORD, unchanged for multi-string, and any other type is refused. For example, "8700" over a
// DWORD is stored as DWORD 8700, while "abc" returns kTypeMismatch and keeps the old value.
WriteResult CRegMan::Value(std::string_view name, const Variant& value) {
  if (value.is_empty()) return WriteResult::kIgnored;
  Variant v = value;
  requested_access_ = kKeyReadWrite;
  if (!EnsureKeyOpen()) return WriteResult::kStoreFailure;

  std::uint32_t existing_type = 0;
  std::string existing_data;
  if (handle_->ReadValue(name, store::kMaxValueDataBytes, &existing_type, &existing_data) ==
      store::Status::kOk) {
    switch (existing_type) {
      case store::kString:
      case store::kExpandString: {
        auto text = v.ToText();
        if (!text.ok()) return WriteResult::kTypeMismatch;
        v = Variant(std::move(text.value));
        break;
      }
      case store::kDword: {
        auto number = v.ToInt32();
        if (!number.ok()) return WriteResult::kTypeMismatch;
        v = Variant(number.value);
        break;
      }
      case store::kMultiString:
        break;
      default:
        ShowError(kMsgUnsupportedType);
        return WriteResult::kUnsupportedType;
    }
  }

  // Applied after the type conversion, so this option can turn a value converted to a DWORD back
  // into text.
  if ((options_ & kOptionNumbersAsText) != 0 && v.IsNumber()) v = Variant(v.ToText().value);
  // The unnamed default value is always written as text, which is why an array given for it ends
  // in kTypeMismatch.
  if (name.empty()) {
    auto text = v.ToText();
    if (!text.ok()) return WriteResult::kTypeMismatch;
    v = Variant(std::move(text.value));
  }

  // Chooses the stored type from the Variant's form: an array becomes a multi-string, a 16- or
  // 32-bit integer a DWORD, text a string or expand-string, and anything else its text.
  std::uint32_t type = store::kString;
  std::string data;
  if (const VariantArray* items = v.array()) {
    type = store::kMultiString;
    for (const auto& item : *items) {
      auto text = item.ToText();
      if (!text.ok()) return WriteResult::kTypeMismatch;
      data += text.value;
      data += '\0';
    }
    // Items end in single NULs; the list ends in a second one. An empty
    // list is two NULs.
    if (items->empty()) data += '\0';
    data += '\0';
  } else if (const std::int16_t* n16 = v.int16()) {
    type = store::kDword;
    // Sign-extended to 32 bits, so -2 is stored as 0xFFFFFFFE.
    data = DwordBytes(*n16);
  } else if (const std::int32_t* n32 = v.int32()) {
    type = store::kDword;
    data = DwordBytes(*n32);
  } else if (const std::string* text = v.text()) {
    // Text that HasEnvReference accepts is stored as an expand-string, anything else as a plain
    // string; both get one NUL terminator.
    type = HasEnvReference(*text) ? store::kExpandString : store::kString;
    data = *text;
    data += '\0';
  } else {
    data = v.ToText().value;
    data += '\0';
  }

  const store::Status status = handle_->WriteValue(name, type, data);
  // The cache is dropped even when the write failed, so the next read reloads from the store.
  QueryInfo();
  cache_.clear();
  return status == store::Status::kOk ? WriteResult::kWritten : WriteResult::kStoreFailure;
}

// Returns a copy of the cached rows in the store's enumeration order. A key with no values returns
// an empty list without loading.
std::vector<NamedValue> CRegMan::AllValues() {
  requested_access_ = kKeyRead;
  if (!EnsureKeyOpen() || !QueryInfo() || value_count_ == 0) return {};
  if (cache_.empty()) LoadValues();
  return cache_;
}

// A slot whose enumeration fails stays an empty string, so the result always has subkey_count_
// entries.
std::vector<std::string> CRegMan::AllKeys() {
  requested_access_ = kKeyRead;
  if (!EnsureKeyOpen() || !QueryInfo() || subkey_count_ == 0) return {};
  std::vector<std::string> names(subkey_count_);
  for (std::uint32_t i = 0; i < subkey_count_; ++i) {
    std::string name;
    if (handle_->EnumKey(i, std::size_t{max_subkey_name_} + 1, &name) == store::Status::kOk) {
      names[i] = std::string(StripNull(name));
    }
  }
  return names;
}

bool CRegMan::DeleteValue(std::string_view name) {
  requested_access_ = kKeyAllAccess;
  if (!EnsureKeyOpen()) return false;
  if (handle_->DeleteValue(name) != store::Status::kOk) return false;
  QueryInfo();
  cache_.clear();
  return true;
}

// Deletes the last component of the path, with everything under it, through its parent. A path
// with no backslash, or one that ends in a backslash, fails with nothing changed. For example,
// "One\\Two\\Three" deletes "Three" from "One\\Two".
bool CRegMan::DeleteKey() {
  if (key_.empty()) {
    ShowError(kMsgNoKeyName);
    return false;
  }
  const auto pos = key_.rfind('\\');
  if (pos == std::string::npos || pos + 1 == key_.size()) return false;
  const std::string child = key_.substr(pos + 1);
  // The object switches to the parent before the delete is tried, so it refers to the parent even
  // when the open or the delete fails.
  key_.resize(pos);
  requested_access_ = kKeyAllAccess;
  OpenKey();
  if (!handle_) return false;
  if (handle_->DeleteTree(child) != store::Status::kOk) return false;
  QueryInfo();
  cache_.clear();
  return true;
}

// Uses whatever access was last requested instead of setting its own.
std::uint32_t CRegMan::ValueCount() {
  if (!EnsureKeyOpen() || !QueryInfo()) return 0;
  return value_count_;
}

std::uint32_t CRegMan::KeyCount() {
  if (!EnsureKeyOpen() || !QueryInfo()) return 0;
  return subkey_count_;
}

// Silent unless kOptionShowErrors is set.
void CRegMan::ShowError(std::string_view message) const {
  if ((options_ & kOptionShowErrors) == 0) return;
  MessageHook hook;
  {
    std::lock_guard lock(HookMutex());
    // The hook is copied under the lock and called after the lock is released, so a hook that
    // calls SetMessageHook does not lock the same std::mutex a second time.
    hook = Hook();
  }
  if (hook) {
    hook(kRegistryErrorTitle, message);
  } else {
    // Printed with explicit lengths because a string_view need not end in a NUL.
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(kRegistryErrorTitle.size()),
                 kRegistryErrorTitle.data(), static_cast<int>(message.size()), message.data());
  }
}

}  // namespace orv::support
