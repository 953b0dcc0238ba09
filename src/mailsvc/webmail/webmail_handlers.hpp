#pragma once

#include "core/config/config.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::mailsvc {

// The webmail, mail-host and groupware vhost routes, and the webmail engine query.
struct SiteHandler {
    const Config* cfg = nullptr;

    // GET and POST /api/v1/system/webmail-engine: the engine, and its switch, which renders the
    // webmail and mail-host vhosts again.
    void GetWebmailEngine(http::Context& ctx) const;
    void SetWebmailEngine(http::Context& ctx) const;
    // POST /api/v1/system/remove-roundcube: purges Roundcube once SOGo serves webmail.
    void RemoveRoundcube(http::Context& ctx) const;
    // POST /api/v1/webmail/vhost and DELETE /api/v1/webmail/vhost/:hostname
    void CreateWebmailVhost(http::Context& ctx) const;
    void RemoveWebmailVhost(http::Context& ctx) const;
    // POST /api/v1/mailhost/vhost and DELETE /api/v1/mailhost/vhost/:hostname
    void CreateMailHostVhost(http::Context& ctx) const;
    void RemoveMailHostVhost(http::Context& ctx) const;
    // POST /api/v1/groupware/vhost and DELETE /api/v1/groupware/vhost/:domain
    void WriteGroupwareVhostHandler(http::Context& ctx) const;
    void RemoveGroupwareVhost(http::Context& ctx) const;
};

// The certificates of the mail services' own hosts.
struct SSLHandler {
    const Config* cfg = nullptr;
    // POST /api/v1/ssl/groupware: the groupware host's certificate and its vhost in one go.
    void ObtainGroupwareCert(http::Context& ctx) const;
    // POST /api/v1/ssl/mta-sts: a domain's policy file, its policy host's vhost and certificate.
    void EnableMTASTS(http::Context& ctx) const;
    // POST /api/v1/ssl/mta-sts/disable: takes the vhost and the policy away; the lineage stays.
    void DisableMTASTS(http::Context& ctx) const;
};

// POST /api/v1/system/panel-nginx: renders the panel vhost for a host name.
struct SystemHandler {
    const Config* cfg = nullptr;
    void ReconfigurePanelNginx(http::Context& ctx) const;
};

}  // namespace tamrel::mailsvc
