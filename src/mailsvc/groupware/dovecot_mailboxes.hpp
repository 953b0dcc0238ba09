#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrel::mailsvc::groupware {

// The addresses of Dovecot's user file in file order: of every line that is not empty and not a
// comment, the text before its first ":" (lines without one, or beginning with one, are
// skipped). An unreadable file gives none.
std::vector<std::string> dovecotMailboxEmails();
std::vector<std::string> mailboxEmailsIn(std::string_view usersFileText);

}  // namespace tamrel::mailsvc::groupware
