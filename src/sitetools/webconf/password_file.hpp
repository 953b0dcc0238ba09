#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/txn/prior_file.hpp"

#include "sitetools/webconf/protected_path.hpp"

namespace tamrel::sitetools {

// The password file of a protected path lies in the customer's home, which the customer owns,
// under a name the customer can compute. So the agent never follows a link there: it reads the
// file opened beneath the home without following links, writes a new file aside and renames it
// into place (a planted link is replaced, never written through), and removes by name.

// The file as it is now, for putting it back with restorePriorFile (which writes aside or
// removes by name). A link or anything but a regular file at the name counts as no file.
Result<PriorFile> capturePasswordFile(std::string_view user, std::string_view hash,
                                      const ProtectionDirs& dirs = {});

// Writes the password lines: owner root, group www-data (nginx's workers read the file on every
// request to the protected path), mode 0640. Without a www-data group the file stays root's
// group.
Result<void> writePasswordFile(std::string_view user, std::string_view hash,
                               std::string_view content, const ProtectionDirs& dirs = {});

// True when a regular file (not a link) stands at the password file's name.
bool passwordFileExists(std::string_view user, std::string_view hash,
                        const ProtectionDirs& dirs = {});

// Removes the file by name; a missing one is fine. Fails with "remove <path>: <reason>".
Result<void> removePasswordFile(std::string_view user, std::string_view hash,
                                const ProtectionDirs& dirs = {});

}  // namespace tamrel::sitetools
