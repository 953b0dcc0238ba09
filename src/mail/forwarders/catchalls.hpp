#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "mail/mailboxes/mailbox_answer.hpp"

namespace tamrel::mail {

// A catch-all: mail for unknown addresses of "domain" goes to "destination".
struct createCatchAllRequest {
    std::string Domain;
    std::string Destination;

    static constexpr auto fields() {
        using R = createCatchAllRequest;
        return std::tuple{requiredField("domain", &R::Domain).domain(),
                          requiredField("destination", &R::Destination)};
    }
};

// The alias line "@<domain> <destination>" with the domain in lower case, one per domain in any
// case (409 for a second). Creating one gives the domain's mailboxes their identity lines, so
// they keep their own mail. Each change runs under mailFileLock with a snapshot of the mail
// files and is judged by "postfix check"; a refusal puts the snapshot back and answers 500.
// Deleting leaves the identity lines.
MailboxAnswer createCatchAll(const createCatchAllRequest& req);
MailboxAnswer deleteCatchAll(std::string_view domain);

}  // namespace tamrel::mail
