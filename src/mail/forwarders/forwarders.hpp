#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "mail/mailboxes/mailbox_answer.hpp"

namespace tamrel::mail {

// A forwarder: mail for "source" goes to the addresses of "destination"; with allowed senders
// it is a closed distribution list that only they may post to.
struct createForwarderRequest {
    std::string Source;
    std::string Destination;
    std::string AllowedSenders;

    static constexpr auto fields() {
        using R = createForwarderRequest;
        return std::tuple{requiredField("source", &R::Source),
                          requiredField("destination", &R::Destination),
                          field("allowed_senders", &R::AllowedSenders)};
    }
};

struct UpdateForwarderRequest {
    std::string Destination;
    std::string AllowedSenders;

    static constexpr auto fields() {
        using R = UpdateForwarderRequest;
        return std::tuple{requiredField("destination", &R::Destination),
                          field("allowed_senders", &R::AllowedSenders)};
    }
};

// Each change runs under mailFileLock with a snapshot of the mail files: the alias line is
// written with the source in lower case, the alias map rebuilt and judged by "postfix check"
// (a refusal puts the snapshot back and answers 500), and only then the closed-list map is set.
// Update and delete find the source's lines in any case and protect the domain's mailboxes from
// its catch-all again, since the source may have been a protected mailbox.
MailboxAnswer createForwarder(const createForwarderRequest& req);
MailboxAnswer updateForwarder(std::string_view source, const UpdateForwarderRequest& req);
MailboxAnswer deleteForwarder(std::string_view source);

}  // namespace tamrel::mail
