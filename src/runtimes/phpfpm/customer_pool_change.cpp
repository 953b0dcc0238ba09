/*
 * Applies a runtime change to a customer's PHP pool: reads the settings of the existing pool file,
 * lays the requested ones over them and writes the result for the customer's own master or into
 * the shared directory. The old file is read before any removal, because the steps in between may
 * delete it. A pool written to the shared directory is then handed to the migration, which gives
 * the customer an own master. A failed write is returned as an error, while a failed reload or
 * migration only adds a warning, so the caller can carry on.
 */
#include "runtimes/phpfpm/customer_pool_change.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "core/fs/file_exists.hpp"
#include "core/fs/path_parts.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/php/pool_transaction.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "core/tmpl/write_template.hpp"
#include "runtimes/phpfpm/customer_fpm_migration.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"
#include "runtimes/phpfpm/customer_fpm_teardown.hpp"
#include "runtimes/phpfpm/customer_pool_transaction.hpp"
#include "runtimes/phpfpm/fpm_reload.hpp"
#include "runtimes/phpfpm/shared_pool_branches.hpp"

namespace tamrel::runtimes {

namespace {

// The rest of the first line, white space trimmed, that begins with `start`.
std::optional<std::string_view> lineValue(std::string_view text, std::string_view start) {
    while (!text.empty()) {
        // A last line without a newline ends at the end of the text; the cut below is capped the
        // same way, so the loop ends there.
        size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text::trimSpace(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        // The line must begin with `start`, so a line commented out with ";" is passed over. An
        // empty value loses the blank after "=" in the trim above and does not match either. The
        // result points into the caller's text, which has to outlive it.
        if (line.starts_with(start)) return text::trimSpace(line.substr(start.size()));
    }
    return std::nullopt;
}

std::optional<std::string_view> prefixed(std::string_view text, std::string_view key) {
    // The order of the prefixes decides, not the order of lines in the file: a php_admin_value is
    // taken even when a php_value for the same key stands above it.
    for (std::string_view prefix : {"php_admin_value", "php_value", "php_admin_flag", "php_flag"}) {
        if (auto value = lineValue(text, fmt::format("{}[{}] = ", prefix, key))) return value;
    }
    return std::nullopt;
}

std::optional<std::string_view> plain(std::string_view text, std::string_view key) {
    // Since a match starts at the beginning of the line, asking for "slowlog" does not find
    // "request_slowlog_timeout = 5".
    return lineValue(text, fmt::format("{} = ", key));
}

void setText(std::optional<std::string_view> value, std::string& field) {
    // A missing or empty value leaves the field as it was, which is how the defaults survive
    // parsing.
    if (value && !value->empty()) field = *value;
}

// The leading decimal digits, taken only when above 0.
void setNumber(std::optional<std::string_view> value, std::int64_t& field) {
    if (!value) return;
    std::int64_t number = 0;
    std::from_chars(value->data(), value->data() + value->size(), number);
    // "30s" gives 30. For empty, non-numeric or overflowing text the number stays 0, and the test
    // stops before front() is called on an empty value.
    if (number > 0 && std::isdigit(static_cast<unsigned char>(value->front()))) field = number;
}

void setFlag(std::optional<std::string_view> value, bool& field) {
    if (!value || value->empty()) return;
    std::string lower = text::toLowerAscii(*value);
    // A value that is present but not one of these, such as "off" or "yes", sets the flag to
    // false; only a missing or empty one keeps the default.
    field = lower == "on" || lower == "true" || *value == "1";
}

// Removes the customer's shared pool of `version`, when there is one, and reloads that master;
// a failed reload is logged as `reloadWarning`.
void removeSharedPool(const Config& cfg, std::string_view version, const std::string& user,
                      const char* reloadWarning, const OrphanPoolPaths& orphans) {
    const std::string path = sharedPoolPath(cfg, version, user);
    // Taken before the check and held to the end of the function, so that the check, the removal
    // and the reload are one step for others who take this lock.
    auto poolLock = php::lockPoolDirectory(version);
    if (!fs::fileExists(path)) return;
    ::unlink(path.c_str());
    // The reload runs even without a `reloadWarning`; only the log entry is left out then. Until
    // it happens the master goes on serving the removed pool.
    if (auto ok = reloadPHPFPM(version, orphans); !ok && reloadWarning != nullptr) {
        logWarn(reloadWarning, {{"error", ok.error()}, {"version", version}});
    }
}

Result<void> writeSharedPool(const Config& cfg, const std::optional<tmpl::Template>& poolTemplate,
                             const std::string& user, const PhpfpmPoolData& pool,
                             std::vector<std::string>& warnings, const OrphanPoolPaths& orphans) {
    const std::string& version = pool.phpVersion;
    const std::string path = sharedPoolPath(cfg, version, user);
    // applyPoolChange reports a failed write and a failed reload through the same result; this
    // keeps the write's own error so the two can be told apart below.
    std::optional<Error> writeFailure;
    auto applied = php::applyPoolChange(
        version, fs::parentDir(path),
        [&]() -> Result<void> {
            if (auto ok = tmpl::writeTemplate(*poolTemplate, path, poolTemplateData(pool)); !ok) {
                writeFailure = ok.error();
                return ok;
            }
            return {};
        },
        [&]() { return reloadPHPFPM(version, orphans); });
    if (writeFailure) return std::unexpected(*writeFailure);
    // The write itself went through, so the request goes on with a warning. The migration is
    // skipped, as the shared master has not confirmed the pool.
    if (!applied) {
        logWarn("PHP-FPM reload failed after reconfigure, continuing with webserver update",
                {{"error", applied.error()}, {"version", version}});
        warnings.push_back(fmt::format("PHP-FPM: {}", applied.error().text()));
        return {};
    }
    // A failed migration puts the shared pool back, so the customer still has a pool there and a
    // warning is enough.
    if (auto ok = MigratePoolToPerCustomerFPM(user); !ok) {
        logWarn("fpm: per-customer migration after reconfigure failed",
                {{"user", user}, {"error", ok.error()}});
        warnings.push_back(fmt::format("PHP-FPM per-customer: {}", ok.error().text()));
    }
    return {};
}

// The own master's pool; one the master refuses is put back, so its next start still works.
Result<void> writeOwnPool(const std::optional<tmpl::Template>& poolTemplate,
                          const std::string& user, const PhpfpmPoolData& pool,
                          std::vector<std::string>& warnings, const OrphanPoolPaths& orphans) {
    const std::string path = customerFPMPoolPath(user);
    auto applied = applyCustomerPoolChange(
        user, pool.phpVersion, path, writing([&]() -> Result<void> {
            // The pool is written first and a failure returns at once, so the version marker below
            // is not changed for a pool that never reached the disk.
            if (auto ok = tmpl::writeTemplate(*poolTemplate, path, poolTemplateData(pool)); !ok) {
                return ok;
            }
            ::mkdir(std::string(customerPHPVersionDir).c_str(), 0755);
            (void)fs::writeFile(customerPHPVersionMarker(user), pool.phpVersion, {.mode = 0644});
            return {};
        }),
        orphans);
    if (applied) return {};
    // Only a failed reload is softened to a warning; a failure at another step is returned as the
    // error of the whole change.
    if (applied.error().step != ServiceRefusal::Step::reload) {
        return std::unexpected(applied.error().error);
    }
    logWarn("PHP-FPM per-customer reload failed",
            {{"user", user}, {"error", applied.error().error}});
    warnings.push_back(
        fmt::format("PHP-FPM per-customer reload: {}", applied.error().error.text()));
    return {};
}

}  // namespace

// `data` comes in filled with defaults, and only settings found in the text replace them. The
// child count and the opcache settings are not read back, so for these the defaults or the request
// decide.
PhpfpmPoolData parseExistingPoolSettings(std::string_view text, PhpfpmPoolData data) {
    setText(prefixed(text, "memory_limit"), data.memoryLimit);
    setText(prefixed(text, "upload_max_filesize"), data.uploadMaxFilesize);
    setText(prefixed(text, "post_max_size"), data.postMaxSize);
    setNumber(prefixed(text, "max_execution_time"), data.maxExecutionTime);
    setNumber(prefixed(text, "max_input_time"), data.maxInputTime);
    setNumber(prefixed(text, "max_input_vars"), data.maxInputVars);
    setNumber(prefixed(text, "max_file_uploads"), data.maxFileUploads);
    setNumber(prefixed(text, "session.gc_maxlifetime"), data.sessionGCMaxlifetime);
    setFlag(prefixed(text, "display_errors"), data.displayErrors);
    setFlag(prefixed(text, "short_open_tag"), data.shortOpenTag);
    setText(prefixed(text, "error_reporting"), data.errorReporting);
    if (auto value = prefixed(text, "disable_functions"); value && !value->empty()) {
        std::string_view extra = *value;
        // Leaves only the customer's own additions: with a baseline of "exec,system", the value
        // "exec,system,mail" yields "mail". A list that does not begin with the current baseline
        // is kept whole as additions.
        if (extra.starts_with(data.disableFunctionsBaseline)) {
            extra.remove_prefix(data.disableFunctionsBaseline.size());
        }
        if (extra.starts_with(',')) extra.remove_prefix(1);
        data.disableFunctionsExtra = text::trimSpace(extra);
    }
    setNumber(plain(text, "request_terminate_timeout"), data.requestTerminateTimeout);
    if (auto value = plain(text, "slowlog"); value && !value->empty()) data.slowlogEnabled = true;
    setNumber(plain(text, "request_slowlog_timeout"), data.requestSlowlogTimeout);
    return data;
}

// With PHP switched off, removes the own master and the swept branches' shared pools. Otherwise it
// builds the new pool from three layers, defaults, existing file and request, then clears old
// places and writes. A caller that sets `r.php` has to pass a template, as both writers
// dereference it.
Result<void> reconfigureCustomerRuntime(const Config& cfg,
                                        const std::optional<tmpl::Template>& poolTemplate,
                                        const CustomerRuntimeChange& r,
                                        std::vector<std::string>& warnings,
                                        const OrphanPoolPaths& orphans) {
    const std::string& user = r.user;
    if (!r.php) {
        TeardownPerCustomerFPM(user);
        for (std::string_view version : sweptPoolBranches) {
            removeSharedPool(cfg, version, user, nullptr, orphans);
        }
        return {};
    }

    PhpfpmPoolData pool = defaultPoolData();
    pool.username = user;
    pool.documentRoot = r.documentRoot;
    pool.phpVersion = r.phpVersion;
    pool.maxChildren = 10;
    // An old version is given only when the branch changes; an empty one means the customer stays
    // on `r.phpVersion`.
    const bool branchChange = !r.oldPHPVersion.empty();
    // An own pool file comes first. Without one, the settings are in the shared directory of the
    // branch the customer is leaving, for example 8.1 on a change from 8.1 to 8.3.
    const std::string source =
        fs::fileExists(customerFPMPoolPath(user))
            ? customerFPMPoolPath(user)
            : sharedPoolPath(cfg, branchChange ? r.oldPHPVersion : r.phpVersion, user);
    // An unreadable or missing file is no error: the defaults set above then stand.
    if (auto text = fs::readFile(source)) pool = parseExistingPoolSettings(*text, pool);
    applyPoolSettings(pool, r.settings);

    // The teardown also removes the own pool.conf, so the check at the end takes the shared path,
    // and the migration there sets up a new master on the new branch.
    if (branchChange) {
        TeardownPerCustomerFPM(user);
        removeSharedPool(cfg, r.oldPHPVersion, user,
                         "failed to reload old PHP-FPM after pool removal", orphans);
    }
    for (std::string_view version : sweptPoolBranches) {
        // The target branch is left alone, because its file is about to be written or read by the
        // migration.
        if (version == r.phpVersion || !fs::fileExists(sharedPoolPath(cfg, version, user)))
            continue;
        logInfo("removing orphaned PHP-FPM pool", {{"username", user}, {"version", version}});
        removeSharedPool(cfg, version, user, "failed to reload PHP-FPM after orphan removal",
                         orphans);
    }

    // Checked again here rather than remembered from above, since the teardown may have removed
    // the file in between.
    if (fs::fileExists(customerFPMPoolPath(user)))
        return writeOwnPool(poolTemplate, user, pool, warnings, orphans);
    return writeSharedPool(cfg, poolTemplate, user, pool, warnings, orphans);
}

}  // namespace tamrel::runtimes
