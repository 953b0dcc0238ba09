#include "certdns/autoconfig/autoconfig_changes.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "certdns/autoconfig/autoconfig_vhost.hpp"
#include "certdns/certs/certbot_chain.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/text/ascii.hpp"
#include "core/txn/config_transaction.hpp"

namespace tamrel::certdns {

namespace {

// The challenge files of both host names go where the catch-all port-80 vhost serves them.
constexpr const char* autoconfigWebroot = "/var/www/html";

std::vector<std::string> certbotAutoconfigArgs(const std::string& domain,
                                               const std::string& email) {
    std::vector<std::string> argv{"certbot",
                                  "certonly",
                                  "--webroot",
                                  "-w",
                                  autoconfigWebroot,
                                  "-d",
                                  "autoconfig." + domain,
                                  "-d",
                                  "autodiscover." + domain,
                                  "--cert-name",
                                  autoconfigLineage(domain)};
    const std::vector<std::string> tail = certbotExpandTail(email);
    argv.insert(argv.end(), tail.begin(), tail.end());
    return argv;
}

std::string autoconfigFileOrEmpty(const std::string& path) {
    return fs::readFile(path).value_or("");
}

}  // namespace

Outcome<> enableAutoconfig(const Config& cfg, const std::string& domain, const std::string& email) {
    auto domainLock = domainLocks().lock(text::toLowerAscii(domain));

    // Refused before certbot runs: no certificate is made for names another customer serves.
    if (auto claimed = checkAutoconfigClaim(cfg, domain); !claimed) {
        return refuse(409, claimed.error().text(), "Domain wird bereits verwendet");
    }

    const std::string fullchain = autoconfigLiveDir(domain) + "/fullchain.pem";
    const std::string vhost = autoconfigVhostPath(domain);
    const std::string certBefore = autoconfigFileOrEmpty(fullchain);
    const std::string vhostBefore = autoconfigFileOrEmpty(vhost);

    // certbot's new certificate and the vhost are one change of the web server's files: no other
    // change tests nginx or puts files back while certbot replaces the lineage's files. A vhost
    // written anew is tested and reloaded by its own change within; nginx keeps the certificate
    // it loaded, so a new one behind an unchanged vhost is taken up by this change.
    std::optional<std::string> certbotError;
    auto installed = nginx::applyChange(
        {.label = "autoconfig", .reload = {.by = nginx::Reload::unit}},
        [&]() -> Result<ChangeMade> {
            auto run = exec::runChecked(certbotAutoconfigArgs(domain, email),
                                        {.capture = exec::Capture::stderrOnly});
            if (!run.ok()) {
                certbotError = run.errorAs("certbot autoconfig failed").text();
                return fail(*certbotError);
            }
            if (auto written = writeAutoconfigHTTPSVhost(cfg, domain); !written) {
                return std::unexpected(written.error());
            }
            const bool newCertOnly = autoconfigFileOrEmpty(fullchain) != certBefore &&
                                     autoconfigFileOrEmpty(vhost) == vhostBefore;
            return newCertOnly ? ChangeMade::written : ChangeMade::nothing;
        });
    if (certbotError) {
        logError("autoconfig cert obtain failed", {{"domain", domain}, {"error", *certbotError}});
        return refuse(500, *certbotError, "Zertifikat konnte nicht ausgestellt werden");
    }
    if (!installed) {
        const Error& error = installed.error().error;
        logError("autoconfig vhost write failed", {{"domain", domain}, {"error", error}});
        return refuse(500, error.text(), "Vhost konnte nicht geschrieben werden");
    }
    logInfo("autoconfig cert + vhost installed", {{"domain", domain}});
    return {};
}

Result<void> disableAutoconfig(const Config& cfg, const std::string& domain) {
    auto domainLock = domainLocks().lock(text::toLowerAscii(domain));
    const std::string vhost = autoconfigVhostPath(domain);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(vhost, ec))) return {};
    auto removed = nginx::applyWebserverChange(
        cfg, fmt::format("autoconfig vhost removal {}", domain), [&]() -> Result<void> {
            if (::unlink(vhost.c_str()) != 0) {
                return std::unexpected(fs::sysError("remove", vhost, errno));
            }
            return {};
        });
    if (!removed) {
        logError("autoconfig vhost remove failed",
                 {{"domain", domain}, {"error", removed.error()}});
    }
    return removed;
}

}  // namespace tamrel::certdns
