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
};

// Reads the file if there is one. A file that exists but cannot be read fails, since it could not
// be put back.
Result<PriorFile> capturePriorFile(const std::string& path);

// The capture of a regular file the caller opened confined already (O_NONBLOCK), read within
// core's bound for files others can write; `path` names it in the capture and in errors.
Result<PriorFile> capturePriorFileAt(int fd, std::string path);

// Writes the old content back aside and renamed into place, with its old mode and owner, or
// removes the file when there was none (a file already gone is fine).
Result<void> restorePriorFile(const PriorFile& prior);

// The capture as an undo record keeps it ({"path", "content" (null: no file), "mode"}), and back.
Json priorFileRecord(const PriorFile& prior);
PriorFile priorFileFromRecord(const Json& record);

}  // namespace tamrel
