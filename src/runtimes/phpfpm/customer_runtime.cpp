/*
 * Gives a customer a PHP-FPM pool for a new site, reverses that when the creation fails, and
 * removes it when the site goes. A pool is served either by a master of the customer's own or by a
 * branch's shared one, and the presence of the own master's pool file decides which path
 * provisioning takes. Each undo record is handed over before the change it reverses, and
 * undoCustomerRuntimeStep later picks its action by the record's "undo" text. The record builders
 * and that function must therefore keep the same texts and keys.
 */
#include "runtimes/phpfpm/customer_runtime.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/fs/file_exists.hpp"
#include "core/fs/path_parts.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/php/pool_transaction.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/trim_space.hpp"
#include "core/tmpl/write_template.hpp"
#include "core/txn/prior_file.hpp"
#include "runtimes/containers/container_user.hpp"
#include "runtimes/phpfpm/customer_fpm_migration.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"
#include "runtimes/phpfpm/customer_fpm_teardown.hpp"
#include "runtimes/phpfpm/phpfpm_pool_data.hpp"
#include "runtimes/phpfpm/shared_pool_branches.hpp"
#include "runtimes/slices/customer_slice.hpp"
#include "runtimes/versions/runtime_bin_dir.hpp"

namespace tamrel::runtimes {

namespace {

// The "key = value" settings of a pool file, comment lines skipped.
std::map<std::string, std::string, std::less<>> poolSettings(std::string_view text) {
    std::map<std::string, std::string, std::less<>> settings;
    while (!text.empty()) {
        // Without a final newline `find` gives npos, so `end` becomes the text's size; the same
        // clamp on the next removal empties `text` and ends the loop.
        size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text::trimSpace(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.empty() || line.starts_with(';') || line.starts_with('#')) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // The split is at the first '=', so a value may hold more of them, and a repeated key
        // keeps its last value. "pm.max_children = 5" gives the key "pm.max_children" and the
        // value "5"; a section line such as "[bob]" has no '=' and was skipped above.
        settings[std::string(text::trimSpace(line.substr(0, eq)))] =
            text::trimSpace(line.substr(eq + 1));
    }
    return settings;
}

// The branch of the socket "/run/php/php<branch>-fpm-<user>.sock" the pool listens on.
std::string listenBranch(std::string_view listen) {
    // "/run/php/php8.3-fpm-bob.sock" loses this prefix and is cut before "-fpm-", which leaves
    // "8.3". A listen value that starts otherwise gives the empty text, which ownFPMMasterConflict
    // takes as an unknown branch.
    constexpr std::string_view prefix = "/run/php/php";
    if (!listen.starts_with(prefix)) return {};
    listen.remove_prefix(prefix.size());
    return std::string(listen.substr(0, listen.find("-fpm-")));
}

// The request's settings are laid over last, so a worker count asked for replaces the 5 set here.
PhpfpmPoolData creationPoolData(const CustomerRuntimeRequest& r) {
    PhpfpmPoolData pool = defaultPoolData();
    pool.username = r.user;
    pool.documentRoot = r.documentRoot;
    pool.phpVersion = r.phpVersion;
    pool.maxChildren = 5;
    applyPoolSettings(pool, r.settings);
    return pool;
}

// The undo steps, as records that name what to reverse; their texts are those of the site
// creation records written before, so records of a creation that died are still undone.
Json restorePool(const PriorFile& prior, const std::string& version) {
    // The branch is recorded beside the file's prior state because the undo needs it to reload the
    // right master.
    return Json{{"undo", "restore-pool"}, {"prior", priorFileRecord(prior)}, {"version", version}};
}

// The shared pool's path is recorded even for a master made directly: the undo appends
// ".pre-migration" to it and unlinks that file.
Json teardownOwnMaster(const std::string& user, const std::string& sharedPool) {
    return Json{{"undo", "teardown-own-master"}, {"user", user}, {"pool", sharedPool}};
}

// A new customer's pool straight on a master of its own: where a pool in the shared directory
// ends once moved over, without testing and reloading the shared master on the way. False when
// the own master could not be made (all of it put back): the pool then goes to the shared master.
Result<bool> provisionOwnMaster(const Config& cfg,
                                const std::optional<tmpl::Template>& poolTemplate,
                                const CustomerRuntimeRequest& r, const NoteRuntimeUndo& noteUndo) {
    // Rendering comes before the undo note, so a template that fails leaves nothing recorded and
    // nothing changed.
    auto text = poolTemplate->render(poolTemplateData(creationPoolData(r)));
    if (!text) return false;  // the shared path reports it in its words
    const std::string poolFile = sharedPoolPath(cfg, r.phpVersion, r.user);
    // An error is returned only when the step cannot be noted, and it ends the whole provisioning.
    // The step stays noted when the start below fails, which is why the shared path is told not to
    // note it again.
    if (auto noted = noteUndo(teardownOwnMaster(r.user, poolFile)); !noted) {
        return std::unexpected(noted.error());
    }
    if (auto ok = StartPerCustomerFPM(r.user, r.phpVersion, *text); !ok) {
        logWarn("fpm: per-customer migration on provision failed (stayed on shared)",
                {{"user", r.user}, {"error", ok.error()}});
        return false;
    }
    return true;
}

// The pool in the branch's shared directory, then moved to the customer's own master. The pool
// directory changes, the master's test and reload run under the branch's pool lock. A new
// customer's own master gets its undo step here unless `ownMasterUndoNoted`.
Result<void> provisionSharedPool(const Config& cfg,
                                 const std::optional<tmpl::Template>& poolTemplate,
                                 const CustomerRuntimeRequest& r, const NoteRuntimeUndo& noteUndo,
                                 const OrphanPoolPaths& orphans, bool ownMasterUndoNoted) {
    const std::string& user = r.user;
    const std::string& version = r.phpVersion;
    const std::string poolFile = sharedPoolPath(cfg, version, user);
    // Locked before the capture, so that the state recorded for the undo is not one that another
    // holder of the lock is still changing.
    auto poolLock = php::lockPoolDirectory(version);
    auto prior = capturePriorFile(poolFile);
    if (!prior) return wrap("write phpfpm pool config", prior.error());
    if (auto noted = noteUndo(restorePool(*prior, version)); !noted) return noted;
    // The write and the reload are separate callables, and each wraps its own error, so the caller
    // can tell from the prefix which of the two failed.
    auto applied = php::applyPoolChange(
        version, cfg.phpfpmPoolDir(version),
        [&]() -> Result<void> {
            auto written =
                tmpl::writeTemplate(*poolTemplate, poolFile, poolTemplateData(creationPoolData(r)));
            if (!written) return wrap("write phpfpm pool config", written.error());
            return {};
        },
        [&]() -> Result<void> {
            if (auto ok = reloadPHPFPM(version, orphans); !ok) {
                return wrap("reload php-fpm", ok.error());
            }
            return {};
        });
    if (!applied) return applied;
    // When provisionOwnMaster was tried first, it already noted this step with the same user and
    // path; noting it again would record it twice.
    if (r.newCustomer && !ownMasterUndoNoted) {
        if (auto noted = noteUndo(teardownOwnMaster(user, poolFile)); !noted) return noted;
    }
    // Not an error: by now the shared master has taken up the pool, so the customer is served even
    // when the move fails.
    if (auto ok = MigratePoolToPerCustomerFPM(user); !ok) {
        logWarn("fpm: per-customer migration on provision failed (stayed on shared)",
                {{"user", user}, {"error", ok.error()}});
    }
    return {};
}

}  // namespace

// A stat that fails for whatever reason, not only a missing file, counts as no own master.
bool hasOwnFPMMaster(const std::string& user) {
    struct stat st {};
    return ::stat(customerFPMPoolPath(user).c_str(), &st) == 0;
}

std::optional<std::string> ownFPMMasterConflict(const CustomerRuntimeRequest& r) {
    if (!hasOwnFPMMaster(r.user)) return std::nullopt;
    // An unreadable pool file is treated as an empty one: each setting asked for then counts as
    // differing and is reported as "unset".
    auto settings = poolSettings(fs::readFile(customerFPMPoolPath(r.user)).value_or(""));
    std::string branch = customerPHPVersion(r.user);
    // The socket path is only the fallback for the branch. If it gives none either, the branch
    // check is skipped and only the settings are compared.
    if (branch.empty()) branch = listenBranch(settings["listen"]);
    if (!branch.empty() && branch != r.phpVersion) {
        return fmt::format(
            "customer {} runs its own PHP-FPM master on PHP {}; a site on PHP {} would not be "
            "served",
            r.user, branch, r.phpVersion);
    }

    struct Asked {
        const char* key;
        std::string value;  // empty: not asked for
    };
    const PoolSettings& s = r.settings;
    // Numbers become text here because the comparison below is textual: "1G" asked against "1024M"
    // in the pool counts as a difference. A count of 0 or less becomes the empty text, so it is
    // not compared.
    const Asked asked[] = {
        {"pm.max_children", s.maxChildren >= 1 ? std::to_string(s.maxChildren) : ""},
        {"php_admin_value[memory_limit]", s.memoryLimit},
        {"php_admin_value[upload_max_filesize]", s.uploadMaxFilesize},
        {"php_admin_value[post_max_size]", s.postMaxSize},
        {"php_admin_value[max_execution_time]",
         s.maxExecutionTime > 0 ? std::to_string(s.maxExecutionTime) : ""},
        {"php_admin_value[max_input_vars]",
         s.maxInputVars > 0 ? std::to_string(s.maxInputVars) : ""},
    };
    std::vector<std::string> differing;
    for (const Asked& a : asked) {
        auto current = settings.find(std::string_view(a.key));
        std::string have = current == settings.end() ? "" : current->second;
        // The list names what the pool has, not what was asked: asking for 512M where the pool
        // holds 256M adds "php_admin_value[memory_limit] = 256M".
        if (!a.value.empty() && a.value != have) {
            differing.push_back(fmt::format("{} = {}", a.key, have.empty() ? "unset" : have));
        }
    }
    if (differing.empty()) return std::nullopt;
    return fmt::format(
        "customer {} runs its own PHP-FPM master, whose pool keeps {}; change the pool through "
        "the PHP settings, not with a new site",
        r.user, fmt::join(differing, ", "));
}

Result<void> provisionCustomerRuntime(const Config& cfg,
                                      const std::optional<tmpl::Template>& poolTemplate,
                                      const CustomerRuntimeRequest& r,
                                      const NoteRuntimeUndo& noteUndo,
                                      const CustomerRuntimePaths& paths) {
    if (hasOwnFPMMaster(r.user)) {
        if (auto ok = reloadCustomerFPM(r.user, r.phpVersion, paths.orphans); !ok) {
            return wrap("reload php-fpm", ok.error());
        }
    } else {
        // An own master is tried first only for an account made by this request and with systemd
        // running. The flag also tells provisionSharedPool that the teardown step is noted. The
        // one case where it is not, a template that does not render, is met again by the shared
        // path's write, before any migration.
        const bool tryOwnMaster = r.newCustomer && systemd::systemdRunning();
        // Starting from false sends a customer who does not qualify straight to the shared path;
        // an error, unlike false, stops the provisioning.
        Result<bool> own = false;
        if (tryOwnMaster) own = provisionOwnMaster(cfg, poolTemplate, r, noteUndo);
        if (!own) return std::unexpected(own.error());
        if (!*own) {
            if (auto ok = provisionSharedPool(cfg, poolTemplate, r, noteUndo, paths.orphans,
                                              tryOwnMaster);
                !ok) {
                return ok;
            }
        }
    }
    if (auto ok = EnsureCustomerSlice(r.user, SliceLimits{}, paths.sliceLimits); !ok) {
        logWarn("slice: ensure on provision failed (limits apply after next sync)",
                {{"user", r.user}, {"error", ok.error()}});
    }
    // A socket that does not appear fails the call after the pool and slice changes were made;
    // nothing is put back here, so the caller has to run the steps it noted.
    return waitForPHPFPMSocket(r.phpVersion, r.user, paths.sockets);
}

std::optional<std::string> sharedPoolBranch(const Config& cfg, const std::string& user) {
    // With pools under several branches, the order of sharedPoolBranches decides which one is
    // returned.
    for (std::string_view version : sharedPoolBranches) {
        if (fs::fileExists(sharedPoolPath(cfg, version, user))) return std::string(version);
    }
    return std::nullopt;
}

std::vector<std::string> removeCustomerRuntime(const Config& cfg, const std::string& user,
                                               const OrphanPoolPaths& orphans) {
    TeardownPerCustomerFPM(user);
    std::vector<std::string> failures;
    for (std::string_view version : sharedPoolBranches) {
        const std::string path = sharedPoolPath(cfg, version, user);
        if (!fs::fileExists(path)) continue;
        auto poolLock = php::lockPoolDirectory(version);
        // The existence check ran before the lock was taken, so the file may be gone by now.
        // ENOENT therefore counts as removed, and the reload still follows so that the master
        // drops the pool.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            // Copied before logging, since later calls may overwrite errno and the buffer strerror
            // returns.
            const std::string why = std::strerror(errno);
            logError("failed to remove phpfpm pool config", {{"error", why}, {"path", path}});
            failures.push_back(fmt::format("remove {}: {}", path, why));
            // The file is still in place, so a reload would not drop the pool; the next branch is
            // tried instead.
            continue;
        }
        if (auto ok = reloadPHPFPM(version, orphans); !ok) {
            logError("php-fpm reload failed after pool removal",
                     {{"error", ok.error()}, {"username", user}, {"php_version", version}});
            failures.push_back(fmt::format("php-fpm reload {}: {}", version, ok.error().text()));
        }
    }
    return failures;
}

