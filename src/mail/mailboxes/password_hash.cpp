/*
 * Settles which hash a mailbox gets: the caller's ready one after screening, or a new one made
 * from the clear password. Screening compares the scheme name between the braces with a list of
 * clear-text schemes.
 */
#include "mail/mailboxes/password_hash.hpp"

#include <array>

#include "core/log/log.hpp"
#include "core/text/ascii.hpp"
#include "mail/mail_commands.hpp"

namespace tamrel::mail {

namespace {

constexpr std::array<std::string_view, 4> clearSchemes = {"plain", "clear", "cleartext",
                                                          "plain-trunc"};

}  // namespace

bool isAcceptedPasswordHash(std::string_view hash) {
    if (!hash.starts_with('{')) return false;
    // The explicit length 4 keeps the NUL in the searched set; a view built from the literal alone
    // would end before it.
    if (hash.find_first_of(std::string_view(":\r\n\0", 4)) != std::string_view::npos) return false;
    const size_t close = hash.find('}');
    if (close == std::string_view::npos) return true;
    // For {Plain.B64}abc this yields plain.b64, the cut at the dot leaves plain, and the hash is
    // refused.
    std::string scheme = text::toLowerAscii(hash.substr(1, close - 1));
    // "PLAIN.B64", "CLEARTEXT.HEX": the encoding changes nothing about what is stored.
    if (size_t dot = scheme.find('.'); dot != std::string::npos) scheme.resize(dot);
    for (std::string_view clear : clearSchemes) {
        if (scheme == clear) return false;
    }
    return true;
}

MailboxHash mailboxHash(std::string_view password, std::string_view passwordHash,
                        std::string_view address) {
    // A given hash takes precedence: the password is not looked at, even when the hash is refused.
    if (!passwordHash.empty()) {
        if (!isAcceptedPasswordHash(passwordHash)) {
            return {.refusal = failure(400, "password_hash must be a scheme-prefixed Dovecot hash",
                                       "Ungültiger Passwort-Hash")};
        }
        return {.hash = std::string(passwordHash)};
    }
    if (password.empty()) {
        return {.refusal = failure(400, "password or password_hash required", "Passwort fehlt")};
    }
    auto hash = generateDovecotHash(password);
    if (!hash) {
        logError("failed to generate dovecot password hash",
                 {{"error", hash.error()}, {"email", address}});
        return {.refusal = failure(500, hash.error().text(),
                                   "Passwort-Hash konnte nicht generiert werden")};
    }
    return {.hash = std::move(*hash)};
}

}  // namespace tamrel::mail
