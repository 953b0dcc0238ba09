#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamrel::mail {

// A mailbox as the mail files know it. Postfix folds map keys to lower case and Dovecot looks
// users up in lower case, so an address becomes a key, a line or a home only in lower case; an
// answer may still echo the address as it was sent.
struct MailboxKey {
    std::string address;
    std::string domain;
    std::string localPart;

    // "<domain>/<local part>", the home relative to /var/vmail.
    std::string homeRelative() const { return domain + "/" + localPart; }
    // "/var/vmail/<domain>/<local part>".
    std::string home() const;
};

// The key of an address that passes isValidEmail and splitEmail; nothing otherwise.
std::optional<MailboxKey> mailboxKey(std::string_view sent);

// Whether a line of the file belongs to `key` when both are compared in lower case; false when
// the file cannot be read. Finds lines written with capitals by earlier versions too.
bool existsInFileAnyCase(const std::string& path, std::string_view key);

}  // namespace tamrel::mail
