/*
 * Answers questions about mounts from the text of a mount table and takes bindfs mounts down. The
 * three queries each read the table afresh through readMounts and parseMounts, then filter the
 * lines by target, type or source. Nothing is cached, so a caller can ask again after an unmount
 * and see the new state. Unmounting works on the given path without consulting the table.
 */
#include "ftp/master_views/bindfs_mounts.hpp"

#include "core/customer/customer_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/clean_path.hpp"
#include "core/fs/mount_root.hpp"
#include "core/fs/read_file.hpp"
#include "core/text/split.hpp"

namespace tamrel::ftp {

namespace {

bool isFuse(std::string_view type) {
    return type == "fuse.bindfs" || type == "fuse";
}

Result<std::vector<MountLine>> readMounts(const std::string& table) {
    auto text = fs::readFile(table);
    if (!text) return std::unexpected(text.error());
    return parseMounts(*text);
}

}  // namespace

std::vector<MountLine> parseMounts(std::string_view text) {
    std::vector<MountLine> mounts;
    for (std::string_view line : text::splitOn(text, '\n')) {
        auto fields = text::splitFields(line, " \t");
        // Skips blank lines and cut-off ones, so the three indexes below stay in range.
        if (fields.size() < 3) continue;
        // Decoding comes after the split: a path holding "\040" would otherwise break into two
        // fields at its blank.
        mounts.push_back({fs::unescapeMountField(fields[0]), fs::unescapeMountField(fields[1]),
                          std::string(fields[2])});
    }
    return mounts;
}

bool stillMounted(const std::string& path, const std::string& table) {
    auto mounts = readMounts(table);
    if (!mounts) return false;
    std::string cleaned = fs::cleanPath(path);
    for (const MountLine& m : *mounts) {
        if (m.target == cleaned && isFuse(m.type)) return true;
    }
    return false;
}

Result<std::map<std::string, std::string>> listMasterFTPMounts(const std::string& dir,
                                                               const std::string& table) {
    auto mounts = readMounts(table);
    if (!mounts) return std::unexpected(mounts.error());
    // The trailing slash keeps siblings out: for a `dir` ending in "/1", a mount below "/12" does
    // not match, nor does `dir` itself.
    std::string below = fs::cleanPath(dir) + "/";
    std::map<std::string, std::string> views;
    for (const MountLine& m : *mounts) {
        if (isFuse(m.type) && m.target.starts_with(below) &&
            m.source.starts_with(std::string(customer::fixedCustomersRoot) + "/")) {
            // When mounts are stacked on one target, the later line of the table wins.
            views[m.target] = m.source;
        }
    }
    return views;
}

Result<std::vector<std::string>> mountsAtOrBelow(const std::string& dir, const std::string& table) {
    auto mounts = readMounts(table);
    if (!mounts) return std::unexpected(mounts.error());
    std::string cleaned = fs::cleanPath(dir);
    std::vector<std::string> found;
    for (const MountLine& m : *mounts) {
        // Unlike listMasterFTPMounts, this keeps a stacked target once per line.
        if (m.target == cleaned || m.target.starts_with(cleaned + "/")) found.push_back(m.target);
    }
    return found;
}

Result<void> unmountBindfs(const std::string& mountPoint) {
    const exec::RunOptions quiet{.capture = exec::Capture::stderrOnly};
    if (exec::runChecked({"fusermount", "-u", mountPoint}, quiet).ok()) return {};
    return exec::runChecked({"umount", "-l", mountPoint}, quiet).check();
}

}  // namespace tamrel::ftp
