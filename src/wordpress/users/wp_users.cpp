/*
 * Answers the panel's requests about a site's WordPress accounts: reset or set a password, rename,
 * list, create and delete. Each handler binds its body, finds the site through locate, calls one
 * function of the account layer and wraps the result in an envelope. A handler returns without a
 * word when binding or locate fails, as those have answered already. Most of the checks on values
 * sit in the account layer; the rename checks its new name here, because renameAdminUser expects
 * that of its caller.
 */
#include <tuple>

#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "wordpress/users/wp_rename_admin.hpp"
#include "wordpress/users/wp_user_accounts.hpp"
#include "wordpress/wp_handler.hpp"

namespace tamrel::wordpress {

namespace {

// Unlike the other bodies here, this one may leave out wp_path and also admin_user; an empty
// admin_user makes resetAdminPassword take "wpadmin".
struct WPResetPasswordRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string adminUser;
    static constexpr auto fields() {
        using R = WPResetPasswordRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          field("wp_path", &R::wpPath).path(), field("admin_user", &R::adminUser)};
    }
};

// Both names are required, but the handler tests just the new one; whether the old one exists is
// found out by the rename script.
struct WPRenameAdminRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string oldUsername;
    std::string newUsername;
    static constexpr auto fields() {
        using R = WPRenameAdminRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("wp_path", &R::wpPath).path(),
                          requiredField("old_username", &R::oldUsername),
                          requiredField("new_username", &R::newUsername)};
    }
};

// The account fields are handed on as a WPNewUser, and createWPUser refuses the values wp-cli
// would misread. The role isn't compared with a list here.
struct WPCreateUserRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string username;
    std::string email;
    std::string password;
    std::string role;
    static constexpr auto fields() {
        using R = WPCreateUserRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("wp_path", &R::wpPath).path(),
                          requiredField("username", &R::username),
                          requiredField("email", &R::email).email(),
                          requiredField("password", &R::password).password(),
                          requiredField("role", &R::role)};
    }
};

// The account is named by number, not by login. A reassign_to left out stays 0, which deleteWPUser
// takes as no new owner for the content.
struct WPDeleteUserRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::int64_t userId = 0;
    std::int64_t reassignTo = 0;
    static constexpr auto fields() {
        using R = WPDeleteUserRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("wp_path", &R::wpPath).path(),
                          requiredField("user_id", &R::userId),
                          field("reassign_to", &R::reassignTo)};
    }
};

// Sets a password the caller chose, for any account by its number, whereas the reset body names a
// login and gets a generated password back.
struct WPUserPasswordRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::int64_t userId = 0;
    std::string password;
    static constexpr auto fields() {
        using R = WPUserPasswordRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("wp_path", &R::wpPath).path(),
                          requiredField("user_id", &R::userId),
                          requiredField("password", &R::password).password()};
    }
};

// Works for any request with these three members, so a new body must keep their names. Other
// fields of WPDetailsRequest, such as siteUrl, keep their defaults.
template <typename R>
WPDetailsRequest whereOf(const R& req) {
    return {
        .linuxUsername = req.linuxUsername, .documentRoot = req.documentRoot, .wpPath = req.wpPath};
}

}  // namespace

void WordPressHandler::ResetAdminPassword(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPResetPasswordRequest>();
    if (!req) return;
    auto site = locate(ctx, whereOf(*req));
    if (!site) return;
    // An unset admin_user passes on as an empty string; the default is chosen in
    // resetAdminPassword, so it isn't repeated here.
    auto reset = resetAdminPassword(*site, req->adminUser);
    if (!reset) return answerRefusal(ctx, reset.error());
    // The new password goes back in the answer's data, the caller's one chance to learn it.
    ctx.envelope(200, tamrel::toJson(*reset), nullptr, "Passwort zurückgesetzt");
}

void WordPressHandler::RenameAdminUser(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPRenameAdminRequest>();
    if (!req) return;
    // The form is tested first, then the list of common names, and both before locate, so a bad
    // name is answered without touching the site.
    if (!patterns::matches(patterns::wpAdminLoginPattern(), req->newUsername)) {
        return ctx.envelope(400, nullptr, "invalid_username",
                            "Ungültiger Benutzername (3-60 Zeichen: Buchstaben, Zahlen, . _ -)");
    }
    // "Admin" has a valid form and still ends here, since the comparison ignores letter case.
    if (isWeakAdminName(req->newUsername)) {
        return ctx.envelope(400, nullptr, "weak_username",
                            "Dieser Benutzername ist selbst ein häufiges Angriffsziel — bitte "
                            "einen anderen wählen");
    }
    auto site = locate(ctx, whereOf(*req));
    if (!site) return;
    // The old name goes on unchecked, which the script allows for by carrying it base64-encoded.
    // If no account has it, the script fails and the answer is a 500.
    auto renamed = renameAdminUser(*site, req->oldUsername, req->newUsername);
    if (!renamed) return answerRefusal(ctx, renamed.error());
    ctx.envelope(200, tamrel::toJson(*renamed), nullptr, "Benutzername geändert");
}

// Takes the general details body, as a listing needs nothing but the place of the site.
void WordPressHandler::ListUsers(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    auto users = listWPUsers(*site);
    if (!users) return answerRefusal(ctx, users.error());
    // The list is wp-cli's own JSON, already checked to be an array of objects, so it is moved
    // into the answer without toJson.
    ctx.envelope(200, std::move(*users), nullptr, "OK");
}

void WordPressHandler::CreateUser(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPCreateUserRequest>();
    if (!req) return;
    auto site = locate(ctx, whereOf(*req));
    if (!site) return;
    // The members are named because all four are strings: swapped by position, they would still
    // compile.
    auto created = createWPUser(*site, {.username = req->username,
                                        .email = req->email,
                                        .password = req->password,
                                        .role = req->role});
    if (!created) return answerRefusal(ctx, created.error());
    // Answers 201, since an account now exists that didn't before; the data holds its id and login
    // but not the password.
    ctx.envelope(201, tamrel::toJson(*created), nullptr, "WordPress-Benutzer erstellt");
}

void WordPressHandler::DeleteUser(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPDeleteUserRequest>();
    if (!req) return;
    auto site = locate(ctx, whereOf(*req));
    if (!site) return;
    // deleteWPUser returns a bare error without a status, so the 500 and the message are set here
    // instead of by answerRefusal.
    if (auto deleted = deleteWPUser(*site, req->userId, req->reassignTo); !deleted) {
        return ctx.envelope(500, nullptr, deleted.error().text(),
                            "Benutzer konnte nicht gelöscht werden");
    }
    ctx.envelope(200, nullptr, nullptr, "WordPress-Benutzer gelöscht");
}

void WordPressHandler::UpdateUserPassword(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPUserPasswordRequest>();
    if (!req) return;
    auto site = locate(ctx, whereOf(*req));
    if (!site) return;
    // A password that isn't one line comes back as a 400 and a wp-cli failure as a 500;
    // answerRefusal passes on whichever the refusal holds.
    if (auto set = setWPUserPassword(*site, req->userId, req->password); !set) {
        return answerRefusal(ctx, set.error());
    }
    ctx.envelope(200, nullptr, nullptr, "Passwort aktualisiert");
}

}  // namespace tamrel::wordpress
