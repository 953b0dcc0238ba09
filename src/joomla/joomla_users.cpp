#include <tuple>

#include <fmt/format.h>

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"
#include "databases/mysql_client.hpp"
#include "joomla/joomla_config.hpp"
#include "joomla/joomla_db.hpp"
#include "joomla/joomla_handler.hpp"
#include "joomla/joomla_password.hpp"
#include "joomla/joomla_tables.hpp"
#include "wordpress/wp_private_export.hpp"

namespace tamrel::joomla {

namespace {

using databases::escapeSQLString;

struct JoomlaResetPasswordRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    std::string adminUsername;
    static constexpr auto fields() {
        using R = JoomlaResetPasswordRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("joomla_path", &R::joomlaPath),
                          field("admin_username", &R::adminUsername)};
    }
};

struct JoomlaCreateUserRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    std::string name;
    std::string username;
    std::string email;
    std::string password;
    long long groupId = 0;
    static constexpr auto fields() {
        using R = JoomlaCreateUserRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("joomla_path", &R::joomlaPath),
                          requiredField("name", &R::name),
                          requiredField("username", &R::username),
                          requiredField("email", &R::email),
                          requiredField("password", &R::password),
                          field("group_id", &R::groupId)};
    }
};

struct JoomlaUserIdRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    long long userId = 0;
    static constexpr auto fields() {
        using R = JoomlaUserIdRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("joomla_path", &R::joomlaPath),
                          requiredField("user_id", &R::userId)};
    }
};

struct JoomlaUserPasswordRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    long long userId = 0;
    std::string password;
    static constexpr auto fields() {
        using R = JoomlaUserPasswordRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("joomla_path", &R::joomlaPath),
                          requiredField("user_id", &R::userId),
                          requiredField("password", &R::password)};
    }
};

// The installation and its settings, or nothing once the failure is answered.
struct JoomlaUsersTarget {
    JoomlaSite site;
    JoomlaConfig config;
    // A table of the installation's database: `db`.`<prefix><name>`.
    std::string table(std::string_view name) const {
        return fmt::format("`{}`.`{}{}`", config.db(), config.prefix(), name);
    }
};

std::optional<JoomlaUsersTarget> usersTarget(const JoomlaHandler& handler, http::Context& ctx,
                                             const JoomlaDetailsRequest& where) {
    auto site = handler.locate(ctx, where);
    if (!site) return std::nullopt;
    auto config = parseJoomlaConfig(*site);
    if (!config) {
        ctx.envelope(500, nullptr, config.error().text(),
                     "configuration.php konnte nicht gelesen werden");
        return std::nullopt;
    }
    return JoomlaUsersTarget{std::move(*site), std::move(*config)};
}

JoomlaDetailsRequest whereOfUser(const auto& req) {
    return {.linuxUsername = req.linuxUsername,
            .documentRoot = req.documentRoot,
            .joomlaPath = req.joomlaPath};
}

std::string joomlaNow() {
    return wordpress::wpLocalStamp("%Y-%m-%d %H:%M:%S");
}

}  // namespace

void JoomlaHandler::ResetAdminPassword(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaResetPasswordRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto target = usersTarget(*this, ctx, whereOfUser(*req));
    if (!target) return;
    std::string admin = req->adminUsername;
    if (admin.empty()) {
        auto found = mysqlExec(
            target->config,
            fmt::format("SELECT u.username FROM {} u INNER JOIN {} m ON u.id = m.user_id WHERE "
                        "m.group_id = 8 LIMIT 1",
                        target->table("users"), target->table("user_usergroup_map")));
        if (!found || found->empty()) {
            return ctx.envelope(500, nullptr, "no admin user found", "Kein Admin-User gefunden");
        }
        admin = *found;
    }
    auto password = randomJoomlaPassword();
    if (!password) {
        return ctx.envelope(500, nullptr, password.error().text(),
                            "Passwort-Generierung fehlgeschlagen");
    }
    auto hash = phpBcryptHash(*password);
    if (!hash) {
        return ctx.envelope(500, nullptr, hash.error().text(),
                            "Passwort-Hash konnte nicht erstellt werden");
    }
    // The count of changed rows comes back from the same session: a name that matches no user
    // gets no password that would open nothing.
    auto changed = mysqlExec(
        target->config,
        fmt::format("UPDATE {} SET password='{}' WHERE username='{}'; SELECT ROW_COUNT();",
                    target->table("users"), escapeSQLString(text::trimSpace(*hash)),
                    escapeSQLString(admin)));
    if (!changed) {
        return ctx.envelope(500, nullptr, changed.error().text(),
                            "Passwort konnte nicht gesetzt werden");
    }
    if (*changed == "0") {
        return ctx.envelope(404, nullptr, "user_not_found", "Benutzer nicht gefunden");
    }
    logInfo("joomla admin password reset", {{"path", target->site.dir}, {"user", admin}});
    ctx.envelope(200, Json{{"new_password", *password}, {"admin_username", admin}}, nullptr,
                 "Passwort zurückgesetzt");
}

