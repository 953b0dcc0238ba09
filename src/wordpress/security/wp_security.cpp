/*
 * Holds the helpers that the hardening and the security scan share. Two work on the text of
 * wp-config.php alone and touch no file; the others examine or read an entry by name at a
 * directory handle, so that a path changed meanwhile cannot lead them elsewhere.
 */
#include "wordpress/security/wp_security.hpp"

#include <fcntl.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::wordpress {

namespace {

constexpr std::string_view stopEditingComment = "/* That's all, stop editing!";

// Expects a trimmed line, as a leading blank would hide the marker.
bool isCommentLine(std::string_view trimmed) {
    for (std::string_view marker : {"//", "#", "*", "/*"}) {
        if (trimmed.starts_with(marker)) return true;
    }
    return false;
}

}  // namespace

bool wpConfigActiveContains(std::string_view text, std::string_view needle) {
    size_t start = 0;
    // The bound is inclusive so that the text after the last newline is looked at too: for "a\n"
    // start goes from 0 to 2, sees an empty line there, and ends at 3.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        std::string_view trimmed = text::trimSpace(line);
        if (!trimmed.empty() && !isCommentLine(trimmed) &&
            line.find(needle) != std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::optional<std::string> wpConfigWithFileEditDisallowed(std::string_view text) {
    if (text.find("DISALLOW_FILE_EDIT") != std::string_view::npos) return std::nullopt;
    size_t at = text.find(stopEditingComment);
    if (at == std::string_view::npos) return std::nullopt;
    // The define has to come before this comment, because the usual wp-config.php loads WordPress
    // right after it and a later define would have no effect.
    std::string out(text.substr(0, at));
    out += "define('DISALLOW_FILE_EDIT', true);\n";
    out += text.substr(at);
    return out;
}

std::optional<struct stat> wpEntryAt(int dirFd, const char* name) {
    struct stat st {};
    // AT_FDCWD is negative too; without the first test it would look the name up in the process's
    // working directory.
    if (dirFd < 0 || ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

Result<WPFileText> readWPFileAt(int dirFd, const char* name, const std::string& dirPath,
                                std::optional<uid_t> customerUid) {
    const std::string path = dirPath + "/" + name;
    fs::UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        // Saved at once, since building the messages may change errno.
        int err = errno;
        if (err == ELOOP) return fail("open " + path + ": symbolic link", ErrorCode::invalidInput);
        return std::unexpected(fs::sysError("open", path, err));
    }
    WPFileText out;
    if (::fstat(fd.get(), &out.st) != 0) return std::unexpected(fs::sysError("stat", path, errno));
    // Owner and link count come from the open handle, so they belong to the very file that is
    // read. Without a customerUid the comparison holds for every owner, and each file with several
    // names is refused.
    if (out.st.st_nlink > 1 && out.st.st_uid != customerUid) {
        return fail("read " + path + ": file with several names belongs to someone else",
                    ErrorCode::invalidInput);
    }
    auto text = fs::readRegularFile(fd.get(), path);
    if (!text) return std::unexpected(text.error());
    out.text = std::move(*text);
    return out;
}

std::string wpPermissionText(mode_t mode) {
    return fmt::format("{:o}", mode & 0777);
}

}  // namespace tamrel::wordpress
