/*
 * Finds out which PostgreSQL clusters the host has and whether a newer major version is installed
 * than the main one runs. The cluster listing and the version directories are read separately,
 * then compared as whole numbers in detectPGUpgradeState, whose result pgUpgradeStateJson turns
 * into the answer for clients. A failed listing is not passed on there but looks the same as a
 * host without clusters.
 */
#include "databases/pgadmin/pg_upgrade_state.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "core/exec/checked_run.hpp"
#include "core/text/split.hpp"

namespace tamrel::databases {

std::optional<int> pgWholeNumber(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so the end must be compared as
    // well: "9.6" yields 9 with the end at the dot and is turned down. "-1" parses and falls to
    // the sign check; a number too large for int sets the error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

std::vector<PGCluster> parsePGClusters(std::string_view listing) {
    std::vector<PGCluster> clusters;
    for (std::string_view line : text::splitOn(listing, '\n')) {
        auto fields = text::splitFields(line, " \t\r\v\f");
        // Drops empty pieces too, such as the one after a final line feed.
        if (fields.size() < 4) continue;
        clusters.push_back({std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                            std::string(fields[3])});
    }
    return clusters;
}

// The pointer leads into the caller's vector and is valid only while that vector lives unchanged.
const PGCluster* pgMainCluster(const std::vector<PGCluster>& clusters) {
    if (clusters.empty()) return nullptr;
    auto isMain = [](const PGCluster& c) { return c.name == "main"; };
    // With "15 main 5432 down" listed before "17 main 5433 online", 17 is chosen. The prefix test
    // also accepts a longer status such as "online,recovery".
    auto online = std::ranges::find_if(
        clusters, [&](const PGCluster& c) { return isMain(c) && c.status.starts_with("online"); });
    if (online != clusters.end()) return &*online;
    auto main = std::ranges::find_if(clusters, isMain);
    return main != clusters.end() ? &*main : &clusters.front();
}

std::vector<int> pgInstalledVersions(const std::string& root) {
    std::vector<int> versions;
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) return versions;
    while (dirent* entry = ::readdir(dir)) {
        auto version = pgWholeNumber(entry->d_name);
        std::string pgCtl = root + "/" + entry->d_name + "/bin/pg_ctl";
        // The number test drops "." and ".." as well as other names; the pg_ctl test drops
        // directories left without the server programs.
        if (version && ::access(pgCtl.c_str(), F_OK) == 0) versions.push_back(*version);
    }
    ::closedir(dir);
    // readdir gives no useful order, and detectPGUpgradeState takes the last element as the
    // newest. Sorting numbers puts 9 before 10, which sorting names would not.
    std::ranges::sort(versions);
    return versions;
}

Result<std::vector<PGCluster>> pgListClusters() {
    exec::CheckedRun run = exec::runChecked({"pg_lsclusters", "-h"});
    if (!run.ok()) {
        return std::unexpected(
            Error::wrapping("pg_lsclusters: " + run.failure->text(), *run.failure));
    }
    return parsePGClusters(run.result.out);
}

PGUpgradeState detectPGUpgradeState(const std::string& versionsRoot) {
    PGUpgradeState state;
    auto clusters = pgListClusters();
    if (!clusters || clusters->empty()) return state;
    state.installed = true;
    state.clusters = std::move(*clusters);
    // The list is known not to be empty here, so the pointer is not null.
    state.runningVersion = pgWholeNumber(pgMainCluster(state.clusters)->version).value_or(0);
    auto versions = pgInstalledVersions(versionsRoot);
    state.newestInstalled = versions.empty() ? 0 : versions.back();
    // A main cluster at "9.6" reads as 0; without the first test it would count as older than any
    // installed version.
    state.upgradeAvailable =
        state.runningVersion > 0 && state.runningVersion < state.newestInstalled;
    return state;
}

Json pgUpgradeStateJson(const PGUpgradeState& state) {
    // Becomes an array with the first push_back; with no clusters the field stays null rather than
    // an empty array.
    Json clusters = nullptr;
    for (const PGCluster& c : state.clusters) {
        clusters.push_back(
            {{"version", c.version}, {"name", c.name}, {"port", c.port}, {"status", c.status}});
    }
    return Json{{"installed", state.installed},
                {"clusters", std::move(clusters)},
                {"running_version", state.runningVersion},
                {"newest_installed", state.newestInstalled},
                {"upgrade_available", state.upgradeAvailable}};
}

}  // namespace tamrel::databases
