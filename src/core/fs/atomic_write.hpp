#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::fs {

// Replaces `path` with `content` so that readers see either the old or the new file, never a
// half-written one: the text goes to "<path>.tamrel-new" in the same directory, is flushed to
// disk and renamed over `path`. The file gets exactly `mode` (the umask does not apply), also
// when a file with another mode was there. On failure the old file stays as it was and the
// temporary file is removed. The new file belongs to the calling user; writers of the same path
// must not run at the same time, since they share the temporary name.
Result<void> writeFileAtomic(const std::string& path, std::string_view content, mode_t mode);

// Like writeFileAtomic, but leaves the file alone when it already holds `content` (only its mode
// is corrected). Returns true when the content was written, so callers reload only on a change.
Result<bool> writeIfChanged(const std::string& path, std::string_view content, mode_t mode);

}  // namespace tamrel::fs
