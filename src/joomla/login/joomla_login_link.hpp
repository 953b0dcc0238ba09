#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "joomla/login/joomla_login_restore.hpp"
#include "joomla/site/joomla_site.hpp"

namespace tamrel::joomla {

// What a login link answers: the one-time link and the Super User it logs in as.
struct JoomlaLoginLink {
    std::string redirectUrl;
    std::string adminUser;
    static constexpr auto fields() {
        using L = JoomlaLoginLink;
        return std::tuple{field("redirect_url", &L::redirectUrl),
                          field("admin_user", &L::adminUser)};
    }
};

// Issues a one-time login link for the installation's first Super User: stores the digest of a
// new token in its user_keys table (a failure there is only logged), writes the login script
// into administrator/ as the customer's 0644 file, and adds the pending password restore to
// `restores`. Refusals (500): configuration.php unreadable, no Super User, an unreadable
// answer, the customer's account, the script.
Outcome<JoomlaLoginLink> issueJoomlaLoginLink(const JoomlaSite& site,
                                              JoomlaRestores& restores = joomlaRestores());

}  // namespace tamrel::joomla
