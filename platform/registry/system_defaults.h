// System-wide defaults for the per-user store: the same text form as the
// user's own file (registry_format.h), kept by an administrator in
// quorvane/registry under each folder of $XDG_CONFIG_DIRS (/etc/xdg when it
// is unset). A value found there stands in, when reading through
// TRegIniFile, for the same value missing from the user's store; the user's
// own value always wins. Folders earlier in the list win over later ones.
// Nothing here ever writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry_format.h"

namespace RegStore {

// The defaults files to look in, most important first, whether or not they
// exist. Relative folders in XDG_CONFIG_DIRS are ignored, as the rule says.
std::vector<std::string> SystemDefaultsPaths();

// The value Name of key Path (names below HKEY_CURRENT_USER, separated by
// backslashes) in the first defaults file that has it. A file that cannot
// be read or parsed is skipped, with one notice while it stays the same.
std::optional<Value> SystemDefaultValue(const std::string& Path, const std::string& Name);

}  // namespace RegStore