void JoomlaHandler::ListUsers(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto target = usersTarget(*this, ctx, *req);
    if (!target) return;
    auto rows = mysqlExec(
        target->config,
        fmt::format("SELECT u.id, u.name, u.username, u.email, u.block, u.registerDate, "
                    "u.lastvisitDate, GROUP_CONCAT(g.title SEPARATOR ', ') AS groups FROM {} u "
                    "LEFT JOIN {} m ON u.id = m.user_id LEFT JOIN {} g ON m.group_id = g.id "
                    "GROUP BY u.id ORDER BY u.id",
                    target->table("users"), target->table("user_usergroup_map"),
                    target->table("usergroups")));
    if (!rows) {
        return ctx.envelope(500, nullptr, rows.error().text(),
                            "Benutzer konnten nicht gelesen werden");
    }
    ctx.envelope(200, parseUserRows(*rows), nullptr, "OK");
}

void JoomlaHandler::CreateUser(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaCreateUserRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto target = usersTarget(*this, ctx, whereOfUser(*req));
    if (!target) return;
    auto hash = phpBcryptHash(req->password);
    if (!hash) {
        return ctx.envelope(500, nullptr, hash.error().text(),
                            "Passwort-Hash konnte nicht erstellt werden");
    }
    const std::string username = escapeSQLString(req->username);
    auto inserted = mysqlExec(
        target->config,
        fmt::format("INSERT INTO {} (name, username, email, password, block, registerDate, "
                    "params) VALUES ('{}', '{}', '{}', '{}', 0, '{}', '{{}}')",
                    target->table("users"), escapeSQLString(req->name), username,
                    escapeSQLString(req->email), escapeSQLString(text::trimSpace(*hash)),
                    joomlaNow()));
    if (!inserted) {
        return ctx.envelope(500, nullptr, inserted.error().text(),
                            "Benutzer konnte nicht erstellt werden");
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
                                    req->groupId == 0 ? 2 : req->groupId));
    }
    logInfo("joomla user created", {{"path", target->site.dir}, {"username", req->username}});
    ctx.envelope(201, Json{{"user_id", id}, {"username", req->username}}, nullptr,
                 "Joomla-Benutzer erstellt");
}

void JoomlaHandler::DeleteUser(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaUserIdRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto target = usersTarget(*this, ctx, whereOfUser(*req));
    if (!target) return;
    const std::string map = target->table("user_usergroup_map");
    std::string supers =
        mysqlExec(target->config, fmt::format("SELECT COUNT(*) FROM {} WHERE group_id=8", map))
            .value_or("");
    std::string mine =
        mysqlExec(target->config, fmt::format("SELECT COUNT(*) FROM {} WHERE user_id={} AND "
                                              "group_id=8",
                                              map, req->userId))
            .value_or("");
    if (supers == "1" && mine == "1") {
        return ctx.envelope(400, nullptr, "cannot delete last super user",
                            "Der letzte Super-User kann nicht gelöscht werden");
    }
    (void)mysqlExec(target->config,
                    fmt::format("DELETE FROM {} WHERE user_id={}", map, req->userId));
    (void)mysqlExec(target->config, fmt::format("DELETE FROM {} WHERE user_id='{}'",
                                                target->table("user_keys"), req->userId));
    auto deleted = mysqlExec(target->config, fmt::format("DELETE FROM {} WHERE id={}",
                                                         target->table("users"), req->userId));
    if (!deleted) {
        return ctx.envelope(500, nullptr, deleted.error().text(),
                            "Benutzer konnte nicht gelöscht werden");
    }
    logInfo("joomla user deleted", {{"path", target->site.dir}, {"user_id", req->userId}});
    ctx.envelope(200, nullptr, nullptr, "Joomla-Benutzer gelöscht");
}

void JoomlaHandler::UpdateUserPassword(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaUserPasswordRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto target = usersTarget(*this, ctx, whereOfUser(*req));
    if (!target) return;
    auto hash = phpBcryptHash(req->password);
    if (!hash) {
        return ctx.envelope(500, nullptr, hash.error().text(),
                            "Passwort-Hash konnte nicht erstellt werden");
    }
    auto updated =
        mysqlExec(target->config,
                  fmt::format("UPDATE {} SET password='{}' WHERE id={}", target->table("users"),
                              escapeSQLString(text::trimSpace(*hash)), req->userId));
    if (!updated) {
        return ctx.envelope(500, nullptr, updated.error().text(),
                            "Passwort konnte nicht geändert werden");
    }
    logInfo("joomla user password updated", {{"path", target->site.dir}, {"user_id", req->userId}});
    ctx.envelope(200, nullptr, nullptr, "Passwort aktualisiert");
}

}  // namespace tamrel::joomla
