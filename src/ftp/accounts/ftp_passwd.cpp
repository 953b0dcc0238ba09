/*
 * Reads and edits ProFTPD's user file as text. The content functions split it at line feeds,
 * change or drop the lines of one account and join the rest unchanged; the functions for removal
 * and password change read the file, call one of these and replace the file as a whole. A new
 * account is instead appended in place. None of the functions takes the lock that ftpPasswdLock
 * hands out, so a caller that tests and then edits must hold it over both.
 */
#include "ftp/accounts/ftp_passwd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "core/fs/write_file.hpp"
#include "core/text/split.hpp"

namespace tamrel::ftp {

namespace {

// No access for others, since the file holds password hashes. It applies when the file is made; an
// existing file keeps its mode.
constexpr mode_t passwdMode = 0640;

Result<std::string> readPasswd() {
    auto content = fs::readFile(ftpPasswdPath);
    if (!content) return wrap("read ftpd.passwd", content.error());
    return content;
}

// The lines joined again with line feeds: the inverse of splitOn.
std::string joinLines(const std::vector<std::string>& lines) {
    return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

Result<void> rewriteFTPPasswd(std::string_view content) {
    auto written = fs::writeFile(
        ftpPasswdPath, content,
        {.mode = passwdMode, .keepExisting = true, .placement = fs::Placement::aside});
    if (!written) return wrap("write ftpd.passwd", written.error());
    return {};
}

std::mutex& ftpPasswdLock() {
    static std::mutex lock;
    return lock;
}

bool isAccountLine(std::string_view line, std::string_view name) {
    // The colon after the name keeps "bob" from matching "bobby:...". The size test comes first so
    // that the index is valid: a line that is just "bob" has no fourth character to look at.
    return line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':';
}

std::string ftpUserLine(std::string_view name, std::string_view hash, FTPOwner owner,
                        std::string_view home) {
    // Nothing is escaped, so name, hash and home must arrive without colons and line feeds; either
    // would shift the fields or start another line.
    return fmt::format("{}:{}:{}:{}:FTP User:{}:/bin/false\n", name, hash, owner.uid, owner.gid,
                       home);
}

std::string withoutFTPUser(std::string_view content, std::string_view name) {
    std::vector<std::string> kept;
    // Content ending in a line feed yields an empty last piece, which is kept and gives the line
    // feed back when joined.
    for (std::string_view line : text::splitOn(content, '\n')) {
        if (!isAccountLine(line, name)) kept.emplace_back(line);
    }
    return joinLines(kept);
}

std::optional<std::string> withFTPPassword(std::string_view content, std::string_view name,
                                           std::string_view hash) {
    std::vector<std::string> lines;
    bool seen = false;
    for (std::string_view line : text::splitOn(content, '\n')) {
        if (!isAccountLine(line, name)) {
            lines.emplace_back(line);
            continue;
        }
        seen = true;
        // At most seven pieces: a colon inside the last field stays part of it.
        std::vector<std::string_view> fields;
        std::string_view rest = line;
        // Six cuts at most: "a:b:c:d:e:f:g:h" gives "a" to "f" and the rest "g:h". A line with
        // three fields stops early, misses the count of seven below and is joined again unchanged,
        // though it still counts as seen.
        while (fields.size() < 6) {
            size_t colon = rest.find(':');
            if (colon == std::string_view::npos) break;
            fields.push_back(rest.substr(0, colon));
            rest.remove_prefix(colon + 1);
        }
        fields.push_back(rest);
        if (fields.size() == 7) fields[1] = hash;
        lines.push_back(fmt::format("{}", fmt::join(fields, ":")));
    }
    if (!seen) return std::nullopt;
    return joinLines(lines);
}

bool ftpUserExists(std::string_view name) {
    auto content = fs::readFile(ftpPasswdPath);
    // A missing file thus lets a create go on to appendFTPUser, which makes it.
    if (!content) return false;
    for (std::string_view line : text::splitOn(*content, '\n')) {
        if (isAccountLine(line, name)) return true;
    }
    return false;
}

Result<void> appendFTPUser(std::string_view name, std::string_view hash, std::string_view home,
                           FTPOwner owner) {
    // Opened for reading too, because the last byte is examined below; O_NOFOLLOW makes the open
    // fail when the file itself is a symbolic link.
    fs::UniqueFd fd(
        ::open(ftpPasswdPath, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, passwdMode));
    if (!fd) return wrap("open ftpd.passwd", fs::sysError("open", ftpPasswdPath, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return wrap("open ftpd.passwd", fs::sysError("stat", ftpPasswdPath, errno));
    }
    std::string line = ftpUserLine(name, hash, owner, home);
    // Preset to a line feed, so an empty file or a failed read adds no separator. A file ending in
    // "/bin/false" gets "\nbob:..." in the same write as the new line.
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') {
        line.insert(line.begin(), '\n');
    }
    if (auto written = fs::writeAll(fd.get(), line, ftpPasswdPath); !written) {
        return wrap("write ftpd.passwd", written.error());
    }
    return {};
}

Result<void> removeFTPUser(std::string_view name) {
    auto content = readPasswd();
    if (!content) return std::unexpected(content.error());
    return rewriteFTPPasswd(withoutFTPUser(*content, name));
}

Result<void> updateFTPPassword(std::string_view name, std::string_view hash) {
    auto content = readPasswd();
    if (!content) return std::unexpected(content.error());
    auto changed = withFTPPassword(*content, name, hash);
    if (!changed) return failf("user {} not found in ftpd.passwd", name);
    return rewriteFTPPasswd(*changed);
}

}  // namespace tamrel::ftp
