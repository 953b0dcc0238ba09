/*
 * Moves a domain's leftover nginx vhost files out of the directory it is given and can put them
 * back. Candidates are found by file name, then confirmed by reading their text, and a successful
 * rename is recorded as a from/to pair. The caller has to keep that list, since restoreMovedVhosts
 * works from it alone.
 */
#include "sites/vhosts/stale_vhosts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_paths.hpp"

namespace tamrel::sites {

std::vector<std::string> vhostFilesNamedFor(const std::string& dir, const std::string& domain) {
    const std::string suffix = "-" + lowerDomain(domain) + ".conf";
    std::vector<std::string> matches;
    // With the error code passed in, a directory that cannot be opened gives an empty result, not
    // an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (lowerDomain(entry.path().filename().string()).ends_with(suffix)) {
            matches.push_back(entry.path().string());
        }
    }
    // Directory order is unspecified; sorting makes the moves and their log lines repeatable.
    std::ranges::sort(matches);
    return matches;
}

std::vector<MovedVhost> disableStaleVhosts(const std::string& dir, const std::string& domain,
                                           const std::string& keep) {
    std::vector<MovedVhost> moved;
    std::vector<std::string> matches = vhostFilesNamedFor(dir, domain);
    if (matches.empty()) return moved;
    ::mkdir(nginx::sitesAvailableDir(), 0755);
    // Taken once, so the files of one call share a stamp: a-example.com.conf becomes
    // a-example.com.conf.stale-1700000000.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    for (const std::string& path : matches) {
        if (path == keep) continue;
        auto text = fs::readFile(path);
        if (!text) {
            logWarn("disableStaleVhosts: cannot read candidate, leaving it in place",
                    {{"path", path}, {"error", text.error()}});
            continue;
        }
        // The name alone is not proof: for example.com, x-shop-example.com.conf also ends in
        // -example.com.conf, though it may serve another host.
        if (!vhostServesHost(*text, domain)) continue;
        std::string to = fmt::format("{}/{}.stale-{}", nginx::sitesAvailableDir(),
                                     std::filesystem::path(path).filename().string(), now);
        if (std::rename(path.c_str(), to.c_str()) != 0) {
            logWarn("disableStaleVhosts: rename failed",
                    {{"path", path}, {"error", std::strerror(errno)}});
            continue;
        }
        logInfo("disableStaleVhosts: moved stale vhost", {{"from", path}, {"to", to}});
        // `to` is moved from here, hence the log line before it.
        moved.push_back({path, std::move(to)});
    }
    return moved;
}

void restoreMovedVhosts(const std::vector<MovedVhost>& moved) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        if (std::rename(it->to.c_str(), it->from.c_str()) != 0) {
            logError("rollback: failed to restore moved vhost",
                     {{"from", it->to}, {"to", it->from}, {"error", std::strerror(errno)}});
        }
    }
}

}  // namespace tamrel::sites
