#include "joomla/users/joomla_user_accounts.hpp"

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "core/mariadb/mysql_client.hpp"
#include "core/text/trim_space.hpp"
#include "joomla/site/joomla_config.hpp"
#include "joomla/site/joomla_db.hpp"
#include "joomla/users/joomla_password.hpp"
#include "wordpress/database/wp_private_export.hpp"

namespace tamrel::joomla {

namespace {

using mariadb::escapeSQLString;

// The installation's settings, naming its tables.
struct JoomlaUsersTarget {
    JoomlaConfig config;
    // A table of the installation's database: `db`.`<prefix><name>`.
    std::string table(std::string_view name) const {
        return fmt::format("`{}`.`{}{}`", config.db(), config.prefix(), name);
    }
};

Outcome<JoomlaUsersTarget> usersTarget(const JoomlaSite& site) {
    auto config = joomlaConfigOrRefusal(site);
    if (!config) return std::unexpected(config.error());
    return JoomlaUsersTarget{std::move(*config)};
}

Outcome<std::string> trimmedHash(const std::string& password) {
    auto hash = phpBcryptHash(password);
    if (!hash) {
        return refuse(500, hash.error().text(), "Passwort-Hash konnte nicht erstellt werden");
    }
    return std::string(text::trimSpace(*hash));
}

std::string joomlaNow() {
    return wordpress::wpLocalStamp("%Y-%m-%d %H:%M:%S");
}

}  // namespace

Outcome<JoomlaPasswordReset> resetJoomlaAdminPassword(const JoomlaSite& site,
                                                      const std::string& adminUsername) {
    auto target = usersTarget(site);
    if (!target) return std::unexpected(target.error());
    std::string admin = adminUsername;
    if (admin.empty()) {
        auto found = mysqlExec(
            target->config,
            fmt::format("SELECT u.username FROM {} u INNER JOIN {} m ON u.id = m.user_id WHERE "
                        "m.group_id = 8 LIMIT 1",
                        target->table("users"), target->table("user_usergroup_map")));
        if (!found || found->empty()) {
            return refuse(500, "no admin user found", "Kein Admin-User gefunden");
        }
        admin = *found;
    }
    auto password = randomJoomlaPassword();
    if (!password) {
        return refuse(500, password.error().text(), "Passwort-Generierung fehlgeschlagen");
    }
    auto hash = trimmedHash(*password);
    if (!hash) return std::unexpected(hash.error());
    // The count of changed rows comes back from the same session: a name that matches no user
    // gets no password that would open nothing.
    auto changed = mysqlExec(
        target->config,
        fmt::format("UPDATE {} SET password='{}' WHERE username='{}'; SELECT ROW_COUNT();",
                    target->table("users"), escapeSQLString(*hash), escapeSQLString(admin)));
    if (!changed) {
        return refuse(500, changed.error().text(), "Passwort konnte nicht gesetzt werden");
    }
    if (*changed == "0") return refuse(404, "user_not_found", "Benutzer nicht gefunden");
    logInfo("joomla admin password reset", {{"path", site.dir}, {"user", admin}});
    return JoomlaPasswordReset{std::move(*password), admin};
}

Outcome<std::vector<JoomlaUserRow>> listJoomlaUsers(const JoomlaSite& site) {
    auto target = usersTarget(site);
    if (!target) return std::unexpected(target.error());
    auto rows = mysqlExec(
        target->config,
        fmt::format("SELECT u.id, u.name, u.username, u.email, u.block, u.registerDate, "
                    "u.lastvisitDate, GROUP_CONCAT(g.title SEPARATOR ', ') AS groups FROM {} u "
                    "LEFT JOIN {} m ON u.id = m.user_id LEFT JOIN {} g ON m.group_id = g.id "
                    "GROUP BY u.id ORDER BY u.id",
                    target->table("users"), target->table("user_usergroup_map"),
                    target->table("usergroups")));
    if (!rows) return refuse(500, rows.error().text(), "Benutzer konnten nicht gelesen werden");
    return parseUserRows(*rows);
}

Outcome<JoomlaCreatedUser> createJoomlaUser(const JoomlaSite& site, const JoomlaNewUser& user) {
    auto target = usersTarget(site);
    if (!target) return std::unexpected(target.error());
    auto hash = trimmedHash(user.password);
    if (!hash) return std::unexpected(hash.error());
    const std::string username = escapeSQLString(user.username);
    auto inserted = mysqlExec(
        target->config,
        fmt::format("INSERT INTO {} (name, username, email, password, block, registerDate, "
                    "params) VALUES ('{}', '{}', '{}', '{}', 0, '{}', '{{}}')",
                    target->table("users"), escapeSQLString(user.name), username,
                    escapeSQLString(user.email), escapeSQLString(*hash), joomlaNow()));
    if (!inserted) {
        return refuse(500, inserted.error().text(), "Benutzer konnte nicht erstellt werden");
    }
    std::string id =
        mysqlExec(target->config, fmt::format("SELECT id FROM {} WHERE username='{}' ORDER BY id "
                                              "DESC LIMIT 1",
                                              target->table("users"), username))
            .value_or("");
    if (!id.empty()) {
        (void)mysqlExec(target->config,
                        fmt::format("INSERT INTO {} (user_id, group_id) VALUES ({}, {})",
                                    target->table("user_usergroup_map"), id,
                                    user.groupId == 0 ? 2 : user.groupId));
    }
    logInfo("joomla user created", {{"path", site.dir}, {"username", user.username}});
    return JoomlaCreatedUser{std::move(id), user.username};
}

Outcome<void> deleteJoomlaUser(const JoomlaSite& site, long long userId) {
    auto target = usersTarget(site);
    if (!target) return std::unexpected(target.error());
    const std::string map = target->table("user_usergroup_map");
    std::string supers =
        mysqlExec(target->config, fmt::format("SELECT COUNT(*) FROM {} WHERE group_id=8", map))
            .value_or("");
    std::string mine =
        mysqlExec(target->config, fmt::format("SELECT COUNT(*) FROM {} WHERE user_id={} AND "
                                              "group_id=8",
                                              map, userId))
            .value_or("");
    if (supers == "1" && mine == "1") {
        return refuse(400, "cannot delete last super user",
                      "Der letzte Super-User kann nicht gelöscht werden");
    }
    (void)mysqlExec(target->config, fmt::format("DELETE FROM {} WHERE user_id={}", map, userId));
    (void)mysqlExec(target->config, fmt::format("DELETE FROM {} WHERE user_id='{}'",
                                                target->table("user_keys"), userId));
    auto deleted = mysqlExec(
        target->config, fmt::format("DELETE FROM {} WHERE id={}", target->table("users"), userId));
    if (!deleted) {
        return refuse(500, deleted.error().text(), "Benutzer konnte nicht gelöscht werden");
    }
    logInfo("joomla user deleted", {{"path", site.dir}, {"user_id", userId}});
    return {};
}

Outcome<void> setJoomlaUserPassword(const JoomlaSite& site, long long userId,
                                    const std::string& password) {
    auto target = usersTarget(site);
    if (!target) return std::unexpected(target.error());
    auto hash = trimmedHash(password);
    if (!hash) return std::unexpected(hash.error());
    auto updated = mysqlExec(target->config,
                             fmt::format("UPDATE {} SET password='{}' WHERE id={}",
                                         target->table("users"), escapeSQLString(*hash), userId));
    if (!updated) {
        return refuse(500, updated.error().text(), "Passwort konnte nicht geändert werden");
    }
    logInfo("joomla user password updated", {{"path", site.dir}, {"user_id", userId}});
    return {};
}

}  // namespace tamrel::joomla
