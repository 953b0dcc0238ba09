#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/json/json.hpp"
#include "core/routes/refusal.hpp"
#include "wordpress/site/wp_cli.hpp"

namespace tamrel::wordpress {

// The WordPress accounts of an installation, changed through the customer's wp-cli. Passwords
// reach wp-cli only on its standard input, read there through the prompt option; a value that
// wp-cli would read as one of its options (--exec, --require) or a password that is not one line
// is refused with 400 "invalid <key>" before anything runs. A wp-cli failure answers 500 with its
// error text.

struct WPNewPassword {
    std::string NewPassword;
    static constexpr auto fields() {
        return std::tuple{field("new_password", &WPNewPassword::NewPassword).password()};
    }
};

// Gives `login` ("wpadmin" when empty) a fresh random password and returns it; logs "wordpress
// admin password reset". Refuses an option-like login with "Ungültiger Benutzername".
Outcome<WPNewPassword> resetAdminPassword(const WPSite& site, std::string login);

struct WPRenamedAdmin {
    std::string NewUsername;
    static constexpr auto fields() {
        return std::tuple{field("new_username", &WPRenamedAdmin::NewUsername)};
    }
};

// Renames the login `oldName` to `newName` (both checked by the caller) by a script of root's in
// the temporary directory that the customer's wp-cli reads and cannot change; logs "wordpress
// admin username renamed".
Outcome<WPRenamedAdmin> renameAdminUser(const WPSite& site, const std::string& oldName,
                                        const std::string& newName);

// wp-cli's JSON list of the accounts (ID, login, e-mail, display name, roles, registration), a
// list of objects; any other output answers "JSON-Parse fehlgeschlagen".
Outcome<Json> listWPUsers(const WPSite& site);

struct WPNewUser {
    std::string username;
    std::string email;
    std::string password;
    std::string role;
};

struct WPCreatedUser {
    std::string UserId;  // the last word wp-cli printed, "" when it printed none
    std::string Username;
    static constexpr auto fields() {
        return std::tuple{field("user_id", &WPCreatedUser::UserId),
                          field("username", &WPCreatedUser::Username)};
    }
};

// Creates the account; the refusals name "username", "email", "role" or "password".
Outcome<WPCreatedUser> createWPUser(const WPSite& site, const WPNewUser& user);

// Deletes account `userId`, its content going to `reassignTo` when that is above 0.
Result<void> deleteWPUser(const WPSite& site, std::int64_t userId, std::int64_t reassignTo);

// Sets the password of account `userId`.
Outcome<void> setWPUserPassword(const WPSite& site, std::int64_t userId,
                                const std::string& password);

}  // namespace tamrel::wordpress
