#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "joomla/site/joomla_site.hpp"
#include "joomla/site/joomla_tables.hpp"

// The installation's user accounts, changed in its own tables with the installation's database
// account; hashes are made in process. Every function first reads configuration.php: a failure
// is refused with 500 and "configuration.php konnte nicht gelesen werden".
namespace tamrel::joomla {

// A reset administrator password, shown once.
struct JoomlaPasswordReset {
    std::string newPassword;
    std::string adminUsername;
    static constexpr auto fields() {
        using R = JoomlaPasswordReset;
        return std::tuple{field("new_password", &R::newPassword).password(),
                          field("admin_username", &R::adminUsername)};
    }
};

// Gives `adminUsername` (empty: the first Super User) a new random password. Refusals: no Super
// User (500), the random source, the hash, the update (500), a name matching no user (404).
Outcome<JoomlaPasswordReset> resetJoomlaAdminPassword(const JoomlaSite& site,
                                                      const std::string& adminUsername);

// The users with their groups in id order. Refusal: the query (500).
Outcome<std::vector<JoomlaUserRow>> listJoomlaUsers(const JoomlaSite& site);

// A user to create; group 0 stands for Registered (2).
struct JoomlaNewUser {
    std::string name;
    std::string username;
    std::string email;
    std::string password;
    long long groupId = 0;
};

// What creating a user answers: its id as the database printed it (empty when it could not be
// read back) and its name.
struct JoomlaCreatedUser {
    std::string userId;
    std::string username;
    static constexpr auto fields() {
        using R = JoomlaCreatedUser;
        return std::tuple{field("user_id", &R::userId), field("username", &R::username)};
    }
};

// Inserts the user and, once its id reads back, its group. Refusals: the hash, the insert (500).
Outcome<JoomlaCreatedUser> createJoomlaUser(const JoomlaSite& site, const JoomlaNewUser& user);

// Deletes the user with its group mappings and keys, never the last Super User (400). Refusal:
// the user's own row (500).
Outcome<void> deleteJoomlaUser(const JoomlaSite& site, long long userId);

// Sets the user's password. Refusals: the hash, the update (500).
Outcome<void> setJoomlaUserPassword(const JoomlaSite& site, long long userId,
                                    const std::string& password);

}  // namespace tamrel::joomla
