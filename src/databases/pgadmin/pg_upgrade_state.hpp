#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/json.hpp"

namespace tamrel::databases {

// The PostgreSQL clusters of the host as the distribution's cluster tools see them, and the
// newest major version whose programs are installed.

struct PGCluster {
    std::string version;
    std::string name;
    std::string port;
    std::string status;
};

struct PGUpgradeState {
    bool installed = false;           // the listing ran and listed at least one cluster
    std::vector<PGCluster> clusters;  // in listing order
    int runningVersion = 0;           // of the main cluster; 0 when it is no whole number
    int newestInstalled = 0;          // 0 when no version is installed
    bool upgradeAvailable = false;
};

// A version name read as a whole decimal number that fits an int ("15"); nothing for "9.6".
std::optional<int> pgWholeNumber(std::string_view text);

// The clusters of "pg_lsclusters -h" output: each line split at runs of white space, the first
// four fields of every line that has them.
std::vector<PGCluster> parsePGClusters(std::string_view listing);

// The cluster an upgrade moves: among those named "main" the first that is online (after an
// upgrade the stopped old cluster stays listed, and first), else the first named "main", else
// the first listed. Null when the list is empty.
const PGCluster* pgMainCluster(const std::vector<PGCluster>& clusters);

// The names of the directories directly under `root` that read as a whole decimal number and
// hold bin/pg_ctl, ascending; empty when `root` cannot be read.
std::vector<int> pgInstalledVersions(const std::string& root = "/usr/lib/postgresql");

// Runs "pg_lsclusters -h"; fails with "pg_lsclusters: <run error>".
Result<std::vector<PGCluster>> pgListClusters();

// The state from the listing and the versions installed under `versionsRoot`; all empty when the
// tools are missing, the listing fails or it lists no cluster.
PGUpgradeState detectPGUpgradeState(const std::string& versionsRoot = "/usr/lib/postgresql");

Json pgUpgradeStateJson(const PGUpgradeState& state);

}  // namespace tamrel::databases
