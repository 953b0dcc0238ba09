/*
 * Keeps MariaDB able to start by making sure that the provider plugins its configuration loads are
 * installed and stay so. The drop-ins yield provider names, the names yield packages, and a
 * library missing on disk puts its package on the reinstall list. The order matters: reinstall,
 * then mark as manual, then start the server, which needs the libraries in place. A failed step is
 * logged or ignored and the later ones still run.
 */
#include "databases/provider_plugins_heal.hpp"

#include <chrono>
#include <filesystem>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include "core/apt/auto_installed.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/mariadb/mariadb_paths.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/last_line.hpp"
#include "core/text/split.hpp"

namespace tamrel::databases {

namespace {

using namespace std::chrono_literals;

// The group captures only the part after provider_, so "plugin_load_add = provider_lz4" gives lz4;
// dashes and underscores are both accepted in the option name.
const patterns::FixedPattern providerLoadLine(R"(plugin[-_]load[-_]add\s*=\s*provider_(\w+))");

// The deadline counts from this call, so the options have to be built anew for each run. The
// noninteractive frontend keeps package configuration from waiting for an answer nobody can give.
exec::RunOptions boundedRun(std::chrono::seconds bound) {
    return {.env = exec::agentEnvironment({"DEBIAN_FRONTEND=noninteractive"}),
            .capture = exec::Capture::combined,
            .deadline = std::chrono::steady_clock::now() + bound};
}

// The package names for a log line, blank-separated.
std::string packageList(const std::vector<std::string>& packages) {
    return fmt::format("{}", fmt::join(packages, " "));
}

}  // namespace

std::string providerPluginName(std::string_view fileName, std::string_view text) {
    std::string name;
    // The text wins over the file name, as the load line decides what the server opens.
    if (RE2::PartialMatch(text, providerLoadLine, &name)) return name;
    constexpr std::string_view prefix = "provider_";
    constexpr std::string_view suffix = ".cnf";
    // Prefix and suffix are removed independently: "provider_lz4.cnf" gives lz4, "custom.cnf"
    // gives custom, and "provider_.cnf" gives an empty name, which healMariaDBProviderPlugins
    // skips.
    if (fileName.starts_with(prefix)) fileName.remove_prefix(prefix.size());
    if (fileName.ends_with(suffix)) fileName.remove_suffix(suffix.size());
    return std::string(fileName);
}

std::vector<std::string> mariaAutoProviderPkgs(const std::vector<std::string>& packages) {
    // APT's own record, as apt-mark showauto reads it, without the seconds its cache costs.
    const std::set<std::string> automatic = apt::autoInstalledPackages();
    std::vector<std::string> marked;
    // Walking the argument rather than the set keeps the caller's order and leaves out automatic
    // packages that are not providers.
    for (const std::string& package : packages) {
        if (automatic.contains(package)) marked.push_back(package);
    }
    return marked;
}

void healMariaDBIfDown() {
    // A reloading server counts as running and is left alone.
    if (!systemd::hasUnitFile("mariadb") || systemd::isActiveOrReloading("mariadb")) return;
    (void)systemd::resetFailed("mariadb");
    // The failed state is cleared beforehand because systemd refuses a start while the unit is
    // over its start limit, which repeated aborts can reach.
    if (exec::CheckedRun started = systemd::start("mariadb"); !started.ok()) {
        logError("hardening: MariaDB still down after provider-plugin restore — manual fix needed",
                 {{"output", text::lastLine(started.result.out)}});
        return;
    }
    logWarn(
        "hardening: MariaDB was down (missing provider plugins) — restored plugins and started it "
        "(customer DBs recovered)");
}

void healMariaDBProviderPlugins() {
    std::vector<std::string> all, missing;
    std::set<std::string> names;
    for (const std::string& dropIn : fs::globPaths(mariadb::providerDropInsGlob())) {
        const std::string name = providerPluginName(
            std::filesystem::path(dropIn).filename().string(), fs::readFile(dropIn).value_or(""));
        // insert reports false for a name already seen, so two drop-ins loading the same provider
        // add its package once.
        if (name.empty() || !names.insert(name).second) continue;
        const std::string package = "mariadb-plugin-provider-" + name;
        all.push_back(package);
        // The library file itself is checked, since that is what the server loads; `all` also
        // keeps the packages whose library is present, for the marking further down.
        if (!fs::fileExists("/usr/lib/mysql/plugin/provider_" + name + ".so")) {
            missing.push_back(package);
        }
    }
    if (all.empty()) return;

    if (!missing.empty()) {
        logWarn(
            "hardening: MariaDB provider plugins missing (autoremoved) — reinstalling to prevent a "
            "startup abort",
            {{"packages", packageList(missing)}});
        // The 120 s wait for the lock lies inside the 180 s bound of the run, so even a lock freed
        // at the last moment leaves about 60 s for the install.
        std::vector<std::string> argv = {
            "apt-get", "install", "-y", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=120"};
        argv.insert(argv.end(), missing.begin(), missing.end());
        if (exec::CheckedRun installed = exec::runChecked(argv, boundedRun(180s));
            !installed.ok()) {
            // No return here: the remaining providers still get marked and a start is still tried.
            logError(
                "hardening: MariaDB provider reinstall failed — DB may not survive a reboot until "
                "fixed",
                {{"error", *installed.failure}, {"output", text::lastLine(installed.result.out)}});
        } else {
            logInfo("hardening: reinstalled MariaDB provider plugins",
                    {{"packages", packageList(missing)}});
        }
    }

    // Done even when no library was missing, so that a provider is marked before an autoremove can
    // take it. With none marked automatic, apt-mark is not run and nothing is logged.
    if (std::vector<std::string> automatic = mariaAutoProviderPkgs(all); !automatic.empty()) {
        std::vector<std::string> argv = {"apt-mark", "manual"};
        argv.insert(argv.end(), automatic.begin(), automatic.end());
        (void)exec::runChecked(argv, boundedRun(30s));
        logInfo("hardening: pinned MariaDB provider plugins to manual (autoremove-proof)",
                {{"packages", packageList(automatic)}});
    }

    // A server that is down while its libraries were all present is left as it is, because this
    // repair has nothing to do with it.
    if (!missing.empty()) healMariaDBIfDown();
}

}  // namespace tamrel::databases
