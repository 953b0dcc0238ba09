/*
 * Reports the space mailbox homes take by walking each one when asked.
 */
#include "mail/mailboxes/mailbox_usage.hpp"

#include "mail/mailboxes/mailbox_home.hpp"
#include "mail/mailboxes/mailbox_key.hpp"

namespace tamrel::mail {

MailboxAnswer mailboxUsage(const std::vector<std::string>& emails) {
    Json entries = Json::array();
    for (const std::string& email : emails) {
        auto key = mailboxKey(email);
        if (!key) continue;
        // Integer division drops the remainder: 1572864 bytes give 1, and less than 1048576 gives
        // 0.
        entries.push_back({{"email", email}, {"used_mb", mailboxHomeBytes(*key) / (1 << 20)}});
    }
    return {.status = 200, .data = std::move(entries), .message = ""};
}

}  // namespace tamrel::mail
