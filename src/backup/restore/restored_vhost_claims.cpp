/*
 * Takes vhosts that clash with another customer's names out of nginx's reach, in two passes. The
 * first lists the candidates in full and sorts them, so no rename happens while a directory is
 * still being read. The second asks the claim check about one vhost at a time and renames a
 * refused one before the next is checked, which is why the sort order decides which side of a
 * clash gives way.
 */
#include "backup/restore/restored_vhost_claims.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "core/customer/vhost_claim.hpp"
#include "core/customer/vhost_text.hpp"
#include "core/fs/path_parts.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_paths.hpp"

namespace tamrel::backup {

namespace {

struct EnabledVhost {
    std::string path;
    std::string customer;
    std::vector<std::string> serverNames;
    struct timespec modified {};
};

// The customers' vhosts nginx loads, oldest first, then in name order.
std::vector<EnabledVhost> enabledCustomerVhosts(const Config& cfg) {
    std::vector<EnabledVhost> vhosts;
    for (const std::string& dir : nginx::enabledVhostDirs(cfg)) {
        // With the error code passed in, a directory that cannot be opened yields no entries
        // instead of throwing, and the other directories are still listed.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            std::string path = entry.path().string();
            if (!path.ends_with(".conf")) continue;
            // stat follows links, so for a linked vhost the type and the time are the target's,
            // while the later rename moves the link itself.
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            auto text = fs::readFile(path);
            if (!text) continue;
            auto owner = customer::vhostFileCustomer(*text);
            if (!owner) continue;
            vhosts.push_back({std::move(path), std::move(*owner), customer::vhostServerNames(*text),
                              st.st_mtim});
        }
    }
    // Nanoseconds split vhosts of the same second, and the path settles equal times, so the result
    // does not depend on the directory's listing order.
    std::ranges::sort(vhosts, [](const EnabledVhost& a, const EnabledVhost& b) {
        return std::tie(a.modified.tv_sec, a.modified.tv_nsec, a.path) <
               std::tie(b.modified.tv_sec, b.modified.tv_nsec, b.path);
    });
    return vhosts;
}

}  // namespace

std::vector<SetAsideVhost> setAsideClaimedVhosts(const Config& cfg) {
    std::vector<SetAsideVhost> setAside;
    // Taken once, so every vhost moved by one call carries the same suffix.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    for (const EnabledVhost& vhost : enabledCustomerVhosts(cfg)) {
        auto claimed = customer::checkVhostClaim(
            cfg, {.customer = vhost.customer, .serverNames = vhost.serverNames});
        if (claimed) continue;
        ::mkdir(nginx::sitesAvailableDir(), 0755);
        // At 1700000000, "shop.conf" becomes "shop.conf.stale-1700000000", which no longer passes
        // the ".conf" filter above.
        std::string to = fmt::format("{}/{}.stale-{}", nginx::sitesAvailableDir(),
                                     fs::baseName(vhost.path), now);
        if (std::rename(vhost.path.c_str(), to.c_str()) != 0) {
            logError("restored vhost serves another customer's domain and cannot be set aside",
                     {{"path", vhost.path},
                      {"conflict", claimed.error()},
                      {"error", fs::sysError("rename", vhost.path, errno)}});
            continue;
        }
        logWarn("restored vhost set aside: it serves another customer's domain",
                {{"from", vhost.path}, {"to", to}, {"conflict", claimed.error()}});
        // `to` is moved only here because the log entry before it still reads it.
        setAside.push_back({vhost.path, std::move(to), claimed.error().text()});
    }
    return setAside;
}

}  // namespace tamrel::backup
