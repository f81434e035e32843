/*
 * Checks names taken from requests before they are used as store key paths or as single names. A
 * key path is split at backslashes, each component is checked, and the path must start with the
 * components of kManagementKeyPath, compared without regard to case. Group and backup names must
 * each be one non-empty component with no slash, backslash or NUL and not "." or "..". A terminal
 * key must be 12 hex digits and comes back upper-cased.
 */
#include "orv/portal/names.h"

#include "orv/base/text.h"

#include <algorithm>
#include <cstdint>

namespace orv::portal {

namespace {

constexpr std::size_t kMaxNameBytes = 255;

}  // namespace

// Empty components are kept: "a\\\\b" splits to "a", "", "b", a trailing backslash adds a final
// empty part, and empty input gives one empty part, so callers can refuse them.
std::vector<std::string_view> SplitKeyPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto pos = path.find('\\', start);
    if (pos == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, pos - start));
    start = pos + 1;
  }
}

KeyPathCheck CheckManagementKeyPath(std::string_view key, KeyScope scope) {
  KeyPathCheck result;
  // One trailing backslash is dropped, the form the console uses for terminal keys. A second one
  // still leaves an empty component, which is refused. A lone "\\" is not shortened and fails as
  // two empty components.
  if (key.size() > 1 && key.back() == '\\') key.remove_suffix(1);
  if (key.empty()) {
    result.error = "empty key path";
    return result;
  }
  const auto parts = SplitKeyPath(key);
  for (const auto part : parts) {
    if (part.empty()) {
      result.error = "key path has an empty component";
      return result;
    }
    if (part == "." || part == "..") {
      result.error = "key path component \"" + std::string(part) + "\" is not allowed";
      return result;
    }
    if (part.find('\0') != std::string_view::npos) {
      result.error = "key path holds a NUL character";
      return result;
    }
    if (part.size() > kMaxNameBytes) {
      result.error = "key name longer than 255 bytes";
      return result;
    }
  }
  // Comparing whole components means "Kestrel Managementx" does not count as inside "Kestrel
  // Management".
  const auto base = SplitKeyPath(kManagementKeyPath);
  bool inside = parts.size() >= base.size();
  for (std::size_t i = 0; inside && i < base.size(); ++i) {
    inside = EqualsIgnoreCase(parts[i], base[i]);
  }
  if (!inside) {
    result.error = "key is outside HKEY_LOCAL_MACHINE\\" + std::string(kManagementKeyPath);
    return result;
  }
  // For removal, the management key itself is refused and only keys below it pass.
  if (scope == KeyScope::kStrictlyBelow && parts.size() == base.size()) {
    result.error = "the management key itself cannot be removed";
    return result;
  }
  // The path keeps the caller's spelling and case, minus any trailing backslash dropped above.
  result.path = std::string(key);
  return result;
}

bool IsSafeName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes) return false;
  // The view is given length 3 so it holds the NUL byte, which a plain literal would end at.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<GroupRef> ParseGroupRef(std::string_view text) {
  const auto pos = text.find('\\');
  // The text is split at the first backslash only; a second backslash stays in the group name,
  // which IsSafeName then refuses.
  if (pos == std::string_view::npos) return std::nullopt;
  GroupRef ref{std::string(text.substr(0, pos)), std::string(text.substr(pos + 1))};
  if (!IsSafeName(ref.model) || !IsSafeName(ref.group)) return std::nullopt;
  return ref;
}

bool IsSafeBackupName(std::string_view name) { return IsSafeName(name); }

// Only exactly 12 characters are accepted. Lower-case a to f are raised to upper case, and any
// other character, including ":" separators, gives nullopt.
std::optional<std::string> NormalizeTerminalKey(std::string_view text) {
  if (text.size() != 12) return std::nullopt;
  std::string key;
  key.reserve(12);
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      key.push_back(c);
    } else if (c >= 'A' && c <= 'F') {
      key.push_back(c);
    } else if (c >= 'a' && c <= 'f') {
      key.push_back(base::AsciiUpper(c));
    } else {
      return std::nullopt;
    }
  }
  return key;
}

}  // namespace orv::portal
