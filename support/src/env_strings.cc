/*
 * Expands %NAME% references in text from the process environment, and tells whether a text holds a
 * reference to a variable that is set. For expansion, Lookup tries an exact getenv first and then
 * a case-insensitive pass over every environ entry, so "%orv_x%" finds ORV_X. HasEnvReference
 * works the other way round: it builds "%NAME%" from environ entries and stops after
 * kEnvReferenceScanLimit of them, so a text can expand even where detection reports false.
 */
#include "orv/support/env_strings.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "text_util.h"

namespace orv::support {
namespace {

std::optional<std::string_view> Lookup(std::string_view name) {
  const std::string exact(name);
  if (const char* v = std::getenv(exact.c_str()); v != nullptr) return std::string_view(v);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos && EqualsIgnoreCase(entry.substr(0, eq), name)) {
      return entry.substr(eq + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

bool HasEnvReference(std::string_view text) {
  const auto first = text.find('%');
  // Two different '%' positions are needed, so "50%" and "%ORV_X" return false here without any
  // scan.
  if (first == std::string_view::npos || first == text.rfind('%')) return false;
  std::size_t scanned = 0;
  for (char** e = environ; e != nullptr && *e != nullptr && scanned < kEnvReferenceScanLimit;
       ++e, ++scanned) {
    std::string_view entry(*e);
    // An empty entry ends the scan early.
    if (entry.empty()) break;
    const std::string_view name = entry.substr(0, entry.find('='));
    // An entry without a name would match any "%%".
    if (name.empty()) continue;
    const std::string reference = "%" + std::string(name) + "%";
    if (FindIgnoreCase(text, reference) != std::string_view::npos) return true;
  }
  return false;
}

std::string ExpandEnvStrings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto open = text.find('%', i);
    if (open == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    const auto close = text.find('%', open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(open));
      break;
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    // An empty name, as in "%%", is never looked up.
    auto value = name.empty() ? std::nullopt : Lookup(name);
    if (value) {
      out.append(*value);
      i = close + 1;
    } else {
      // Not a reference: keep it, and let its closing "%" open the next one.
      out.append(text.substr(open, close - open));
      // For "%ORV_MISSING%ORV_X%", the first pair is kept as "%ORV_MISSING" and i lands on the
      // second '%'. "%ORV_X%" then expands, giving "%ORV_MISSINGabc".
      i = close;
    }
  }
  return out;
}

}  // namespace orv::support
