/*
 * Recognises mounts in two ways: isMountRoot asks statx about one open handle, while
 * mountPointsBelow takes the mount points from the kernel's table. The overload without a text
 * loads /proc/self/mountinfo and hands it to the other, which splits each line into fields, undoes
 * the escapes and keeps the points below one of the directories.
 */
#include "core/fs/mount_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/fs/read_file.hpp"
#include "core/text/split.hpp"

#include "core/fs/sys_error.hpp"

namespace tamrel::fs {

Result<bool> isMountRoot(int fd, const std::string& pathForErrors) {
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &stx) != 0) {
        return std::unexpected(sysError("stat", pathForErrors, errno));
    }
    // The mask tells whether this attribute is reported at all; where it is not, the answer is
    // false.
    return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

std::string unescapeMountField(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // The first digit stops at 3 so that the value fits a byte. "\040" gives 0*64 + 4*8 + 0 =
        // 32, a blank; a backslash without three such digits is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

namespace {

bool strictlyBelow(std::string_view path, std::string_view dir) {
    if (dir == "/") return path.size() > 1 && path.starts_with('/');
    // The character after the prefix must be a slash, so /srv/ab is not below /srv/a.
    return path.size() > dir.size() + 1 && path.starts_with(dir) && path[dir.size()] == '/';
}

}  // namespace

std::vector<std::string> mountPointsBelow(std::string_view mountinfo,
                                          const std::vector<std::string>& dirs) {
    std::vector<std::string> below;
    for (std::string_view line : text::splitOn(mountinfo, '\n')) {
        // "<id> <parent> <major:minor> <root> <mount point> …"
        std::vector<std::string_view> fields = text::splitFields(line, " ");
        if (fields.size() < 5) continue;
        std::string point = unescapeMountField(fields[4]);
        bool inside = std::ranges::any_of(
            dirs, [&](const std::string& dir) { return strictlyBelow(point, dir); });
        // Mounts stacked on one point have a line each in the table, hence the search for
        // duplicates.
        if (inside && std::ranges::find(below, point) == below.end()) below.push_back(point);
    }
    return below;
}

std::vector<std::string> mountPointsBelow(const std::vector<std::string>& dirs) {
    auto table = readFile("/proc/self/mountinfo");
    if (!table) return {};
    return mountPointsBelow(*table, dirs);
}

}  // namespace tamrel::fs
