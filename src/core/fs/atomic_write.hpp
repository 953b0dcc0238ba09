#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/fs/write_file.hpp"

namespace tamrel::fs {

// The common form of writeFile (core/fs/write_file.hpp): `content` is written aside and renamed
// over `path`, so readers see either the old or the new file, and the file gets exactly `mode`
// (the umask does not apply), also when a file with another mode was there. On failure the old
// file stays as it was. The new file belongs to the calling user.
Result<void> writeFileAtomic(const std::string& path, std::string_view content, mode_t mode);

// Like writeFileAtomic, but leaves the file alone when it already holds `content` (only its mode
// is corrected). Returns true when the content was written, so callers reload only on a change.
Result<bool> writeIfChanged(const std::string& path, std::string_view content, mode_t mode);

// writeIfChanged with the options of writeFile. With `keepExisting` an existing file keeps its
// mode, owner and group whether it is rewritten or not; otherwise they are corrected as above.
Result<bool> writeIfChanged(const std::string& path, std::string_view content,
                            const WriteOptions& options);

}  // namespace tamrel::fs
