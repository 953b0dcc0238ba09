/*
 * Lists, rewrites and restores vhost files for the start-up steps. rewriteVhost resolves a link
 * first and hands back the resolved path with the old bytes, which the caller keeps and gives to
 * restoreVhosts if nginx refuses the change.
 */
#include "startup/vhost_files.hpp"

#include <filesystem>
#include <system_error>

#include "core/fs/glob_paths.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"

namespace tamrel::startup {

std::vector<std::string> vhostFiles(const std::string& dir) {
    return fs::globPaths(dir + "/*.conf");
}

Result<std::string> fileBehindLink(const std::string& path) {
    std::error_code ec;
    // A path that is missing or cannot be examined also counts as no link and comes back
    // unchanged.
    if (!std::filesystem::is_symlink(path, ec)) return path;
    std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (ec) return failf("resolve {}: {}", path, ec.message());
    return target.string();
}

Result<patchedVhostFile> rewriteVhost(const std::string& path, std::string original,
                                      std::string_view content) {
    auto file = fileBehindLink(path);
    if (!file) return std::unexpected(file.error());
    if (auto written = fs::writeFile(*file, content, {.mode = 0644, .keepExisting = true});
        !written) {
        return std::unexpected(written.error());
    }
    // The resolved file is recorded, not the link, so a rollback reaches the same file even if the
    // link has changed since.
    return patchedVhostFile{.path = std::move(*file), .original = std::move(original)};
}

void restoreVhosts(const std::vector<patchedVhostFile>& files) {
    for (const patchedVhostFile& file : files) {
        if (auto written =
                fs::writeFile(file.path, file.original, {.mode = 0644, .keepExisting = true});
            !written) {
            logError("hardening: rollback write failed",
                     {{"file", file.path}, {"error", written.error()}});
        }
    }
}

}  // namespace tamrel::startup