void removeCustomerRuntimeSlice(const std::string& user) {
    if (fs::fileExists(customerSliceUnitPath(user))) removeCustomerSlice(user);
}

bool undoCustomerRuntimeStep(const Json& step, const CustomerRuntimePaths& paths) {
    const std::string kind = step.value("undo", "");
    if (kind == "restore-pool") {
        // Once reloaded, the master runs the pool; putting the file back without a reload would
        // leave workers of a removed pool (and of a deleted account) running.
        PriorFile prior = priorFileFromRecord(step["prior"]);
        const std::string version = step.value("version", "");
        // The same write-then-reload transaction as at creation, with the restore as its write and
        // the file's parent as the pool directory.
        auto restored = php::applyPoolChange(
            version, fs::parentDir(prior.path), [&] { return restorePriorFile(prior); },
            [&] { return reloadPHPFPM(version, paths.orphans); });
        if (!restored) {
            logError("rollback: failed to remove phpfpm config",
                     {{"error", restored.error()}, {"path", prior.path}});
        }
        // True means the step was recognised, not that it worked: a failed restore is only logged.
        return true;
    }
    if (kind == "teardown-own-master") {
        // The own master runs as root and would outlive the account, serving the next account
        // that gets its uid.
        const std::string user = step.value("user", "");
        // The master is torn down before the slice is removed below.
        TeardownPerCustomerFPM(user);
        ::unlink((step.value("pool", "") + ".pre-migration").c_str());
        removeCustomerSlice(user, paths.sliceLimits);
        return true;
    }
    return false;
}

void removeCustomerContainers(const std::string& user) {
    cleanupContainerUser(user);
}

std::string appRuntimeBinDir(std::string_view runtime, std::string_view version) {
    return resolveRuntimeBinDir(runtime, version);
}

}  // namespace tamrel::runtimes
