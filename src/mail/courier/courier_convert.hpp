#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "mail/mailboxes/mailbox_answer.hpp"

namespace tamrel::mail {

// A maildir moved from a Courier server and copied under /var/vmail made Dovecot's own: the
// subscriptions converted, Courier's keyword directories removed, the tree given to vmail. The
// tree comes from elsewhere, so root walks it only through handles held beneath /var/vmail and
// never follows a link in it.

struct courierToDovecotRequest {
    std::string MaildirPath;
    std::string OwnerUser;
    static constexpr auto fields() {
        using R = courierToDovecotRequest;
        return std::tuple{requiredField("maildir_path", &R::MaildirPath).path(),
                          field("owner_user", &R::OwnerUser)};
    }
};

// Dovecot's subscription names from Courier's list: "INBOX" and empty lines dropped, the
// "INBOX." prefix removed, order and repeats kept. Nothing when no name is left.
std::optional<std::string> courierSubscriptions(std::string_view courierList);

MailboxAnswer convertCourierMaildir(const courierToDovecotRequest& req);

}  // namespace tamrel::mail
