/*
 * Builds the XML detail elements and the filesystem path for a group under a model key, checks
 * that names stay inside their tree, and trims text to a byte limit without splitting a UTF-8
 * sequence. ConfigDetail and UpdateDetail share UrlElement, which escapes both names for use
 * inside an attribute value. GroupDirectory joins the names as given and does no checking of its
 * own.
 */
#include "orv/service/groups/group_rules.h"

#include <algorithm>

#include "orv/base/text.h"
#include "orv/core/registry_xml.h"
#include "orv/core/schema.h"

namespace orv::service::groups {
namespace {

std::string UrlElement(std::string_view head, std::string_view model_key, std::string_view group,
                       std::string_view tail) {
  std::string out(head);
  out.append("/Groups/");
  // Only the two names are escaped; head and tail are fixed markup. Per the tests, "A&B" becomes
  // "A&amp;B", and '"' and '<' are escaped while '>' stays as it is.
  core::AppendEscapedAttribute(&out, model_key);
  out.push_back('/');
  core::AppendEscapedAttribute(&out, group);
  out.append(tail);
  return out;
}

}  // namespace

std::string ConfigDetail(std::string_view model_key, std::string_view group) {
  return UrlElement("<orvConfigDetail url=\"", model_key, group, "\" />");
}

std::string UpdateDetail(std::string_view model_key, std::string_view group) {
  return UrlElement("<orvUpdateDetail url=\"", model_key, group, "/Config.dat\" />");
}

bool IsSafeModelKey(std::string_view name) { return core::schema::IsSafePathComponent(name); }

bool IsSafeGroupName(std::string_view name) {
  // Group names must also have no backslash, because the store uses it as a key path separator and
  // such a name would reach a nested key; model keys may contain one.
  return core::schema::IsSafePathComponent(name) && name.find('\\') == std::string_view::npos;
}

std::string GroupDirectory(std::string_view installation_directory, std::string_view model_key,
                           std::string_view group) {
  std::string path(installation_directory);
  // An empty or slash-less directory gets exactly one '/', so "/opt/k" and "/opt/k/" both give
  // "/opt/k/Groups/...".
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(core::schema::kGroupsDir);
  path.push_back('/');
  path.append(model_key);
  path.push_back('/');
  path.append(group);
  return path;
}

std::string_view CutText(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[max_bytes] exists here because size > max_bytes, and it is the first byte left out.
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the cut sequence.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) --end;
  // Example: for "ab\xC3\xA9" and 3, index 3 holds 0xA9, a continuation byte, so end steps to 2,
  // which holds the lead byte 0xC3, and "ab" is returned. If every byte down to 0 is a
  // continuation byte, the result is empty.
  return text.substr(0, end);
}

}  // namespace orv::service::groups
