#include "startup/host/orvek_php_repo.hpp"

#include <string>
#include <vector>

#include "core/apt/apt_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/host/debian_codename.hpp"
#include "core/host/os_release.hpp"
#include "core/log/log.hpp"
#include "roles/apt_keyring.hpp"
#include "roles/php_branches/orvek_php_repo.hpp"
#include "startup/startup_inputs.hpp"

namespace tamrel::startup {

namespace {

// Whether the package index knows php8.3-fpm, from the repository or from anywhere else. Only
// names can match the anchored pattern, and leaving the descriptions unread saves a third of
// the search's CPU.
// The search builds APT's package cache first, which takes seconds on every start: its answer,
// found or not, is kept for as long as the package indexes (and dpkg's status, which the search
// reads too) stay as they were.
bool php83Findable() {
    std::vector<std::string> inputs = fs::globPaths(apt::packageListsGlob());
    const std::string lists = fileFingerprint(inputs);
    if (passedOn("php83Findable", lists)) return true;
    inputs.emplace_back("/var/lib/dpkg/status");
    const std::string listsAndStatus = fileFingerprint(inputs);
    if (passedOn("php83NotFindable", listsAndStatus)) return false;
    exec::CheckedRun search =
        exec::runChecked({"apt-cache", "search", "--names-only", "^php8\\.3-fpm$"});
    const bool found = search.result.out.find("php8.3-fpm") != std::string::npos;
    if (found) {
        recordPass("php83Findable", lists);
    } else if (search.ok()) {
        recordPass("php83NotFindable", listsAndStatus);
    }
    return found;
}

}  // namespace

void ensureOrvekRepo(const Config& cfg) {
    auto osRelease = fs::readFile(host::osReleasePath);
    if (!osRelease || osRelease->find("ID=debian") == std::string::npos) return;
    const std::string& host = cfg.phpRepositoryHost;
    if (!roles::orvekPHPHostUsable(host)) {
        logWarn("hardening: PHP repository host unusable, Orvek repo left alone", {{"host", host}});
        return;
    }
    roles::reconcileOrvekPHPRepo(host, false, {});
    if (php83Findable()) return;

    logInfo("hardening: Orvek PHP repository missing — installing");
    const std::string codename = host::debianCodename(*osRelease);
    if (codename.empty()) {
        logWarn("hardening: cannot determine Debian codename for Orvek repo");
        return;
    }
    if (auto key = roles::installOrvekPHPKey(
            host, roles::expectedKeyFingerprints(cfg.aptKeyFingerprints, "php"));
        !key) {
        logWarn("hardening: Orvek GPG key download failed", {{"error", key.error()}});
        return;
    }
    if (auto list = roles::writeOrvekPHPList(host, codename); !list) {
        logWarn("hardening: failed to write Orvek repo file", {{"error", list.error()}});
        return;
    }
    exec::CheckedRun update =
        exec::runChecked({"apt-get", "update", "-qq"}, {.capture = exec::Capture::combined});
    if (!update.ok()) {
        logWarn("hardening: apt-get update after Orvek install failed",
                {{"error", *update.failure}, {"output", update.said()}});
        return;
    }
    if (php83Findable()) {
        logInfo("hardening: Orvek PHP repository successfully installed");
    } else {
        logWarn(
            "hardening: Orvek repository installed but verification failed — multiple PHP "
            "versions may not be available");
    }
}

}  // namespace tamrel::startup
