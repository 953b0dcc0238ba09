#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::staging {

// "/var/www/customers/<user>": staging copies always live in this home, whatever WEB_ROOT says.
std::string stagingHome(std::string_view user);

// The user names the staging routes take: 1 to 32 lower-case letters, digits and underscores.
bool stagingUsernameValid(std::string_view user);

// The textual check of a staging directory: inside the customer's home, no ".." anywhere, and
// "staging" in the part below the home. Nothing is looked up on disk.
bool stagingPathValid(std::string_view user, std::string_view path);

// The textual check of a production root: inside the customer's home and no "..".
bool productionRootValid(std::string_view user, std::string_view root);

// What the staging routes require of the trees root copies into, deletes and rewrites, beyond
// the textual checks: both paths are plain paths inside the home (letters, digits and ._@+/-)
// with no symbolic link on the way, so a link cannot lead root into another customer's tree, and
// neither lies inside the other (or is the same), so a copy never reads what it writes or
// deletes. Fails with the reason; the routes answer "invalid path" or their own refusal.
Result<void> checkStagingLayout(std::string_view user, std::string_view stagingPath,
                                std::string_view productionRoot);

// The same for a staging path alone (delete): inside the home, no link on the way.
Result<void> checkStagingPathOnDisk(std::string_view user, std::string_view stagingPath);

// True when `inner` is `outer` or lies below it; both cleaned absolute paths.
bool pathWithin(std::string_view inner, std::string_view outer);

}  // namespace tamrel::staging
