/*
 * Builds the nginx vhost text for a webmail host and hands it to the linked-vhost functions, which
 * do the writing and removing. Creating and rerendering take the same path: webmailVhostInputs
 * gathers the current state of the host into a record, and webmailVhostText renders the template
 * from it. Create, remove and rerender pass the same `webmailVhosts`, so they work on the same set
 * of files.
 */
#include "mailsvc/webmail/webmail_vhost.hpp"

#include <optional>

#include "certdns/autoconfig/autoconfig_vhost.hpp"
#include "core/certchain/letsencrypt_paths.hpp"
#include "core/fs/file_exists.hpp"
#include "core/nginx/http2_listen.hpp"
#include "mailsvc/webmail/linked_vhost_changes.hpp"
#include "mailsvc/webmail/mail_templates.hpp"
#include "mailsvc/webmail/webmail_engine.hpp"
#include "mailsvc/webmail/webmail_paths.hpp"

namespace tamrel::mailsvc {

Result<std::string> webmailVhostText(const MailVhostRecord& in) {
    return renderMailTemplate("mail_webmail.tmpl", mailTemplateData(in));
}

Result<MailVhostRecord> webmailVhostInputs(const Config& cfg, std::string_view host,
                                           std::string_view socket) {
    auto agent = certdns::agentProxyAddress(cfg);
    if (!agent) return std::unexpected(agent.error());
    MailVhostRecord in{.host = std::string(host),
                       .socket = std::string(socket),
                       .certPath = letsencrypt::lineageChain(host),
                       .keyPath = letsencrypt::lineageKey(host)};
    // Both files are needed: nginx refuses a configuration that names a certificate or key it
    // can't load.
    in.hasCert = fs::fileExists(in.certPath) && fs::fileExists(in.keyPath);
    in.sogo = webmailEngineIsSOGo() && sogoConfigured();
    in.listen = nginx::http2ListenBlock("443");
    in.assets = sogoWebResourcesDir();
    in.agentAddress = std::move(*agent);
    return in;
}

std::string webmailVhostFileName(std::string_view host) {
    return linkedVhostFileName(webmailVhosts, host);
}

Result<WebmailVhostCreated> createWebmailVhost(const Config& cfg, std::string_view host) {
    // The text is complete before createLinkedVhost is called, so a failed lookup or template
    // leaves the vhosts as they are.
    auto in = webmailVhostInputs(cfg, host, panelPHPFPMSocket());
    if (!in) return std::unexpected(in.error());
    auto text = webmailVhostText(*in);
    if (!text) return std::unexpected(text.error());
    if (auto created = createLinkedVhost(cfg, webmailVhosts, host, *text); !created) {
        return std::unexpected(created.error());
    }
    // Taken from the record the text was rendered from, so the answer fits the vhost just written.
    return WebmailVhostCreated{.ssl = in->hasCert};
}

Result<void> removeWebmailVhost(const Config& cfg, std::string_view host) {
    return removeLinkedVhostOf(cfg, webmailVhosts, host);
}

void rerenderWebmailVhosts(const Config& cfg) {
    // The socket is looked up once for all hosts, and only when there is one.
    std::optional<std::string> socket;
    rerenderLinkedVhosts(cfg, webmailVhosts,
                         [&](const std::string& host, const std::string&) -> Result<std::string> {
                             if (!socket) socket = panelPHPFPMSocket();
                             // The record is built afresh for the host, so a certificate issued
                             // since the last rendering moves it to the TLS form.
                             auto in = webmailVhostInputs(cfg, host, *socket);
                             if (!in) return std::unexpected(in.error());
                             return webmailVhostText(*in);
                         });
}

}  // namespace tamrel::mailsvc
