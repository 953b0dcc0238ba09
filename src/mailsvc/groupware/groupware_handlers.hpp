#pragma once

#include <memory>

#include "core/config/config.hpp"
#include "mailsvc/groupware/sso_token.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::mailsvc::groupware {

// The groupware routes: single sign-on into SOGo.
struct SiteHandler {
    const Config* cfg = nullptr;
    // The single sign-on tokens used so far.
    std::shared_ptr<UsedSSOTokens> usedSSOTokens = std::make_shared<UsedSSOTokens>();

    // GET /groupware-sso?s=<token>, public: the browser calls it through the SOGo vhosts.
    void GroupwareSSOLogin(http::Context& ctx) const;
};

}  // namespace tamrel::mailsvc::groupware
