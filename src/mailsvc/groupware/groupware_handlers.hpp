#pragma once

#include <memory>

#include "core/config/config.hpp"
#include "mailsvc/groupware/sso_token.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::mailsvc::groupware {

// The groupware routes: SOGo's installation and configuration, its users and the single sign-on
// into SOGo.
struct SiteHandler {
    const Config* cfg = nullptr;
    // The single sign-on tokens used so far.
    std::shared_ptr<UsedSSOTokens> usedSSOTokens = std::make_shared<UsedSSOTokens>();

    // GET /groupware-sso?s=<token>, public: the browser calls it through the SOGo vhosts.
    void GroupwareSSOLogin(http::Context& ctx) const;

    // POST /api/v1/system/ensure-sogo and /configure-sogo: install SOGo, or install and
    // configure it; the request's hang-up cancels the commands.
    void EnsureSOGo(http::Context& ctx) const;
    void ConfigureSOGo(http::Context& ctx) const;

    // POST /api/v1/groupware/user-sync and /user-remove {"email"}: one mailbox's row of SOGo's
    // user table, from the Dovecot user file.
    void SyncGroupwareUser(http::Context& ctx) const;
    void RemoveGroupwareUser(http::Context& ctx) const;

    // POST /api/v1/groupware/migrate-contacts {"email", "password"}: the mailbox's Roundcube
    // contacts and display name into SOGo, as the user.
    void MigrateRoundcubeContacts(http::Context& ctx) const;
};

// GET /api/v1/system/sogo-metrics: SOGo's load, always 200.
struct SystemHandler {
    void SOGoMetrics(http::Context& ctx) const;
};

}  // namespace tamrel::mailsvc::groupware
