#pragma once

#include <string>
#include <string_view>

namespace tamrel::wordpress {

// The PHP script wp-cli's eval-file runs to change a login name (wp-cli has no command for it).
// Both names stand in it only base64-encoded, so no character of a name can change the script.
// It refuses a missing old login ("user not found: …") and a new one another user has
// ("username already taken: …"; a change of letter case alone passes), on its error output with
// exit status 1, and prints "OK" after the change.
std::string renameAdminScript(std::string_view oldName, std::string_view newName);

// Whether `name` is one of the login names password guessing tries first, in any letter case.
bool isWeakAdminName(std::string_view name);

}  // namespace tamrel::wordpress
