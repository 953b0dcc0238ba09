#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "mail/mailboxes/mailbox_answer.hpp"

namespace tamrel::mail {

struct MailboxUsageRequest {
    std::vector<std::string> Emails;
    static constexpr auto fields() {
        return std::tuple{field("emails", &MailboxUsageRequest::Emails)};
    }
};

// The whole MiB (rounded down) in each valid address's home, in the order asked, each entry with
// the address as sent; invalid addresses get no entry. Reads only: no lock.
MailboxAnswer mailboxUsage(const std::vector<std::string>& emails);

}  // namespace tamrel::mail
