/*
 * Finds Apache vhost files whose domain is not in a given list, and removes one such file on
 * request. The scan only reads: it sorts the directory's entries, drops directories, other
 * suffixes, the stock sites and known domains, and describes what is left. The removal does not
 * repeat that scan; it builds the path from the domain it is given and does its work in a callback
 * of the web-server change, whose error becomes the refusal.
 */
#include "sitetools/orphans/apache_orphan_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/text/ascii.hpp"
#include "core/txn/config_transaction.hpp"

namespace tamrel::sitetools {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view vhostSuffix = ".conf";

// Expects the name with its suffix already cut off, so "000-default.conf" arrives here as
// "000-default".
bool isFixedSite(std::string_view name) {
    return name == "000-default" || name == "default-ssl";
}

}  // namespace

std::vector<ApacheOrphan> findApacheOrphans(const std::vector<std::string>& knownDomains,
                                            const ApacheVhostDirs& dirs) {
    std::vector<ApacheOrphan> orphans;
    std::error_code ec;
    stdfs::directory_iterator dir(dirs.available, ec);
    if (ec) return orphans;
    std::vector<stdfs::directory_entry> entries;
    for (const auto& entry : dir) entries.push_back(entry);
    // A directory iterator promises no order, so the entries are collected first and sorted by
    // file name.
    std::ranges::sort(entries, {}, [](const auto& e) { return e.path().filename().string(); });

    std::set<std::string> known;
    // Both sides are lowered before comparing, so a file "Example.COM.conf" is covered by a known
    // "example.com".
    for (const std::string& domain : knownDomains) known.insert(text::toLowerAscii(domain));
    for (const auto& entry : entries) {
        const std::string file = entry.path().filename().string();
        std::error_code typeError;
        if (entry.is_directory(typeError) || !file.ends_with(vhostSuffix)) continue;
        const std::string domain = file.substr(0, file.size() - vhostSuffix.size());
        if (isFixedSite(domain) || known.contains(text::toLowerAscii(domain))) continue;
        struct stat st {};
        const std::string path = entry.path().string();
        // lstat looks at the entry itself, so a link reports its own size and not its target's. If
        // the call fails, the file is still listed, with size 0.
        const std::int64_t size = ::lstat(path.c_str(), &st) == 0 ? st.st_size : 0;
        const std::string enabled = fmt::format("{}/{}", dirs.enabled, file);
        orphans.push_back({.domain = domain,
                           .availablePath = path,
                           .enabled = ::lstat(enabled.c_str(), &st) == 0,
                           .sizeBytes = size});
    }
    logInfo("apache orphan scan", {{"known_domains", known.size()},
                                   {"vhost_files", entries.size()},
                                   {"orphans", orphans.size()}});
    return orphans;
}

Outcome<> removeApacheOrphan(const Config& cfg, const std::string& domain,
                             const ApacheVhostDirs& dirs) {
    const std::string path = fmt::format("{}/{}{}", dirs.available, domain, vhostSuffix);
    auto cleaned =
        nginx::applyWebserverChange(cfg, "apache-orphan-cleanup " + domain, [&]() -> Result<void> {
            (void)exec::runChecked({"a2dissite", domain}, {.capture = exec::Capture::combined});
            // A file that is already gone counts as removed, so repeating a clean-up succeeds. Any
            // other error makes the callback fail.
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
                return failf("remove {}: {}", path, std::strerror(errno));
            }
            return {};
        });
    if (!cleaned) return tamrel::refuse(500, cleaned.error().text(), "Cleanup fehlgeschlagen");
    logInfo("apache orphan cleaned up", {{"domain", domain}});
    return {};
}

}  // namespace tamrel::sitetools
