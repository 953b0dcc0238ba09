#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "core/error/error.hpp"
#include "core/json/json.hpp"

namespace tamrel {

// What a file held before a request changed it, so that undoing the change puts back another
// site's file instead of deleting it.
struct PriorFile {
    std::string path;
    std::optional<std::string> content;  // unset: there was no file
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    // Set when the path was a symbolic link: its target as it reads, put back as a link. The
    // fields above then tell the regular file it led to, at `behind` (unset content: it led to
    // no regular file), since a change may have written through the link.
    std::optional<std::string> link{};
    std::string behind{};
};

// Reads the file if there is one; a link is taken as a link, with the file it leads to. A file
// that exists but cannot be read fails, since it could not be put back.
Result<PriorFile> capturePriorFile(const std::string& path);

// The capture of a regular file the caller opened confined already (O_NONBLOCK), read within
// core's bound for files others can write; `path` names it in the capture and in errors.
Result<PriorFile> capturePriorFileAt(int fd, std::string path);

// Writes the old content back aside and renamed into place, with its old mode and owner, or
// removes the file when there was none (a file already gone is fine). A captured link is made
// again in place of whatever stands at the path, and the file it leads to gets its old content
// back when that changed.
Result<void> restorePriorFile(const PriorFile& prior);

// The capture as an undo record keeps it ({"path", "content" (null: no file), "mode", and for a
// link "link" and "behind"}), and back.
Json priorFileRecord(const PriorFile& prior);
PriorFile priorFileFromRecord(const Json& record);

}  // namespace tamrel
