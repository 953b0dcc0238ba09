/*
 * Builds, writes and removes the nginx vhosts of the groupware hosts. Host name, certificate
 * directory and file name are all derived from the domain, so writing and removing meet at the
 * same file without anything being stored between them. Writing goes from the certificate check
 * through the agent's address and the template render to one nginx change, which puts the shared
 * catch-all and then the HTTPS vhost in place. The claim check is a call of its own that neither
 * writing nor removing makes; a caller that needs it runs it first.
 */
#include "mailsvc/webmail/groupware_vhost.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "certdns/autoconfig/autoconfig_vhost.hpp"
#include "core/certchain/letsencrypt_paths.hpp"
#include "core/customer/vhost_claim.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/write_file.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/txn/config_transaction.hpp"
#include "mailsvc/webmail/mail_templates.hpp"
#include "mailsvc/webmail/mail_vhost_record.hpp"
#include "mailsvc/webmail/webmail_engine.hpp"
#include "mailsvc/webmail/webmail_paths.hpp"

namespace tamrel::mailsvc {

std::string groupwareHost(std::string_view domain) {
    return fmt::format("groupware.{}", domain);
}

// The lineage is that of the host, not of the bare domain: "example.com" leads to the lineage of
// "groupware.example.com".
std::string groupwareCertDir(std::string_view domain) {
    return letsencrypt::lineageDir(groupwareHost(domain));
}

// The domain goes into the path as it stands, so it has to be checked and normalised before.
// Another spelling names another file, and a removal would then miss the vhost that was written.
std::string groupwareVhostPath(std::string_view domain, const GroupwarePaths& paths) {
    return fmt::format("{}/{}{}{}", paths.vhostDir, groupwareVhostPrefix, domain, vhostSuffix);
}

Result<std::string> groupwareHTTPCatchallText() {
    return renderMailTemplate("mail_groupware_catchall.tmpl", Json::object());
}

Result<std::string> groupwareHTTPSVhost(std::string_view domain, std::string_view certDir,
                                        std::string_view assets, std::string_view agentAddress) {
    // The fields not named here keep their defaults, such as hasCert = false and an empty listen,
    // so the groupware template cannot learn anything from them.
    const MailVhostRecord in{.host = groupwareHost(domain),
                             .base = std::string(domain),
                             .certPath = fmt::format("{}/fullchain.pem", certDir),
                             .keyPath = fmt::format("{}/privkey.pem", certDir),
                             .assets = std::string(assets),
                             .agentAddress = std::string(agentAddress)};
    return renderMailTemplate("mail_groupware.tmpl", mailTemplateData(in));
}

// Runs with each vhost that is written although the file is shared: the text is rendered over an
// empty object and holds nothing of a single domain, so writing it again for the next domain takes
// nothing from the others.
Result<void> writeGroupwareHTTPCatchall(const GroupwarePaths& paths) {
    auto text = groupwareHTTPCatchallText();
    if (!text) return std::unexpected(text.error());
    return fs::writeFile(paths.catchall, *text, {.mode = 0644, .keepExisting = true});
}

Result<void> checkGroupwareClaim(const Config& cfg, std::string_view domain, bool checkNames,
                                 const GroupwarePaths& paths) {
    const customer::VhostClaim claim{.customer = "",
                                     .serverNames = {groupwareHost(domain)},
                                     .files = {groupwareVhostPath(domain, paths)}};
    return checkNames ? customer::checkVhostClaim(cfg, claim) : customer::checkVhostFiles(claim);
}

Result<void> writeGroupwareVhost(const Config& cfg, std::string_view domain,
                                 const GroupwarePaths& paths) {
    const std::string certDir = groupwareCertDir(domain);
    // nginx rejects a configuration whose certificate file is missing, so this is settled before
    // any file is touched.
    if (!fs::fileExists(certDir + "/fullchain.pem")) {
        return failf("groupware cert not found at {} (issue it first)", certDir);
    }
    auto agent = certdns::agentProxyAddress(cfg);
    if (!agent) return std::unexpected(agent.error());
    // Rendered ahead of the change: a template error returns from here without a transaction
    // having been started.
    auto text = groupwareHTTPSVhost(domain, certDir, sogoWebResourcesDir(), *agent);
    if (!text) return std::unexpected(text.error());
    return nginx::applyWebserverChange(
        cfg, fmt::format("groupware-vhost:{}", domain), [&]() -> Result<void> {
            // An error here ends the change before the HTTPS vhost is written.
            if (auto written = writeGroupwareHTTPCatchall(paths); !written) return written;
            return fs::writeFile(groupwareVhostPath(domain, paths), *text,
                                 {.mode = 0644, .keepExisting = true});
        });
}

Result<void> removeGroupwareVhost(const Config& cfg, std::string_view domain,
                                  const GroupwarePaths& paths) {
    const std::string path = groupwareVhostPath(domain, paths);
    return nginx::applyWebserverChange(cfg, fmt::format("remove-groupware {}", domain),
                                       [&]() -> Result<void> {
                                           ::unlink(path.c_str());
                                           // The result of unlink is not looked at, so this step
                                           // also succeeds for a domain whose vhost file is
                                           // already gone.
                                           return {};
                                       });
}

}  // namespace tamrel::mailsvc
