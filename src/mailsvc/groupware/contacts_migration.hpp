#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::mailsvc::groupware {

// A mailbox's Roundcube address book and display name taken over into SOGo: each contact of
// Roundcube's MariaDB database "roundcube" PUT as a vCard into the user's personal SOGo address
// book over CardDAV on SOGo's loopback listener, the identity's name into the user's row.

// `text` for a single-quoted MariaDB literal: backslashes doubled, then quotes escaped.
std::string mysqlSingleQuote(std::string_view text);

// The card's name: its UID with every character but letters, digits, ".", "_" and "-" turned
// into "-"; "tamrel-" and 24 random hex digits when that leaves nothing but "-".
std::string vcardUID(std::string_view vcard);

// The CardDAV address of a card: the mailbox percent-encoded, so no address names another path.
std::string carddavURL(std::string_view mailbox, std::string_view cardName);

// PUTs one vCard as `user` with basic authentication. Statuses other than 200, 201 and 204 fail
// with "carddav PUT status <n>".
Result<void> carddavPut(std::stop_token stop, std::string_view mailbox, std::string_view user,
                        std::string_view password, std::string_view cardName,
                        std::string_view vcard);

struct ContactsMigrated {
    long migrated = 0;
    long total = 0;
};
// Fails only when mysql is missing ("mysql not available") or the contacts query fails
// ("read roundcube contacts: …"); cards that do not decode or upload count in total only.
Result<ContactsMigrated> migrateRoundcubeContacts(std::stop_token stop, std::string_view mailbox,
                                                  std::string_view user, std::string_view password);

struct RoundcubeIdentity {
    std::string name;
    std::string signature;
};
// The mailbox's standard identity that is not deleted; its name becomes the row's c_cn.
RoundcubeIdentity migrateRoundcubeIdentity(std::stop_token stop, std::string_view mailbox);

}  // namespace tamrel::mailsvc::groupware
