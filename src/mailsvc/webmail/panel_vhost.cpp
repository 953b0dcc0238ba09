/*
 * Renders the panel's nginx vhost and puts it into service. renderPanelNginx collects the agent
 * address, certificate pair, PHP socket and webmail engine into one record, has panelVhostText
 * turn it into text, and then writes, links, tests and reloads as one nginx change. What can fail
 * early, such as the address lookup and the template, comes before that change, so such an error
 * leaves the nginx files as they were.
 */
#include "mailsvc/webmail/panel_vhost.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "certdns/autoconfig/autoconfig_vhost.hpp"
#include "certdns/certs/acme_webroot.hpp"
#include "core/certchain/letsencrypt_paths.hpp"
#include "core/config/agent_paths.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/http2_listen.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/txn/refusal_answer.hpp"
#include "mailsvc/webmail/mail_templates.hpp"
#include "mailsvc/webmail/webmail_engine.hpp"
#include "mailsvc/webmail/webmail_paths.hpp"

// TAMREL_SECURITY_CONTACT and TAMREL_SECURITY_POLICY_URL: build settings (CMakeLists.txt).

namespace tamrel::mailsvc {

namespace {

// 2028 and 2000 are leap years; 2100 is not, being divisible by 100 but not by 400.
bool leapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The certificate pair of the panel host: its certbot lineage unless the chain file is
// certainly missing.
std::pair<std::string, std::string> panelCertPair(std::string_view host) {
    const std::string chain = letsencrypt::lineageChain(host);
    struct stat st {};
    // stat follows links, so a lineage link whose target is gone counts as missing too. Other
    // errors, such as EACCES, keep the lineage paths and do not switch the panel to its own
    // certificate.
    if (::stat(chain.c_str(), &st) != 0 && errno == ENOENT) {
        return {agentpaths::panelCert(), agentpaths::panelKey()};
    }
    return {chain, letsencrypt::lineageKey(host)};
}

}  // namespace

std::string securityTxtExpires(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    // tm_year counts from 1900 and the second 1 adds the twelve months: in 2025 it is 125, which
    // gives 2026.
    int year = tm.tm_year + 1900 + 1;
    int month = tm.tm_mon + 1;
    int day = tm.tm_mday;
    // The year is already the next one here. 29 February 2028 would become 29 February 2029, a day
    // that does not exist, so it turns into 1 March 2029.
    if (month == 2 && day == 29 && !leapYear(year)) {
        month = 3;
        day = 1;
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

Result<std::string> panelVhostText(const MailVhostRecord& in) {
    Json data = mailTemplateData(in);
    // These four values are not members of the record, so they are added to its data before the
    // template is rendered.
    data["AcmeRoot"] = certdns::acmeWebroot;
    data["Port"] = panelPort;
    data["SecurityContact"] = TAMREL_SECURITY_CONTACT;
    data["SecurityPolicy"] = TAMREL_SECURITY_POLICY_URL;
    return renderMailTemplate("mail_panel.tmpl", data);
}

Result<void> renderPanelNginx(const Config& cfg, std::string_view host) {
    auto agent = certdns::agentProxyAddress(cfg);
    if (!agent) return std::unexpected(agent.error());
    auto [cert, key] = panelCertPair(host);
    // The expiry is fixed at this moment and moves on only when the vhost is rendered again. cert
    // and key are moved from and must not be read after this.
    MailVhostRecord in{.host = std::string(host),
                       .socket = panelPHPFPMSocket(),
                       .certPath = std::move(cert),
                       .keyPath = std::move(key),
                       .sogo = webmailEngineIsSOGo(),
                       .expires = securityTxtExpires(std::chrono::system_clock::now()),
                       .listen = nginx::http2ListenBlock(panelPort),
                       .assets = sogoWebResourcesDir(),
                       .agentAddress = std::move(*agent)};
    {
        // The error_code overloads report failure without throwing, and the rendering goes on
        // whatever ec holds. The mode is set separately because the umask can narrow that of a
        // newly created directory.
        std::error_code ec;
        std::filesystem::create_directories(certdns::acmeWebroot, ec);
        std::filesystem::permissions(certdns::acmeWebroot, std::filesystem::perms(0755), ec);
    }
    auto text = panelVhostText(in);
    if (!text) return std::unexpected(text.error());

    // Under the web server's lock from the write to the reload: no transaction's rollback puts an
    // older panel file back meanwhile, and a refused vhost is put back before anything else runs.
    // The vhost nginx accepted stays when the reload fails: the failure is only logged.
    const nginx::Change plan{
        .label = "panel vhost",
        .reload = {.by = nginx::Reload::unit, .keepOnFailure = true},
        .snapshot = {panelVhostAvailable(), panelVhostEnabled(), panelVhostOldAvailable(),
                     panelVhostOldEnabled()},
    };
    // The lambda touches just the four paths of the snapshot. A step that changes a further file
    // needs its path added there, or a refusal would not put that file back.
    auto applied = nginx::applyChange(
        plan, writing([&]() -> Result<void> {
            // Of the steps in the lambda, only a failed write ends the change with an error.
            if (auto written = fs::writeFile(panelVhostAvailable(), *text,
                                             {.mode = 0644, .keepExisting = true});
                !written) {
                return wrapf(written.error(), "write panel vhost: {}");
            }
            ::unlink(panelVhostOldEnabled());
            ::unlink(panelVhostOldAvailable());
            // EEXIST is the normal case from the second rendering on: the link is there already
            // and shows the new content of the file behind it.
            if (::symlink(panelVhostAvailable(), panelVhostEnabled()) != 0 && errno != EEXIST) {
                logWarn("failed to symlink panel vhost into sites-enabled",
                        {{"error", fs::sysError("symlink", panelVhostEnabled(), errno)}});
            }
            return {};
        }));
    if (!applied) {
        // The refusal's output goes both into the returned error and, through the callback, into
        // the log.
        return errorFor(applied.error(), {.check = {.context = "nginx -t failed",
                                                    .text = RefusalText::said,
                                                    .log = [](const ServiceRefusal& refused) {
                                                        logError("panel nginx config test failed",
                                                                 {{"error", refused.error},
                                                                  {"output", refused.said}});
                                                    }}});
    }
    // A failed reload still runs on to the info line and the success return, so the caller learns
    // of it only from the log.
    if (applied->failedReload) {
        logWarn("nginx reload failed after panel vhost update",
                {{"error", applied->failedReload->error}});
    }
    logInfo("panel nginx reconfigured", {{"hostname", host}, {"port", panelPort}});
    return {};
}

}  // namespace tamrel::mailsvc
