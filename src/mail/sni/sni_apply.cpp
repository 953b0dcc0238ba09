#include "mail/sni/sni_apply.hpp"

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/dovecot/dovecot_change.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/postfix/postfix_change.hpp"
#include "core/text/trim_space.hpp"
#include "mail/sni/sni_files.hpp"

namespace tamrel::mail {

namespace {

std::mutex sniChangeMutex;

// Writes the map, builds its database and points Postfix at it (or at nothing when there are no
// domains).
Result<void> writePostfixSNI(const std::vector<std::string>& domains, const MailSNIPaths& paths) {
    const postfix::ChangePaths& postfix = paths.postfixConfig;
    if (auto written =
            fs::writeFile(postfix.sniMap, sniMapText(domains, postfix.sniDir), {.mode = 0600});
        !written) {
        return written;
    }
    if (auto built = exec::runChecked({"postmap", "-F", fmt::format("hash:{}", postfix.sniMap)});
        !built.ok()) {
        return std::unexpected(built.error());
    }
    const std::string parameter = domains.empty()
                                      ? std::string("tls_server_sni_maps=")
                                      : fmt::format("tls_server_sni_maps=hash:{}", postfix.sniMap);
    return exec::runChecked({"postconf", "-e", parameter}).check();
}

Result<void> writeDovecotSNI(const std::vector<std::string>& domains, const MailSNIPaths& paths) {
    ::mkdir(paths.dovecotConfig.confDir.c_str(), 0755);
    return fs::writeFile(paths.dovecotSnippet,
                         dovecotSNISnippet(domains, dovecot::detectVersion(), paths.dovecotLinkDir),
                         {.mode = 0644});
}

// `path`, and when it is a link the file it leads to, was last changed no later than the map's
// database was built (the kernel's clock tick makes a file written just before it look as old).
bool builtIntoDatabase(const std::string& path, const struct stat& database) {
    auto notNewer = [&](const struct stat& st) {
        return st.st_mtim.tv_sec < database.st_mtim.tv_sec ||
               (st.st_mtim.tv_sec == database.st_mtim.tv_sec &&
                st.st_mtim.tv_nsec <= database.st_mtim.tv_nsec);
    };
    struct stat link {};
    struct stat target {};
    return ::lstat(path.c_str(), &link) == 0 && ::stat(path.c_str(), &target) == 0 &&
           notNewer(link) && notNewer(target);
}

// The map, the Dovecot snippet and Postfix's setting already say what a rebuild would write,
// and no certificate or key (a renewed lineage included) changed since the database, which
// holds their bytes, was built: both services already serve them.
bool sniCurrent(const std::vector<std::string>& domains, const MailSNIPaths& paths) {
    const postfix::ChangePaths& postfix = paths.postfixConfig;
    if (fs::readFile(postfix.sniMap).value_or("") != sniMapText(domains, postfix.sniDir)) {
        return false;
    }
    struct stat database {};
    if (::stat(postfix.sniMapDb.c_str(), &database) != 0) return false;
    for (const std::string& domain : domains) {
        for (const std::string* dir : {&postfix.sniDir, &paths.dovecotLinkDir}) {
            if (!builtIntoDatabase(sniCertPath(*dir, domain), database) ||
                !builtIntoDatabase(sniKeyPath(*dir, domain), database)) {
                return false;
            }
        }
    }
    if (fs::readFile(paths.dovecotSnippet).value_or("") !=
        dovecotSNISnippet(domains, dovecot::detectVersion(), paths.dovecotLinkDir)) {
        return false;
    }
    const exec::CheckedRun maps = exec::runChecked({"postconf", "-h", "tls_server_sni_maps"});
    const std::string wanted =
        domains.empty() ? std::string() : fmt::format("hash:{}", postfix.sniMap);
    return maps.ok() && text::trimSpace(maps.output()) == wanted;
}

// Within a change whose snippet doveconf refused: the disabled snippet in its place, which
// Dovecot reloads, so that it still starts, without per-domain certificates.
void disableDovecotSNI(const MailSNIPaths& paths) {
    const dovecot::Change plan{
        .takeUp = {.check = false, .by = TakeUp::reload, .keepOnFailure = true},
        .paths = paths.dovecotConfig,
        .lockHeld = true};
    auto taken = dovecot::applyChange(plan, [&]() -> Result<ChangeMade> {
        if (auto disabled =
                fs::writeFile(paths.dovecotSnippet, disabledDovecotSNISnippet, {.mode = 0644});
            !disabled) {
            logError("mail SNI: disabling the dovecot snippet failed",
                     {{"error", disabled.error()}});
        }
        return ChangeMade::written;
    });
    if (taken && taken->failedTakeUp) {
        logWarn("mail SNI: dovecot reload failed", {{"error", taken->failedTakeUp->error()}});
    }
}

Result<void> applyPostfixSNI(std::string_view label, const MailSNIPaths& paths) {
    return postfix::applyChange(
        label,
        [&] { return writePostfixSNI(configuredSNIDomains(paths.postfixConfig.sniDir), paths); },
        paths.postfixConfig);
}

}  // namespace

void rebuildMailSNI(const MailSNIPaths& paths) {
    std::lock_guard lock(sniChangeMutex);
    const std::vector<std::string> domains = configuredSNIDomains(paths.postfixConfig.sniDir);
    if (sniCurrent(domains, paths)) return;
    // At start-up each service takes up what could be written: a failed write or reload is
    // logged, and the start-up goes on.
    const postfix::Change postfixPlan{
        .takeUp = {.check = false, .by = TakeUp::reload, .keepOnFailure = true},
        .paths = paths.postfixConfig};
    auto postfixTaken = postfix::applyChange(postfixPlan, [&]() -> Result<ChangeMade> {
        if (auto postfix = writePostfixSNI(domains, paths); !postfix) {
            logWarn("mail SNI: postfix map update failed", {{"error", postfix.error()}});
        }
        return ChangeMade::written;
    });
    if (postfixTaken && postfixTaken->failedTakeUp) {
        logWarn("mail SNI: postfix reload failed",
                {{"error", postfixTaken->failedTakeUp->error()}});
    }
    const dovecot::Change dovecotPlan{
        .takeUp = {.by = TakeUp::reload, .keepOnFailure = true},
        .paths = paths.dovecotConfig,
        .checkRefusalLog =
            "dovecot config invalid after SNI update — removing SNI config to prevent crash",
        .afterPutBack = [&](const ServiceRefusal&) { disableDovecotSNI(paths); }};
    auto dovecotTaken = dovecot::applyChange(dovecotPlan, [&]() -> Result<ChangeMade> {
        if (auto written = writeDovecotSNI(domains, paths); !written) {
            logWarn("mail SNI: dovecot snippet write failed", {{"error", written.error()}});
        }
        return ChangeMade::written;
    });
    if (dovecotTaken && dovecotTaken->failedTakeUp) {
        logWarn("mail SNI: dovecot reload failed",
                {{"error", dovecotTaken->failedTakeUp->error()}});
    }
}

Result<void> changeMailSNI(std::string_view label, const std::function<Result<void>()>& changeFiles,
                           const MailSNIPaths& paths) {
    auto applyDovecotSNI = [&] {
        return dovecot::applyChange(
            label,
            [&] {
                return writeDovecotSNI(configuredSNIDomains(paths.postfixConfig.sniDir), paths);
            },
            paths.dovecotConfig);
    };
    // The certificate directories are captured here; each service's change captures and puts
    // back its own files (Postfix's its directory too). A refused Dovecot change leaves Postfix
    // serving the new map: it is brought back to the certificates as they were.
    const ServiceRules plan{
        .service = "mail SNI",
        .label = label,
        .lock = &sniChangeMutex,
        .snapshot = {paths.postfixConfig.sniDir, paths.dovecotLinkDir},
        .reloads = {stepOf([&] { return applyPostfixSNI(label, paths); }), stepOf(applyDovecotSNI)},
        .afterPutBack =
            [&](const ServiceRefusal& refusal) {
                if (refusal.step != ServiceRefusal::Step::reload || refusal.which != 1) return;
                if (auto undone = applyPostfixSNI(fmt::format("{} undo", label), paths); !undone) {
                    logError("mail SNI: postfix map could not be put back",
                             {{"error", undone.error()}});
                }
            },
    };
    return changeResult(applyServiceChange(plan, [&]() -> Result<ChangeMade> {
        if (auto changed = changeFiles(); !changed) return std::unexpected(changed.error());
        // A change that left every served file as it was: both services already serve it.
        if (sniCurrent(configuredSNIDomains(paths.postfixConfig.sniDir), paths)) {
            return ChangeMade::nothing;
        }
        return ChangeMade::written;
    }));
}

}  // namespace tamrel::mail
