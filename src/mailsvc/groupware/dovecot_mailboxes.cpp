/*
 * Extracts mailbox addresses from Dovecot's colon-separated user file, with the parsing kept apart
 * from the file access so that it works on any text.
 */
#include "mailsvc/groupware/dovecot_mailboxes.hpp"

#include "core/fs/read_file.hpp"
#include "core/text/trim_space.hpp"
#include "mail/mail_paths.hpp"

namespace tamrel::mailsvc::groupware {

std::vector<std::string> mailboxEmailsIn(std::string_view text) {
    std::vector<std::string> emails;
    while (!text.empty()) {
        size_t end = text.find('\n');
        // On a last line without a newline, end is npos and substr takes the whole rest.
        std::string_view line = text::trimSpace(text.substr(0, end));
        size_t colon = line.find(':');
        // "u:x:1" has its first colon at index 1 and gives "u"; ":x" has it at 0 and is skipped.
        if (!line.empty() && !line.starts_with('#') && colon != std::string_view::npos &&
            colon > 0) {
            emails.emplace_back(line.substr(0, colon));
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return emails;
}

std::vector<std::string> dovecotMailboxEmails() {
    auto text = fs::readFile(mail::dovecotUsersFile);
    if (!text) return {};
    return mailboxEmailsIn(*text);
}

}  // namespace tamrel::mailsvc::groupware
