#pragma once

#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "mailsvc/webmail/mail_vhost_record.hpp"

namespace tamrel::mailsvc {

// The per-host webmail vhosts "tamrel-webmail-<host>.conf": SOGo behind nginx, or Roundcube
// through the panel's PHP-FPM socket, each with a TLS form once the host's certbot lineage holds
// both files and a plain form before.

// The vhost text of `in` (mail_webmail.tmpl): the SOGo form when `in.sogo`.
Result<std::string> webmailVhostText(const MailVhostRecord& in);

// The record of `host` as the host is now: its certificate, the engine (SOGo when it is the engine
// and configured), the socket.
Result<MailVhostRecord> webmailVhostInputs(const Config& cfg, std::string_view host,
                                           std::string_view socket);

std::string webmailVhostFileName(std::string_view host);

struct WebmailVhostCreated {
    bool ssl = false;
};

// Writes and enables the vhost of `host` (checked, lower case) in one nginx transaction labelled
// "create-webmail <host>".
Result<WebmailVhostCreated> createWebmailVhost(const Config& cfg, std::string_view host);

// Removes the vhost of `host` in the transaction "remove-webmail <host>".
Result<void> removeWebmailVhost(const Config& cfg, std::string_view host);

// Renders every enabled webmail vhost again in one transaction ("rerender-webmail"); none: no
// transaction. Failures are logged.
void rerenderWebmailVhosts(const Config& cfg);

}  // namespace tamrel::mailsvc
