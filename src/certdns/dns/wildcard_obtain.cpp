/*
 * Gets a certificate for a domain and its wildcard by running certbot with hook scripts written
 * for that one run. Under the domain's lock, a fresh hook directory is made and filled, certbot
 * runs, and the directories that no renewal file names are cleared. The order matters: certbot
 * calls the scripts by path during its run, and only a successful run puts the new directory's
 * paths into the renewal file, so clearing any earlier would remove the directory in use. Failures
 * come back as refusals.
 */
#include "certdns/dns/wildcard_obtain.hpp"

#include <unistd.h>

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "certdns/certs/certbot_chain.hpp"
#include "certdns/dns/cert_lineage.hpp"
#include "certdns/dns/wildcard_hooks.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/write_file.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/text/ascii.hpp"

namespace tamrel::certdns {

namespace {

// The agent's environment with certbot's hook time-out.
std::vector<std::string> certbotEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.emplace_back("CERTBOT_TIMEOUT=300");
    return env;
}

// Reckoned from the clock, not read from the certificate: 2160 hours are 90 days, so noon on 1
// January of a common year gives 1 April. The ten characters and the final null fit the buffer.
std::string expiryDate() {
    std::time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() +
                                                          std::chrono::hours(2160));
    std::tm local{};
    localtime_r(&at, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// Expects the caller to hold the domain's lock and to clear up afterwards: the early returns leave
// the new hook directory where it is.
Outcome<WildcardCertificate> obtainWildcardWithHooks(const WildcardOrder& order,
                                                     const WildcardPaths& paths) {
    auto dir = makeWildcardHookDir(order.domain, paths.hooks);
    if (!dir) {
        return refuse(500, dir.error().text(), "Temp-Verzeichnis konnte nicht erstellt werden");
    }
    if (auto hooks = writeWildcardHooks(order, *dir); !hooks) {
        return std::unexpected(std::move(hooks.error()));
    }

    logInfo("starting wildcard SSL obtain", {{"domain", order.domain}, {"zone", order.zone}});
    std::string wildcard = "*." + order.domain;
    exec::CheckedRun run =
        exec::runChecked(wildcardCertonlyArgs(order, *dir), {.env = certbotEnvironment()});
    if (!run.ok()) {
        std::string error = run.errorAs("certbot wildcard failed").text();
        logError("certbot wildcard SSL failed",
                 {{"error", error}, {"domain", order.domain}, {"stdout", run.result.out}});
        return refuse(500, error, "Wildcard-SSL-Zertifikat konnte nicht beantragt werden",
                      Json{{"stdout", run.result.out}, {"stderr", run.result.err}});
    }

    logInfo("wildcard SSL certificate obtained", {{"domain", order.domain}});
    // The lineage is looked up by the names it holds, since certbot may call it "example.com-0001"
    // when "example.com" is already taken; a path built from the domain alone could then point to
    // another certificate.
    const std::string lineage = lineageFor(order.domain, {order.domain, wildcard}, paths.live);
    return WildcardCertificate{.domain = order.domain,
                               .wildcard = wildcard,
                               .certPath = fmt::format("{}/{}/fullchain.pem", paths.live, lineage),
                               .keyPath = fmt::format("{}/{}/privkey.pem", paths.live, lineage),
                               .expiry = expiryDate()};
}

}  // namespace

std::vector<std::string> wildcardCertonlyArgs(const WildcardOrder& order,
                                              const std::string& hookDir) {
    std::vector<std::string> argv{"certbot",
                                  "certonly",
                                  "--manual",
                                  "--preferred-challenges",
                                  "dns-01",
                                  "-d",
                                  order.domain,
                                  "-d",
                                  "*." + order.domain,
                                  "--manual-auth-hook",
                                  hookDir + "/auth-hook.sh",
                                  "--manual-cleanup-hook",
                                  hookDir + "/cleanup-hook.sh",
                                  "--non-interactive",
                                  "--agree-tos",
                                  "--email",
                                  order.email};
    appendPreferredChain(argv);
    // Without this a non-interactive run keeps a certificate that is not yet due, and the renewal
    // file would go on naming the earlier hook directory.
    argv.emplace_back("--force-renewal");
    return argv;
}

// The file names are shared knowledge: wildcardCertonlyArgs hands the two script names to certbot,
// and the scripts' curl call reads api-key.header. When the key file fails, the auth hook is
// skipped and `written` still holds the first error, so one check covers both.
Outcome<> writeWildcardHooks(const WildcardOrder& order, const std::string& dir) {
    // curl takes each line of a file given as -H @file for a whole header, hence the header name
    // before the key.
    auto written =
        fs::writeFile(dir + "/api-key.header", "X-API-Key: " + order.apiKey + "\n", {.mode = 0600});
    if (written) {
        written =
            fs::writeFile(dir + "/auth-hook.sh",
                          wildcardHookScript(order.apiURL, order.zone, dir, true), {.mode = 0700});
    }
    if (!written) {
        return refuse(500, written.error().text(), "Auth-Hook konnte nicht erstellt werden");
    }
    written =
        fs::writeFile(dir + "/cleanup-hook.sh",
                      wildcardHookScript(order.apiURL, order.zone, dir, false), {.mode = 0700});
    if (!written) {
        return refuse(500, written.error().text(), "Cleanup-Hook konnte nicht erstellt werden");
    }
    return {};
}

Outcome<WildcardCertificate> obtainWildcardCertificate(const WildcardOrder& order,
                                                       const WildcardPaths& paths) {
    // Lower case makes "Example.com" and "example.com" share one lock, as they share the prefix of
    // their hook directories. The lock must also cover the clearing below, or one request could
    // remove the directory of another whose certbot run has not yet written the renewal file.
    auto domainLock = domainLocks().lock(text::toLowerAscii(order.domain));
    auto obtained = obtainWildcardWithHooks(order, paths);
    // Whatever the outcome, the hook directories of the domain that no lineage names go: this
    // request's after a failure, the one its certificate replaced after a success.
    removeUnnamedHookDirsOf(order.domain, paths.hooks);
    return obtained;
}

}  // namespace tamrel::certdns
