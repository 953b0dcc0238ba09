/*
 * Loads a file whole into memory for the editor, under a fixed size limit. readFileForEditor pins
 * the entry, judges type, owner and size by the pinned stat, then reopens the same inode and hands
 * it to readUpTo. The limit is checked on the stat, which refuses a large file before any read,
 * and again while reading, because the file may grow in between.
 */
#include "sitetools/files/editor_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/sys_error.hpp"
#include "sitetools/files/confined_entry.hpp"
#include "sitetools/files/filemanager_answer.hpp"

namespace tamrel::sitetools {

namespace {

// 2 << 20 is 2 * 1,048,576 = 2,097,152 bytes. Both checks use >, so a file of exactly that size is
// still accepted.
constexpr off_t editorLimit = 2 << 20;
constexpr const char* tooLarge = "file too large for editor (max 2 MiB)";

// Reads the whole file, refusing one that grew past the editor's limit since it was examined.
Result<std::string> readUpTo(int fd, off_t limit, const std::string& path) {
    std::string content;
    char buffer[64 * 1024];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that arrives before any byte was read is no failure; the read is simply
        // repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(fs::sysError("read", path, errno));
        if (n == 0) return content;
        content.append(buffer, static_cast<std::size_t>(n));
        // Checked after each append, so the content never holds more than one buffer (64 KiB)
        // beyond the limit.
        if (content.size() > static_cast<std::size_t>(limit)) {
            return fail(tooLarge, ErrorCode::invalidInput);
        }
    }
}

}  // namespace

Outcome<EditorFile> readFileForEditor(const CustomerPath& path) {
    auto held = holdEntry(path);
    if (!held) {
        if (leavesHome(held.error())) return refuseFile(403, held.error().text());
        return refuseFile(404, "file not found");
    }
    const struct stat& st = held->st;
    if (S_ISDIR(st.st_mode)) return refuseFile(400, "path is a directory");
    // A FIFO, socket or device is never opened: reading it could block or have effects.
    if (!S_ISREG(st.st_mode)) return refuseFile(400, "path is not a regular file");
    if (foreignHardLink(st, path.account.uid)) {
        return refuseFile(403, std::string(outsideCustomerDirectory));
    }
    if (st.st_size > editorLimit) return refuseFile(413, tooLarge);
    auto fd = reopenHeld(held->fd.get(), O_RDONLY, path.absolute);
    if (!fd) return refuseFile(500, fd.error().text());
    auto content = readUpTo(fd->get(), editorLimit, path.absolute);
    if (!content) {
        // readUpTo marks its own limit refusal as invalidInput, so a file that grew gets the same
        // 413 as one that was too large from the start.
        int status = errorIs(content.error(), ErrorCode::invalidInput) ? 413 : 500;
        return refuseFile(status, content.error().text());
    }
    return EditorFile{.content = std::move(*content)};
}

}  // namespace tamrel::sitetools
