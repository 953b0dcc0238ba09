/*
 * Undoes the steps of a site creation that failed or was cut short. Each step is a small JSON
 * object naming its kind and the data needed to reverse it, so the same step can run from memory
 * in a rollback or from a stored record after the process died. CreationUndo notes and lists steps
 * as the creation proceeds, then either rolls them back or commits; rollBackUnfinishedCreations
 * handles the records left unfinished.
 */
#include "sites/lifecycle/creation_undo.hpp"

#include "core/exec/checked_run.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/path_parts.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/systemd/systemctl.hpp"
#include "runtimes/phpfpm/customer_runtime.hpp"
#include "sites/accounts/customer_user.hpp"

namespace tamrel::sites {

namespace creation_undo {

namespace {

// Only logs a failure, so that the remaining undo steps still get their turn.
void restore(const PriorFile& prior, const std::string& failure) {
    if (auto ok = restorePriorFile(prior); !ok) {
        logError(failure, {{"error", ok.error()}, {"path", prior.path}});
    }
}

}  // namespace

Json deleteUser(const std::string& user) {
    return Json{{"undo", "delete-user"}, {"user", user}};
}

// The failure text travels inside the step, so a rollback from a stored record logs the same
// message as one from memory.
Json removeTree(const std::string& path, const char* failure) {
    return Json{{"undo", "remove-tree"}, {"path", path}, {"failure", failure}};
}

Json restoreFile(const PriorFile& prior, const char* failure) {
    return Json{{"undo", "restore-file"}, {"prior", priorFileRecord(prior)}, {"failure", failure}};
}

// Stores both paths of each move, which run() turns back into MovedVhost values in the same order.
Json restoreMovedVhosts(const std::vector<MovedVhost>& moved) {
    Json list = Json::array();
    for (const MovedVhost& m : moved) list.push_back(Json{{"from", m.from}, {"to", m.to}});
    return Json{{"undo", "restore-moved-vhosts"}, {"moved", std::move(list)}};
}

Json apacheVhost(const std::string& domain, bool wasEnabled, const PriorFile& prior) {
    return Json{{"undo", "apache-vhost"},
                {"domain", domain},
                {"was_enabled", wasEnabled},
                {"prior", priorFileRecord(prior)}};
}

// Dispatches on the "undo" text that the builders above write, so a kind or key renamed there must
// be renamed here too, and records already stored still carry the old one. Nothing is returned: a
// step that fails is logged and the caller goes on with the next.
void run(const Config& cfg, const Json& step, const runtimes::CustomerRuntimePaths& runtime) {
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
    } else if (kind == "restore-file") {
        // Indexing a const Json needs the key to be present, which restoreFile ensures by writing
        // "prior" into each step it builds.
        restore(priorFileFromRecord(step["prior"]), step.value("failure", ""));
    } else if (kind == "restore-moved-vhosts") {
        std::vector<MovedVhost> moved;
        for (const Json& m : step["moved"])
            moved.push_back({m.value("from", ""), m.value("to", "")});
        // The qualified name is needed: inside this namespace the plain one finds the builder
        // above, which would only make another step and restore nothing.
        tamrel::sites::restoreMovedVhosts(moved);
    } else if (kind == "apache-vhost") {
        const std::string domain = step.value("domain", "");
        // A site that was enabled before the creation stays enabled and only gets its old file
        // back.
        if (!step.value("was_enabled", false)) {
            exec::CheckedRun run =
                exec::runChecked({"a2dissite", domain}, {.capture = exec::Capture::combined});
            if (!run.ok()) {
                logWarn("rollback: a2dissite failed",
                        {{"error", *run.failure}, {"domain", domain}});
            }
        }
        PriorFile prior = priorFileFromRecord(step["prior"]);
        // Without prior content there was no file before, so restoring means removing the new one;
        // the message follows that difference.
        restore(prior, prior.content ? "rollback: failed to restore apache config"
                                     : "rollback: failed to remove apache config");
        // Comes after the file is back in place, so that Apache loads the restored state.
        exec::CheckedRun reloaded = systemd::reload("apache2");
        if (!reloaded.ok()) {
            logWarn("rollback: apache2 reload failed", {{"error", *reloaded.failure}});
        }
    } else if (!runtimes::undoCustomerRuntimeStep(step, runtime)) {
        // Reached only when the runtime's own undo doesn't know the kind either; the whole step is
        // logged so it can be undone by hand.
        logError("rollback: unknown undo step", {{"step", step.dump()}});
    }
}

}  // namespace creation_undo

Result<size_t> CreationUndo::add(Json step) {
    if (record_) {
        // The step goes into the record before the list. If noting fails, the step is not listed
        // and the caller gets the error.
        if (auto ok = record_->note(step); !ok) return std::unexpected(ok.error());
    }
    // The step is moved into the closure, so it must not be used after this. The configuration and
    // runtime paths are captured by reference and have to outlive the list.
    return list_.push([&cfg = cfg_, &runtime = runtime_, step = std::move(step)] {
        creation_undo::run(cfg, step, runtime);
    });
}

void CreationUndo::rollback() {
    // The record is finished only after the steps have run, so a process that dies midway leaves
    // it unfinished for a later rollback.
    list_.run();
    if (record_) record_->finish();
}

void CreationUndo::commit() {
    // Closes the record without running the listed steps, so that a later start doesn't undo a
    // finished site.
    if (record_) record_->finish();
}

std::string siteCreationKey(const std::string& user, const std::string& domain) {
    // The domain is lowered so that spellings differing only in case share a key: "anna" with
    // "Example.COM" gives "anna-example.com".
    return user + "-" + lowerDomain(domain);
}

void rollBackUnfinishedCreation(const Config& cfg, const Json& record,
                                const runtimes::CustomerRuntimePaths& runtime) {
    logWarn("rolling back a site creation that did not finish",
            {{"key", record.value("key", "")}, {"path", record.value("path", "")}});
    const Json& steps = record["undo"];
    // The vhost may have been loaded before the creation died: nginx takes the undone files up,
    // and no other change's put-back brings them back meanwhile.
    (void)nginx::applyChange(
        {.label = "unfinished site creation",
         .reload = {.by = nginx::Reload::command, .command = cfg.nginxReloadCmd}},
        [&]() -> Result<ChangeMade> {
            // Runs backwards, the latest step first: steps noted as A, B, C are undone as C, B, A,
            // so what a later step built on is still there when that step is undone.
            for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
                creation_undo::run(cfg, *it, runtime);
            }
            // Reported as written whatever the steps achieved, because some files may have changed
            // and nginx has to load them.
            return ChangeMade::written;
        });
    // Dropped last, so that a crash during the undo leaves the record to be found again.
    dropIntent(record);
}

void rollBackUnfinishedCreations(const Config& cfg) {
    for (const Json& record : unfinishedIntents(siteCreationIntent)) {
        rollBackUnfinishedCreation(cfg, record);
    }
}

}  // namespace tamrel::sites
