#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "mail/mail_paths.hpp"

namespace tamrel::mail {

// The lines of Dovecot's user file: eight colon-separated fields, the address, the
// scheme-prefixed password hash ("{SHA512-CRYPT}$6$…"), five empty fields (uid, gid and home come
// from the storage set-up's userdb settings) and the quota field (quota_field.hpp).

// "<address>:<hash>::::::<quota field>" and a line feed.
std::string formatDovecotUserLine(std::string_view address, std::string_view hash,
                                  std::string_view quotaField);

// The line of `address` in `usersFile` with its password field set to `hash` and every other
// field, the quota field included, as it was; "<address>:<hash>::::" when the address has no
// line (an unreadable file counts as empty). No line feed.
std::string buildDovecotUserLine(const std::string& usersFile, std::string_view address,
                                 std::string_view hash);

// The error of an address without a line, and of a missing user file: "mailbox not found in
// dovecot users file", with ErrorCode::notFound, which callers test to answer 404.
Error mailboxNotFound();

// The stored hash of `address`: what stands between the first and the second ":" of its line (the
// rest of the line when there is no second one; it may be empty). Other failures read
// "open <path>: <reason>".
Result<std::string> readDovecotHash(std::string_view address,
                                    const std::string& usersFile = dovecotUsersFile);

}  // namespace tamrel::mail
