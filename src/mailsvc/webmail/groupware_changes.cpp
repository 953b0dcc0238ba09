/*
 * Installs and removes the groupware vhost of a domain and obtains its certificate. Each operation
 * first checks that the host is not claimed by a customer, then changes nginx, and turns a failure
 * into a refusal with a status and a message for the user. Obtaining a certificate runs in a fixed
 * order: HTTP catch-all, certbot, HTTPS vhost.
 */
#include "mailsvc/webmail/groupware_changes.hpp"

#include <vector>

#include "certdns/certs/certbot_chain.hpp"
#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/txn/config_transaction.hpp"

namespace tamrel::mailsvc {

namespace {

// The explicit --cert-name ties the certificate's directory name to the host; left to itself,
// certbot may add a numbered suffix such as "-0001".
std::vector<std::string> certbotGroupwareArgs(const std::string& host, const std::string& email,
                                              const std::string& webroot) {
    std::vector<std::string> argv{"certbot", "certonly", "--webroot",   "-w", webroot,
                                  "-d",      host,       "--cert-name", host};
    const std::vector<std::string> tail = certdns::certbotExpandTail(email);
    argv.insert(argv.end(), tail.begin(), tail.end());
    return argv;
}

std::unexpected<Refusal> groupwareTaken(const Error& error) {
    return refuse(409, error.text(), "Domain wird bereits verwendet");
}

}  // namespace

Outcome<> installGroupwareVhost(const Config& cfg, const std::string& domain,
                                const GroupwarePaths& paths) {
    // The flag is true where a vhost will be written, so customer sites serving the host are
    // checked too; removeGroupwareHost passes false.
    if (auto claimed = checkGroupwareClaim(cfg, domain, true, paths); !claimed) {
        return groupwareTaken(claimed.error());
    }
    if (auto written = writeGroupwareVhost(cfg, domain, paths); !written) {
        logError("groupware: vhost write failed", {{"domain", domain}, {"error", written.error()}});
        return refuse(500, written.error().text(), "Vhost konnte nicht geschrieben werden");
    }
    return {};
}

Outcome<> removeGroupwareHost(const Config& cfg, const std::string& domain,
                              const GroupwarePaths& paths) {
    if (auto claimed = checkGroupwareClaim(cfg, domain, false, paths); !claimed) {
        return groupwareTaken(claimed.error());
    }
    if (auto removed = removeGroupwareVhost(cfg, domain, paths); !removed) {
        logError("groupware vhost remove failed (rolled back)",
                 {{"domain", domain}, {"error", removed.error()}});
        return refuse(500, removed.error().text(), "Vhost-Entfernung abgebrochen");
    }
    return {};
}

Outcome<std::string> obtainGroupwareCertificate(const Config& cfg, const std::string& domain,
                                                const std::string& email,
                                                const GroupwarePaths& paths) {
    // Refused before anything is written or certbot runs: no certificate for a name a customer
    // serves, no vhost over a customer's file.
    if (auto claimed = checkGroupwareClaim(cfg, domain, true, paths); !claimed) {
        return groupwareTaken(claimed.error());
    }
    // Has to be in place before certbot runs: the webroot method puts a challenge file under
    // paths.webroot, and the certificate authority fetches it over HTTP.
    if (auto catchall = nginx::applyWebserverChange(
            cfg, "groupware-http:" + domain, [&] { return writeGroupwareHTTPCatchall(paths); });
        !catchall) {
        return refuse(500, catchall.error().text(), "HTTP-Vhost konnte nicht geschrieben werden");
    }
    const std::string host = groupwareHost(domain);
    auto run = exec::runChecked(certbotGroupwareArgs(host, email, paths.webroot),
                                {.capture = exec::Capture::stderrOnly});
    // Ends before the HTTPS vhost is written; the catch-all stays, so a further attempt can start
    // from it.
    if (!run.ok()) {
        const std::string error = run.errorAs("certbot groupware failed").text();
        logError("groupware cert obtain failed", {{"domain", domain}, {"error", error}});
        return refuse(500, error, "Zertifikat konnte nicht ausgestellt werden");
    }
    // Comes last because nginx rejects a configuration whose certificate files do not exist. If
    // this fails, the certificate is kept, and installGroupwareVhost can write the vhost later.
    if (auto written = writeGroupwareVhost(cfg, domain, paths); !written) {
        logError("groupware vhost write failed", {{"domain", domain}, {"error", written.error()}});
        return refuse(500, written.error().text(), "Vhost konnte nicht geschrieben werden");
    }
    logInfo("groupware cert + vhost installed", {{"domain", domain}, {"host", host}});
    return host;
}

}  // namespace tamrel::mailsvc
