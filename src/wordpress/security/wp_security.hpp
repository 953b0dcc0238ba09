#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::wordpress {

// Whether some active line of the wp-config.php text `text` holds `needle`. A line is active when,
// trimmed of blanks, it is not empty and does not begin with "//", "#", "*" or "/*"; the needle
// is searched in the untrimmed line, so a definition followed by a trailing comment counts and a
// commented-out one does not.
bool wpConfigActiveContains(std::string_view text, std::string_view needle);

// `text` with the line "define('DISALLOW_FILE_EDIT', true);" put in front of the first
// "/* That's all, stop editing!" comment; nothing when the text names DISALLOW_FILE_EDIT anywhere
// already (set, unset or commented out) or has no such comment, so it stays as it is.
std::optional<std::string> wpConfigWithFileEditDisallowed(std::string_view text);

// The entry `name` of the directory held by `dirFd` (an O_PATH handle), examined as itself, a
// link never followed; nothing when it does not exist or cannot be examined.
std::optional<struct stat> wpEntryAt(int dirFd, const char* name);

// A customer's file as read, with its details.
struct WPFileText {
    std::string text;
    struct stat st {};
};

// The text of the regular file `name` in the directory held by `dirFd`: opened without following
// a link and without waiting on a FIFO, read only up to the bound of a customer's file. A file
// with several names that is not `customerUid`'s (a hard link to a file of the system, say) is
// refused: "read <path>: file with several names belongs to someone else".
Result<WPFileText> readWPFileAt(int dirFd, const char* name, const std::string& dirPath,
                                std::optional<uid_t> customerUid);

// A file mode's nine permission bits in octal without a leading zero ("640").
std::string wpPermissionText(mode_t mode);

}  // namespace tamrel::wordpress
