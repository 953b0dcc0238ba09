/*
 * Puts service vhosts that were moved aside back into the enabled directory. The copies are
 * reduced to the newest one per original name, and each is then held against the host names
 * already served and the certificate files on disk before it is renamed back inside one nginx
 * change. The steps share two collections: the set of served names grows with each move, and the
 * list of moves is what gets undone on a refusal and logged on success.
 */
#include "sites/vhosts/restore_moved_vhosts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <re2/re2.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"
#include "core/txn/service_change.hpp"
#include "sites/vhosts/stale_vhosts.hpp"

namespace tamrel::sites {

namespace {

// The agent's own service vhosts, by the start of their names.
constexpr std::array<std::string_view, 3> serviceVhostPrefixes = {
    "09-tamrel-mta-sts-", "10-tamrel-autoconfig-", "groupware-"};

// Only the start of the name counts: "groupware-example.com.conf" is a service vhost, while a
// site's "<user>-<domain>.conf" is one only if the user name itself begins like that.
bool isServiceVhost(std::string_view name) {
    return std::ranges::any_of(serviceVhostPrefixes,
                               [&](std::string_view prefix) { return name.starts_with(prefix); });
}

// The newest copy of each service vhost: per vhost name, the greatest path (stamps of equal
// length sort by time).
std::map<std::string, std::string> newestServiceCopies(const std::vector<std::string>& copies) {
    std::map<std::string, std::string> newest;
    for (const std::string& path : copies) {
        std::string name = std::filesystem::path(path).filename().string();
        // The suffix has to go before the name can serve as key and later as target:
        // "groupware-a.conf.stale-1700000000" becomes "groupware-a.conf".
        RE2::Replace(&name, patterns::staleVhostSuffixPattern(), "");
        if (!isServiceVhost(name)) continue;
        // A new name starts with an empty string, which is less than any path, so its first copy
        // is always taken. Of the stamps 1700000100 and 1700000200 the second one stays.
        std::string& kept = newest[name];
        if (path > kept) kept = path;
    }
    return newest;
}

// lstat does not follow links, so a link whose target is gone still counts as present.
bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// One finished rename from copy to target, kept so that it can be reversed.
struct MovedBack {
    std::string name;
    std::string target;
    std::string copy;
};

}  // namespace

std::set<std::string> servedHostnames(const std::string& dir) {
    std::set<std::string> served;
    for (const std::string& path : fs::globPaths(dir + "/*.conf")) {
        auto text = fs::readFile(path);
        // The names of an unreadable file are left out, so they count as not served.
        if (!text) continue;
        for (std::string& name : vhostServerNames(*text)) served.insert(std::move(name));
    }
    return served;
}

std::vector<std::string> missingCertFiles(std::string_view text) {
    std::vector<std::string> missing;
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece value;
    // Each match moves the input past itself, which ends the loop after the last directive.
    while (RE2::FindAndConsume(&input, patterns::sslCertDirectivePattern(), &value)) {
        // The value may be quoted: "/etc/ssl/a.pem" with its quotes has to become the bare path
        // before stat sees it.
        std::string_view file = text::trimSpace(std::string_view(value.data(), value.size()));
        while (file.starts_with('"')) file.remove_prefix(1);
        while (file.ends_with('"')) file.remove_suffix(1);
        if (file.empty()) continue;
        struct stat st {};
        // stat follows links, so a certificate link with a missing target is reported too. The
        // copy into a string supplies the terminating null that a view lacks.
        if (::stat(std::string(file).c_str(), &st) != 0) missing.emplace_back(file);
    }
    return missing;
}

void restoreVhostsDisabledByNameCollision() {
    std::vector<std::string> copies =
        fs::globPaths(std::string(nginx::sitesAvailableDir()) + "/*.stale-*");
    if (copies.empty()) return;
    std::map<std::string, std::string> candidates = newestServiceCopies(copies);
    if (candidates.empty()) return;
    std::set<std::string> served = servedHostnames(std::string(nginx::sitesEnabledDir()));

    // Filled by the change's callback and read by the undo hook and the final log entry, so it is
    // declared ahead of both.
    std::vector<MovedBack> moved;
    // The plan lists no files, so undoing the moves is the hook's work. When only the reload
    // fails, the moves stay.
    const nginx::Change plan{
        .reload = {.by = nginx::Reload::unit, .keepOnFailure = true},
        .afterPutBack =
            [&](const ServiceRefusal& refusal) {
                for (const MovedBack& m : moved) {
                    (void)std::rename(m.target.c_str(), m.copy.c_str());
                }
                logError("restore vhost: reverted, nginx -t failed", {{"output", refusal.said}});
            },
    };
    auto restored = nginx::applyChange(plan, [&]() -> Result<ChangeMade> {
        for (const auto& [name, copy] : candidates) {
            auto text = fs::readFile(copy);
            if (!text) continue;
            std::vector<std::string> names = vhostServerNames(*text);
            // One name already served is enough to leave the copy aside, since two vhosts would
            // then compete for it. A copy without names cannot be compared and is skipped as well.
            if (names.empty() || std::ranges::any_of(names, [&](const std::string& n) {
                    return served.contains(n);
                })) {
                continue;
            }
            // nginx's test fails on a missing certificate file, and a failed test undoes every
            // move of this run, so such a copy is left out beforehand.
            if (std::vector<std::string> missing = missingCertFiles(*text); !missing.empty()) {
                logWarn("restore vhost: skipped, its certificate is missing",
                        {{"vhost", name}, {"missing", fmt::format("{}", fmt::join(missing, ","))}});
                continue;
            }
            std::string target = std::string(nginx::sitesEnabledDir()) + "/" + name;
            // rename would silently replace an existing file, so a name that is taken again is
            // left alone.
            if (pathExists(target)) continue;
            if (std::rename(copy.c_str(), target.c_str()) != 0) {
                logWarn("restore vhost: rename failed",
                        {{"from", copy}, {"error", std::strerror(errno)}});
                continue;
            }
            // Later candidates are compared with these names too, so two copies that share a host
            // name cannot both return in one run.
            served.insert(names.begin(), names.end());
            moved.push_back({name, std::move(target), copy});
        }
        return moved.empty() ? ChangeMade::nothing : ChangeMade::written;
    });
    if (!restored || restored->made != ChangeMade::written) return;
    std::vector<std::string_view> names;
    for (const MovedBack& m : moved) names.push_back(m.name);
    logInfo("restored panel vhosts that were disabled by a filename collision",
            {{"count", moved.size()}, {"vhosts", fmt::format("{}", fmt::join(names, ","))}});
}

}  // namespace tamrel::sites
