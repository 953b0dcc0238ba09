/*
 * Turns the MTA-STS policy host of a mail domain on and off. Enabling goes through fixed stages,
 * the claim check, policy file, port-80 vhost, certbot and HTTPS vhost, and the first failure ends
 * it with a refusal. The order matters: certbot's challenge is answered by the port-80 vhost, and
 * the HTTPS vhost needs the certificate certbot leaves. Both operations lower the domain and take
 * its lock before the claim check, so changes to one domain run one after the other.
 */
#include "mailsvc/mtasts/mta_sts_changes.hpp"

#include "certdns/certs/acme_dir.hpp"
#include "certdns/certs/certbot_chain.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/write_file.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/text/ascii.hpp"

namespace tamrel::mailsvc::mtasts {

namespace {

std::vector<std::string> certbotMTASTSArgs(std::string_view domain, const std::string& webroot,
                                           const std::string& email) {
    // For example.org this asks for mta-sts.example.org under the lineage name
    // tamrel-mta-sts-example.org; the fixed name lets the HTTPS stage find the certificate.
    // certbot applies "-w" to the "-d" names that follow it, so the webroot stays in front.
    std::vector<std::string> argv{"certbot",       "certonly", "--webroot",        "-w",
                                  webroot,         "-d",       policyHost(domain), "--cert-name",
                                  certName(domain)};
    const std::vector<std::string> tail = certdns::certbotExpandTail(email);
    argv.insert(argv.end(), tail.begin(), tail.end());
    return argv;
}

// Logs the step's error and refuses with 500, carrying the error text and the caller's message. A
// claim conflict does not come through here: it refuses with 409.
std::unexpected<Refusal> enableFailed(std::string_view domain, const Error& error,
                                      std::string message) {
    logError("mta-sts enable failed", {{"domain", domain}, {"error", error}});
    return refuse(500, error.text(), std::move(message));
}

}  // namespace

Outcome<std::string> enableMTASTS(const Config& cfg, const MTASTSPolicyRequest& request,
                                  const MTASTSPaths& paths) {
    // One policy host per domain, whatever the capitals it is asked in.
    const std::string domain = text::toLowerAscii(request.domain);
    // Held until return, certbot's run included, so a disable for the same domain waits instead of
    // taking the vhost away during the challenge.
    auto domainLock = domainLocks().lock(domain);
    // Refused before anything is written or certbot runs: no certificate for a name a customer
    // serves, no vhost over a customer's file.
    if (auto claimed = checkMTASTSClaim(cfg, domain, true, paths); !claimed) {
        return refuse(409, claimed.error().text(), "Domain wird bereits verwendet");
    }
    if (auto made = certdns::ensureRootOnlyDir(paths.policyDir, 0755); !made) {
        return enableFailed(domain, made.error(), "Policy-Verzeichnis fehlgeschlagen");
    }
    const std::string policy = buildMTASTSPolicy(request.mode, request.mx, request.maxAge);
    if (auto written = fs::writeFile(policyPath(domain, paths), policy, {.mode = 0644}); !written) {
        return enableFailed(domain, written.error(), "Policy konnte nicht geschrieben werden");
    }
    const std::string certFailed = "Zertifikat für mta-sts konnte nicht ausgestellt werden";
    // certbot writes the challenge files as root: only into a webroot no one else can replace.
    auto webroot = certdns::pickACMEWebroot(paths.webroot);
    if (!webroot) return enableFailed(domain, webroot.error(), certFailed);
    if (auto http = writeMTASTSVhost(cfg, domain, VhostStage::httpOnly, paths); !http) {
        return enableFailed(domain, http.error(), "HTTP-Vhost fehlgeschlagen");
    }
    auto run = exec::runChecked(certbotMTASTSArgs(domain, *webroot, request.email),
                                {.capture = exec::Capture::stderrOnly});
    if (!run.ok()) {
        return enableFailed(domain, run.errorAs("certbot mta-sts failed"), certFailed);
    }
    if (auto https = writeMTASTSVhost(cfg, domain, VhostStage::withHttps, paths); !https) {
        return enableFailed(domain, https.error(), "HTTPS-Vhost fehlgeschlagen");
    }
    const std::string host = policyHost(domain);
    logInfo("mta-sts enabled", {{"domain", domain}, {"host", host}});
    return host;
}

Outcome<> disableMTASTS(const Config& cfg, const std::string& requested, const MTASTSPaths& paths) {
    const std::string domain = text::toLowerAscii(requested);
    auto domainLock = domainLocks().lock(domain);
    // With `names` false the file alone is checked, so a customer who serves the policy host's
    // name from another file does not block the removal.
    if (auto claimed = checkMTASTSClaim(cfg, domain, false, paths); !claimed) {
        return refuse(409, claimed.error().text(), "Domain wird bereits verwendet");
    }
    if (auto removed = removeMTASTS(cfg, domain, paths); !removed) {
        logError("mta-sts disable failed", {{"domain", domain}, {"error", removed.error()}});
        return refuse(500, removed.error().text(), "MTA-STS konnte nicht deaktiviert werden");
    }
    logInfo("mta-sts disabled", {{"domain", domain}});
    return {};
}

}  // namespace tamrel::mailsvc::mtasts
