#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "mailsvc/webmail/mail_vhost_record.hpp"

namespace tamrel::mailsvc {

// The vhosts of the mail hosts that clients use for IMAP and SMTP, "tamrel-mailhost-<host>.conf":
// ACME challenges, the two static client configuration files under
// "/var/lib/tamrel/mail-autoconfig/<host>", and everything else sent on to webmail. The base
// domain given at creation is kept in the vhost's "# Base domain: " line, so a re-render serves
// the same domain.

// The vhost text of `in` (mail_host.tmpl); it reads host, base, certPath, keyPath, hasCert,
// sogo (webmailEngineIsSOGo()) and listen (nginx::http2ListenBlock("443")).
Result<std::string> mailHostVhostText(const MailVhostRecord& in);
// The client configuration file (mail_client_config.tmpl) and the Autodiscover answer
// (mail_autodiscover.tmpl) of `host`.
Result<std::string> mailHostClientConfigText(std::string_view host, std::string_view base);
Result<std::string> mailHostAutodiscoverText(std::string_view host);

// The base domain a vhost text keeps; nothing when it keeps none that is a domain name.
std::optional<std::string> keptBaseDomain(std::string_view vhostText);
// The base domain of a vhost that keeps none: `host` without a leading "mail.".
std::string derivedBaseDomain(std::string_view host);

std::string mailHostVhostFileName(std::string_view host);
std::string mailHostClientDir(std::string_view host);

struct MailHostVhostCreated {
    bool ssl = false;
};

// Writes the client configuration files of `host` (failures ignored), then writes and enables its
// vhost in the nginx transaction "create-mailhost <host>". `host` and `base` are checked, lower
// case.
Result<MailHostVhostCreated> createMailHostVhost(const Config& cfg, std::string_view host,
                                                 std::string_view base);

// Removes the vhost in the transaction "remove-mailhost <host>", then the client files.
Result<void> removeMailHostVhost(const Config& cfg, std::string_view host);

// Renders every enabled mail-host vhost and its client files again in one transaction
// ("rerender-mailhost"); none: no transaction. Failures are logged.
void rerenderMailHostVhosts(const Config& cfg);

}  // namespace tamrel::mailsvc
