/*
 * Builds the JSON listing of an open directory. listDirectory opens a stream of its own on the
 * caller's handle, describes each name by a stat that does not follow links, has small regular
 * files sampled for text, and sorts the collected rows before it emits them. Entries are reached
 * relative to the directory descriptor and not by a full path, so renaming the directory midway
 * does not lead the listing elsewhere.
 */
#include "sitetools/files/file_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/text/rfc3339.hpp"
#include "core/text/utf8.hpp"

namespace tamrel::sitetools {

namespace {

constexpr off_t textSniffLimit = 1 << 20;
constexpr std::size_t sniffBytes = 512;

// The first bytes of the regular file `name`, or nothing when it is no longer the file that was
// examined (a FIFO or device swapped in is opened without waiting and then left alone).
bool regularFileLooksLikeText(int dirFd, const char* name, const struct stat& seen) {
    fs::UniqueFd fd(
        ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return false;
    struct stat st {};
    // The name may stand for another file by now. Only device and inode together identify a file,
    // so both must match the earlier look.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != seen.st_ino ||
        st.st_dev != seen.st_dev) {
        return false;
    }
    char buffer[sniffBytes];
    std::size_t got = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until the sample is full
    // or the file ends.
    while (got < sniffBytes) {
        ssize_t n = ::read(fd.get(), buffer + got, sniffBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return looksLikeText(std::string_view(buffer, got));
}

// Keeps the two sort keys beside the finished JSON, so that ordering need not look into it.
struct Listed {
    std::string name;
    bool dir = false;
    Json entry;
};

}  // namespace

std::string permissionsText(mode_t mode) {
    std::string text = "-";
    const char letters[] = "rwx";
    for (int bit = 8; bit >= 0; --bit) {
        // Bit 8 is the owner's read bit and bit 0 the others' execute bit, and (8 - bit) % 3 runs
        // through r, w, x. For 0640 the bits 8, 7 and 5 are set, which gives "-rw-r-----".
        text += (mode & (1U << bit)) != 0 ? letters[(8 - bit) % 3] : '-';
    }
    return text;
}

bool looksLikeText(std::string_view head) {
    return head.find('\0') == std::string_view::npos && text::validUtf8(head);
}

Result<Json> listDirectory(int dirFd, const std::string& relative,
                           const std::string& pathForErrors) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so the stream needs
    // one apart from the caller's. Opening "." also works when `dirFd` is an O_PATH handle, which
    // could not be read itself.
    int readFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readFd < 0) return std::unexpected(fs::sysError("open", pathForErrors, errno));
    DIR* dir = ::fdopendir(readFd);
    if (dir == nullptr) {
        ::close(readFd);
        return std::unexpected(fs::sysError("open", pathForErrors, errno));
    }
    std::vector<Listed> listed;
    while (dirent* item = ::readdir(dir)) {
        std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        bool isDir = S_ISDIR(st.st_mode);
        std::string type = isDir ? "dir" : S_ISLNK(st.st_mode) ? "symlink" : "file";
        bool isText = S_ISREG(st.st_mode) && st.st_size < textSniffLimit &&
                      regularFileLooksLikeText(::dirfd(dir), item->d_name, st);
        // Drops the setuid, setgid and sticky bits as well as the file type: 04755 is reported as
        // 0755, so "mode" is the number 493.
        mode_t bits = st.st_mode & 0777;
        Json entry{{"name", name},
                   {"path", relative.empty() ? name : relative + "/" + name},
                   {"type", type},
                   {"size", static_cast<std::int64_t>(st.st_size)},
                   {"permissions", permissionsText(bits)},
                   {"mode", static_cast<std::uint32_t>(bits)},
                   {"modified_at", text::rfc3339Local(st.st_mtim)},
                   {"is_text", isText}};
        listed.push_back({std::move(name), isDir, std::move(entry)});
    }
    ::closedir(dir);
    std::ranges::sort(listed, [](const Listed& a, const Listed& b) {
        // The directory flag is compared first, so a directory "zoo" precedes a file "a.txt".
        // Names compare by byte value, which puts "B" (66) before "a" (97).
        if (a.dir != b.dir) return a.dir;
        return a.name < b.name;
    });
    Json out = Json::array();
    for (Listed& one : listed) out.push_back(std::move(one.entry));
    return out;
}

}  // namespace tamrel::sitetools
