/*
 * Answers with a single stat call, so a path that stat cannot reach counts as absent.
 */
#include "core/fs/file_exists.hpp"

#include <sys/stat.h>

namespace tamrel::fs {

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace tamrel::fs
