#include "core/txn/config_transaction.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/configtest/configtest.hpp"
#include "core/dovecot/dovecot_paths.hpp"
#include "core/exec/run.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/nginx/vhost_log_dirs.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/txn/snapshot.hpp"

namespace tamrel {

namespace {

std::mutex webserverChangeMutex;
std::mutex postfixChangeMutex;
std::mutex dovecotChangeMutex;

// Why a checker or systemctl call failed: what it said, or why it could not be started; nothing
// when it succeeded.
std::optional<std::string> failed(const exec::CheckedRun& run) {
    if (run.ok()) return std::nullopt;
    return run.started ? std::string(run.said()) : run.failure->text();
}

// The shared course of the Postfix and Dovecot transactions.
struct MailService {
    std::string_view name;  // error prefix and systemd unit
    std::string_view appliedMessage;
    std::mutex& mutex;
    std::vector<std::string> paths;
    exec::CheckedRun (*check)();
};

Result<void> applyMailServiceChange(const MailService& service, std::string_view label,
                                    const ConfigChange& change) {
    std::lock_guard lock(service.mutex);
    Snapshot snapshot = snapshotFiles(service.paths);
    if (auto changed = change(); !changed) {
        restoreSnapshot(snapshot);
        return wrapf(changed.error(), "{} {}: mutate failed: {}", service.name, label);
    }
    if (auto invalid = failed(service.check())) {
        restoreSnapshot(snapshot);
        return failf("{} {}: validation failed (rolled back): {}", service.name, label, *invalid);
    }
    if (auto reloadFailed = failed(systemd::reload(service.name))) {
        restoreSnapshot(snapshot);
        (void)systemd::reload(service.name);
        return failf("{} {}: reload failed (rolled back): {}", service.name, label, *reloadFailed);
    }
    logInfo(service.appliedMessage, {{"label", label}});
    return {};
}

}  // namespace

std::unique_lock<std::mutex> lockWebserverChanges() {
    return std::unique_lock(webserverChangeMutex);
}

bool isApacheActive() {
    return exec::lookPath("apachectl").has_value() && systemd::isActive("apache2");
}

Result<void> applyNginxChange(const Config& cfg, std::string_view label, const ConfigChange& change,
                              const std::vector<std::string>& alsoCapture,
                              const NginxTransactionPaths& paths) {
    const std::vector<std::string> enabledDirs = nginx::enabledVhostDirs(cfg, paths.sitesEnabled);
    std::vector<std::string> captured = enabledDirs;
    captured.insert(captured.end(), {paths.sitesAvailable, paths.modsec, paths.apacheSitesEnabled,
                                     paths.apacheSitesAvailable});
    captured.insert(captured.end(), alsoCapture.begin(), alsoCapture.end());
    std::lock_guard lock(webserverChangeMutex);
    Snapshot snapshot = snapshotFiles(captured);
    bool apache = isApacheActive();

    if (auto changed = change(); !changed) {
        restoreSnapshot(snapshot);
        return wrapf(changed.error(), "nginx {}: mutate failed: {}", label);
    }
    ensureVhostLogDirs(enabledDirs);
    if (auto invalid = failed(configtest::nginx())) {
        restoreSnapshot(snapshot);
        if (auto still = failed(configtest::nginx())) {
            logError("nginx rollback left config invalid", {{"label", label}, {"error", *still}});
        }
        return failf("nginx {}: validation failed (rolled back): {}", label, *invalid);
    }
    if (apache) {
        if (auto invalid = failed(configtest::apache())) {
            restoreSnapshot(snapshot);
            return failf("apache {}: validation failed (rolled back): {}", label, *invalid);
        }
    }
    if (auto reloadFailed = failed(systemd::reload("nginx"))) {
        restoreSnapshot(snapshot);
        (void)systemd::reload("nginx");
        return failf("nginx {}: reload failed (rolled back): {}", label, *reloadFailed);
    }
    if (apache) {
        if (auto reloadFailed = failed(systemd::reload("apache2"))) {
            restoreSnapshot(snapshot);
            (void)systemd::reload("nginx");
            (void)systemd::reload("apache2");
            return failf("apache {}: reload failed (rolled back): {}", label, *reloadFailed);
        }
    }
    logInfo("webserver change applied", {{"label", label}, {"apache", apache}});
    return {};
}

std::unique_lock<std::mutex> lockPostfixChanges() {
    return std::unique_lock(postfixChangeMutex);
}

std::unique_lock<std::mutex> lockDovecotChanges() {
    return std::unique_lock(dovecotChangeMutex);
}

std::vector<std::string> postfixTransactionPaths(const PostfixTransactionPaths& paths) {
    return {paths.mainCf, paths.masterCf, paths.sniMap, paths.sniMapDb, paths.sniDir};
}

const std::vector<std::string>& dovecotTransactionPaths() {
    static const std::vector<std::string> paths{dovecot::confDir()};
    return paths;
}

Result<void> applyPostfixChange(std::string_view label, const ConfigChange& change,
                                const PostfixTransactionPaths& paths) {
    const MailService postfix{
        .name = "postfix",
        .appliedMessage = "postfix change applied",
        .mutex = postfixChangeMutex,
        .paths = postfixTransactionPaths(paths),
        .check = configtest::postfix,
    };
    return applyMailServiceChange(postfix, label, change);
}

Result<void> applyDovecotChange(std::string_view label, const ConfigChange& change,
                                const DovecotTransactionPaths& paths) {
    const MailService dovecot{
        .name = "dovecot",
        .appliedMessage = "dovecot change applied",
        .mutex = dovecotChangeMutex,
        .paths = {paths.confDir},
        .check = configtest::dovecot,
    };
    return applyMailServiceChange(dovecot, label, change);
}

}  // namespace tamrel
