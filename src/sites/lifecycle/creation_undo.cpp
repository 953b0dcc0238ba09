#include "sites/lifecycle/creation_undo.hpp"

#include <unistd.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/path_parts.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/txn/pool_transaction.hpp"
#include "runtimes/phpfpm/customer_fpm_teardown.hpp"
#include "runtimes/phpfpm/fpm_reload.hpp"
#include "runtimes/slices/customer_slice.hpp"
#include "sites/accounts/customer_user.hpp"

namespace tamrel::sites {

namespace creation_undo {

namespace {

Json priorJson(const PriorFile& prior) {
    return Json{{"path", prior.path},
                {"content", prior.content ? Json(*prior.content) : Json(nullptr)},
                {"mode", prior.mode}};
}

PriorFile priorFrom(const Json& j) {
    PriorFile prior{.path = j.value("path", ""), .content = std::nullopt, .mode = 0};
    if (j.contains("content") && j["content"].is_string()) {
        prior.content = j["content"].get<std::string>();
    }
    prior.mode = j.value("mode", mode_t{0});
    return prior;
}

void restore(const PriorFile& prior, const std::string& failure) {
    if (auto ok = restorePriorFile(prior); !ok) {
        logError(failure, {{"error", ok.error()}, {"path", prior.path}});
    }
}

}  // namespace

Json deleteUser(const std::string& user) {
    return Json{{"undo", "delete-user"}, {"user", user}};
}

Json removeTree(const std::string& path, const char* failure) {
    return Json{{"undo", "remove-tree"}, {"path", path}, {"failure", failure}};
}

Json restorePool(const PriorFile& prior, const std::string& version) {
    return Json{{"undo", "restore-pool"}, {"prior", priorJson(prior)}, {"version", version}};
}

Json teardownOwnMaster(const std::string& user, const std::string& sharedPool) {
    return Json{{"undo", "teardown-own-master"}, {"user", user}, {"pool", sharedPool}};
}

Json restoreFile(const PriorFile& prior, const char* failure) {
    return Json{{"undo", "restore-file"}, {"prior", priorJson(prior)}, {"failure", failure}};
}

Json restoreMovedVhosts(const std::vector<MovedVhost>& moved) {
    Json list = Json::array();
    for (const MovedVhost& m : moved) list.push_back(Json{{"from", m.from}, {"to", m.to}});
    return Json{{"undo", "restore-moved-vhosts"}, {"moved", std::move(list)}};
}

Json apacheVhost(const std::string& domain, bool wasEnabled, const PriorFile& prior) {
    return Json{{"undo", "apache-vhost"},
                {"domain", domain},
                {"was_enabled", wasEnabled},
                {"prior", priorJson(prior)}};
}

void run(const Config& cfg, const Json& step) {
    const std::string kind = step.value("undo", "");
    if (kind == "delete-user") {
        const std::string user = step.value("user", "");
        if (auto ok = deleteLinuxUser(user, cfg.webRoot); !ok) {
            logError("rollback: failed to delete linux user",
                     {{"error", ok.error()}, {"username", user}});
        }
    } else if (kind == "remove-tree") {
        // The customer may swap directories of its tree while the removal runs.
        const std::string path = step.value("path", "");
        if (auto ok = fs::removeTreeBeneath(fs::trustedAncestor(fs::parentDir(path)), path); !ok) {
            logError(step.value("failure", ""), {{"error", ok.error()}, {"path", path}});
        }
    } else if (kind == "restore-pool") {
        // Once reloaded, the master runs the pool; putting the file back without a reload would
        // leave workers of a removed pool (and of a deleted account) running.
        PriorFile prior = priorFrom(step["prior"]);
        const std::string version = step.value("version", "");
        auto restored = applyPoolChange(
            version, fs::parentDir(prior.path), [&] { return restorePriorFile(prior); },
            [&] { return runtimes::reloadPHPFPM(version); });
        if (!restored) {
            logError("rollback: failed to remove phpfpm config",
                     {{"error", restored.error()}, {"path", prior.path}});
        }
    } else if (kind == "teardown-own-master") {
        // The own master runs as root and would outlive the account, serving the next account
        // that gets its uid.
        const std::string user = step.value("user", "");
        runtimes::TeardownPerCustomerFPM(user);
        ::unlink((step.value("pool", "") + ".pre-migration").c_str());
        runtimes::removeCustomerSlice(user);
    } else if (kind == "restore-file") {
        restore(priorFrom(step["prior"]), step.value("failure", ""));
    } else if (kind == "restore-moved-vhosts") {
        std::vector<MovedVhost> moved;
        for (const Json& m : step["moved"])
            moved.push_back({m.value("from", ""), m.value("to", "")});
        tamrel::sites::restoreMovedVhosts(moved);
    } else if (kind == "apache-vhost") {
        const std::string domain = step.value("domain", "");
        if (!step.value("was_enabled", false)) {
            exec::CheckedRun run =
                exec::runChecked({"a2dissite", domain}, {.capture = exec::Capture::combined});
            if (!run.ok()) {
                logWarn("rollback: a2dissite failed",
                        {{"error", *run.failure}, {"domain", domain}});
            }
        }
        PriorFile prior = priorFrom(step["prior"]);
        restore(prior, prior.content ? "rollback: failed to restore apache config"
                                     : "rollback: failed to remove apache config");
        exec::CheckedRun reloaded = systemd::reload("apache2");
        if (!reloaded.ok()) {
            logWarn("rollback: apache2 reload failed", {{"error", *reloaded.failure}});
        }
    } else {
        logError("rollback: unknown undo step", {{"step", step.dump()}});
    }
}

}  // namespace creation_undo

Result<size_t> CreationUndo::add(Json step) {
    if (record_) {
        if (auto ok = record_->note(step); !ok) return std::unexpected(ok.error());
    }
    return list_.push([&cfg = cfg_, step = std::move(step)] { creation_undo::run(cfg, step); });
}

void CreationUndo::rollback() {
    list_.run();
    if (record_) record_->finish();
}

void CreationUndo::commit() {
    if (record_) record_->finish();
}

std::string siteCreationKey(const std::string& user, const std::string& domain) {
    return user + "-" + lowerDomain(domain);
}

void rollBackUnfinishedCreation(const Config& cfg, const Json& record) {
    logWarn("rolling back a site creation that did not finish",
            {{"key", record.value("key", "")}, {"path", record.value("path", "")}});
    const Json& steps = record["undo"];
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) creation_undo::run(cfg, *it);
    // The vhost may have been loaded before the creation died.
    if (nginxTest()) (void)nginxReload(cfg.nginxReloadCmd);
    dropIntent(record);
}

void rollBackUnfinishedCreations(const Config& cfg) {
    for (const Json& record : unfinishedIntents(siteCreationIntent)) {
        rollBackUnfinishedCreation(cfg, record);
    }
}

}  // namespace tamrel::sites
