#pragma once

// Pure rules of the group operations: the two detail elements, which names
// may become a directory or key below the group trees, and where a group's
// directory is.

#include <string>
#include <string_view>

#include "orv/base/text.h"

namespace orv::service::groups {

// "<orvConfigDetail url="/Groups/%s/%s" />"
std::string ConfigDetail(std::string_view model_key, std::string_view group);
// "<orvUpdateDetail url="/Groups/%s/%s/Config.dat" />"
std::string UpdateDetail(std::string_view model_key, std::string_view group);

// A group name that names exactly one key below a model key and one
// directory below Groups/<model key>: not empty, not "." or "..", and no
// "/", "\" or NUL.
bool IsSafeGroupName(std::string_view name);
// A model key that names one directory below Groups.
bool IsSafeModelKey(std::string_view name);

// <installation directory>/Groups/<model key>/<group name>
std::string GroupDirectory(std::string_view installation_directory, std::string_view model_key,
                           std::string_view group);

using base::EqualsIgnoreCase;

// `text` cut to at most `max_bytes`, never inside a UTF-8 sequence.
std::string_view CutText(std::string_view text, std::size_t max_bytes);

}  // namespace orv::service::groups
