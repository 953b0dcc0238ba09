/*
 * Raises old default PHP limits in shared pool files and reloads the branches concerned. The pass
 * first edits the pools of all branches, collecting each branch that had a successful write, and
 * only then tests and reloads the collected ones. Reading and rewriting use the same line pattern,
 * so a value that was recognised is also the one replaced. A second run finds the raised values,
 * no longer matches the old triple and ends without a reload.
 */
#include "runtimes/phpfpm/legacy_pool_limits.hpp"

#include <filesystem>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/php/php_fpm_test_run.hpp"
#include "core/php/php_paths.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel::runtimes {

namespace {

struct PoolLimitChange {
    // Old values are compared as text, so "65536K" does not count as "64M" although it is the same
    // size.
    const char* key;
    const char* oldValue;
    const char* newValue;
};

// The old defaults change together and only together.
constexpr PoolLimitChange legacyPoolLimits[] = {
    {"upload_max_filesize", "64M", "2G"},
    {"post_max_size", "64M", "2G"},
    {"memory_limit", "128M", "256M"},
};

// The branch of a pool directory php::poolDir(<version>).
std::string poolDirVersion(const std::string& poolDir) {
    // From "/etc/php/8.3/fpm/pool.d" the two parent steps lead to "/etc/php/8.3", whose last
    // component is "8.3".
    return std::filesystem::path(poolDir).parent_path().parent_path().filename().string();
}

void reloadRaisedBranch(const std::string& version) {
    const std::string service = fmt::format("php{}-fpm", version);
    // A master reloaded with a pool it cannot load dies, so the branch is tested first.
    exec::CheckedRun tested = php::testFpmConfig(version);
    // When the test fails the raised files stay on disk and the running master keeps the settings
    // it has already loaded.
    if (!tested.ok()) {
        logWarn("bumpLegacyPHPPoolLimits: reload failed",
                {{"service", service}, {"error", tested.error()}, {"output", tested.said()}});
        return;
    }
    exec::CheckedRun reloaded = systemd::reload(service);
    if (!reloaded.ok()) {
        logWarn("bumpLegacyPHPPoolLimits: reload failed",
                {{"service", service}, {"error", *reloaded.failure}, {"output", reloaded.said()}});
    }
}

}  // namespace

std::string extractPHPValue(std::string_view poolText, std::string_view key) {
    // (?m) lets ^ match at the start of each line, and only blanks may precede the key, so a line
    // commented out with ";" does not match. QuoteMeta makes a dot in a key match only a dot.
    const RE2 line(
        fmt::format(R"((?m)^\s*php_admin_value\[{}\]\s*=\s*(\S+))", RE2::QuoteMeta(key)));
    std::string value;
    RE2::PartialMatch(poolText, line, &value);
    return value;
}

std::string replacePHPValue(std::string_view poolText, std::string_view key,
                            std::string_view value) {
    const RE2 line(
        fmt::format(R"((?m)^(\s*php_admin_value\[{}\]\s*=\s*)\S+)", RE2::QuoteMeta(key)));
    std::string text(poolText);
    // Group 1 puts back the text before the value. RE2 reads a single digit after the backslash,
    // so for "2G" the rewrite "\12G" means group 1 followed by "2G", not group 12.
    std::string rewrite = "\\1";
    for (char c : value) {
        // A backslash is an escape in an RE2 rewrite string, so one in the value is doubled to
        // come out as itself.
        if (c == '\\') rewrite += '\\';
        rewrite += c;
    }
    RE2::GlobalReplace(&text, line, rewrite);
    return text;
}

void bumpLegacyPHPPoolLimits() {
    size_t raised = 0;
    std::set<std::string> versions;
    for (const std::string& poolDir : fs::globPaths(php::poolDirsGlob())) {
        const std::string version = poolDirVersion(poolDir);
        // The branch names the service and the checker, so it must look like one.
        if (!RE2::FullMatch(version, patterns::phpVersionPattern())) continue;
        for (const std::string& pool : fs::globPaths(poolDir + "/*.conf")) {
            if (std::filesystem::path(pool).filename() == "www.conf") continue;
            auto text = fs::readFile(pool);
            if (!text) continue;
            bool legacy = true;
            for (const PoolLimitChange& limit : legacyPoolLimits) {
                // One differing value settles it: 64M, 64M and 512M leaves the pool untouched,
                // since someone may have set those limits on purpose.
                legacy = legacy && extractPHPValue(*text, limit.key) == limit.oldValue;
            }
            if (!legacy) continue;
            std::string updated = *text;
            for (const PoolLimitChange& limit : legacyPoolLimits) {
                updated = replacePHPValue(updated, limit.key, limit.newValue);
            }
            if (updated == *text) continue;
            if (auto written = fs::writeFile(pool, updated, {.keepExisting = true}); !written) {
                logWarn("bumpLegacyPHPPoolLimits: write failed",
                        {{"path", pool}, {"error", written.error()}});
                continue;
            }
            // Reached only after a successful write. The set holds a branch once, so three raised
            // pools of 8.3 cause one reload.
            versions.insert(version);
            ++raised;
        }
    }
    if (raised == 0) return;
    logInfo("bumpLegacyPHPPoolLimits: raised legacy defaults", {{"pools", raised},
                                                                {"upload_max_filesize", "2G"},
                                                                {"post_max_size", "2G"},
                                                                {"memory_limit", "256M"}});
    for (const std::string& version : versions) reloadRaisedBranch(version);
}

}  // namespace tamrel::runtimes
