#include "core/txn/config_transaction.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/exec/run.hpp"
#include "core/host/trim_space.hpp"
#include "core/log/log.hpp"
#include "core/txn/snapshot.hpp"

namespace tamrel {

namespace {

std::mutex webserverChangeMutex;
std::mutex postfixChangeMutex;
std::mutex dovecotChangeMutex;

// Why a checker or systemctl call failed, from its output and error captured together; nothing
// when it succeeded. A program that could not be started has no output, so its start error
// stands in for it.
std::optional<std::string> runChecked(const std::vector<std::string>& argv) {
    auto run = exec::run(argv, {.capture = exec::Capture::combined});
    if (!run) return run.error().text();
    if (run->ok()) return std::nullopt;
    return std::string(trimSpace(run->out));
}

bool onSearchPath(std::string_view program) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        std::string candidate = fmt::format("{}/{}", dir.empty() ? "." : dir, program);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        if (colon == std::string_view::npos) return false;
        dirs.remove_prefix(colon + 1);
    }
}

// The shared course of the Postfix and Dovecot transactions.
struct MailService {
    std::string_view name;  // error prefix and systemd unit
    std::string_view appliedMessage;
    std::mutex& mutex;
    std::vector<std::string> paths;
    std::vector<std::string> check;
};

Result<void> applyMailServiceChange(const MailService& service, std::string_view label,
                                    const ConfigChange& change) {
    std::lock_guard lock(service.mutex);
    Snapshot snapshot = snapshotFiles(service.paths);
    if (auto changed = change(); !changed) {
        restoreSnapshot(snapshot);
        return wrapf(changed.error(), "{} {}: mutate failed: {}", service.name, label);
    }
    if (auto invalid = runChecked(service.check)) {
        restoreSnapshot(snapshot);
        return failf("{} {}: validation failed (rolled back): {}", service.name, label, *invalid);
    }
    std::vector<std::string> reload{"systemctl", "reload", std::string(service.name)};
    if (auto failed = runChecked(reload)) {
        restoreSnapshot(snapshot);
        runChecked(reload);
        return failf("{} {}: reload failed (rolled back): {}", service.name, label, *failed);
    }
    logInfo(service.appliedMessage, {{"label", label}});
    return {};
}

}  // namespace

bool isApacheActive() {
    if (!onSearchPath("apachectl")) return false;
    auto run =
        exec::run({"systemctl", "is-active", "apache2"}, {.capture = exec::Capture::separate});
    return run && run->ok() && trimSpace(run->out) == "active";
}

Result<void> applyNginxChange(std::string_view label, const ConfigChange& change) {
    static const std::vector<std::string> paths{
        "/etc/nginx/sites-enabled",   "/etc/nginx/sites-available",   "/etc/nginx/modsec.d",
        "/etc/apache2/sites-enabled", "/etc/apache2/sites-available",
    };
    const std::vector<std::string> reloadNginx{"systemctl", "reload", "nginx"};
    const std::vector<std::string> reloadApache{"systemctl", "reload", "apache2"};

    std::lock_guard lock(webserverChangeMutex);
    Snapshot snapshot = snapshotFiles(paths);
    bool apache = isApacheActive();

    if (auto changed = change(); !changed) {
        restoreSnapshot(snapshot);
        return wrapf(changed.error(), "nginx {}: mutate failed: {}", label);
    }
    if (auto invalid = runChecked({"nginx", "-t"})) {
        restoreSnapshot(snapshot);
        if (auto still = runChecked({"nginx", "-t"})) {
            logError("nginx rollback left config invalid", {{"label", label}, {"error", *still}});
        }
        return failf("nginx {}: validation failed (rolled back): {}", label, *invalid);
    }
    if (apache) {
        if (auto invalid = runChecked({"apachectl", "configtest"})) {
            restoreSnapshot(snapshot);
            return failf("apache {}: validation failed (rolled back): {}", label, *invalid);
        }
    }
    if (auto failed = runChecked(reloadNginx)) {
        restoreSnapshot(snapshot);
        runChecked(reloadNginx);
        return failf("nginx {}: reload failed (rolled back): {}", label, *failed);
    }
    if (apache) {
        if (auto failed = runChecked(reloadApache)) {
            restoreSnapshot(snapshot);
            runChecked(reloadNginx);
            runChecked(reloadApache);
            return failf("apache {}: reload failed (rolled back): {}", label, *failed);
        }
    }
    logInfo("webserver change applied", {{"label", label}, {"apache", apache}});
    return {};
}

Result<void> applyPostfixChange(std::string_view label, const ConfigChange& change) {
    static const MailService postfix{
        .name = "postfix",
        .appliedMessage = "postfix change applied",
        .mutex = postfixChangeMutex,
        .paths = {"/etc/postfix/main.cf", "/etc/postfix/master.cf", "/etc/postfix/sni_maps",
                  "/etc/postfix/sni_maps.db", "/etc/postfix/sni"},
        .check = {"postfix", "check"},
    };
    return applyMailServiceChange(postfix, label, change);
}

Result<void> applyDovecotChange(std::string_view label, const ConfigChange& change) {
    static const MailService dovecot{
        .name = "dovecot",
        .appliedMessage = "dovecot change applied",
        .mutex = dovecotChangeMutex,
        .paths = {"/etc/dovecot/conf.d"},
        .check = {"doveconf", "-n"},
    };
    return applyMailServiceChange(dovecot, label, change);
}

}  // namespace tamrel
