/*
 * Carries out WordPress user administration for HTTP requests by running wp-cli on one customer
 * site. Each handler binds the JSON body, finds the site through locate, runs wp-cli and answers
 * with an envelope: 400 for a refused body or value, 500 for a failed command. When locate yields
 * no site, the handler returns at once and adds no answer of its own. Passwords take a separate
 * way through wpWithPassword, and values that become arguments or prompt input are checked in
 * several handlers before the command is built. The handlers are const and keep nothing between
 * requests.
 */
#include <sys/stat.h>

#include <cerrno>
#include <tuple>

#include "core/fs/sys_error.hpp"
#include "core/fs/temp_file.hpp"
#include "core/fs/write_all.hpp"
#include "core/http/context.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/random_bytes.hpp"
#include "core/text/split.hpp"
#include "wordpress/wp_handler.hpp"
#include "wordpress/wp_rename_admin.hpp"

namespace tamrel::wordpress {

namespace {

struct WPResetPasswordRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string adminUser;
    // Pairs each JSON key with its member for bindJson. Here wp_path and admin_user are optional,
    // while the other requests in these handlers insist on wp_path.
    static constexpr auto fields() {
        using R = WPResetPasswordRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          field("wp_path", &R::wpPath), field("admin_user", &R::adminUser)};
    }
};

struct WPRenameAdminRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string oldUsername;
    std::string newUsername;
    static constexpr auto fields() {
        using R = WPRenameAdminRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("wp_path", &R::wpPath),
                          requiredField("old_username", &R::oldUsername),
                          requiredField("new_username", &R::newUsername)};
    }
};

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
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("wp_path", &R::wpPath),
                          requiredField("username", &R::username),
                          requiredField("email", &R::email),
                          requiredField("password", &R::password),
                          requiredField("role", &R::role)};
    }
};

struct WPDeleteUserRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::int64_t userId = 0;
    // Counts only above zero: DeleteUser leaves the reassignment out for 0 or a negative number.
    std::int64_t reassignTo = 0;
    static constexpr auto fields() {
        using R = WPDeleteUserRequest;
        return std::tuple{
            requiredField("linux_username", &R::linuxUsername),
            requiredField("document_root", &R::documentRoot), requiredField("wp_path", &R::wpPath),
            requiredField("user_id", &R::userId), field("reassign_to", &R::reassignTo)};
    }
};

struct WPUserPasswordRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::int64_t userId = 0;
    std::string password;
    static constexpr auto fields() {
        using R = WPUserPasswordRequest;
        return std::tuple{
            requiredField("linux_username", &R::linuxUsername),
            requiredField("document_root", &R::documentRoot), requiredField("wp_path", &R::wpPath),
            requiredField("user_id", &R::userId), requiredField("password", &R::password)};
    }
};

// Reduces a request to the three members that say where the site lies, so that locate takes one
// type whatever the body was. It works for every struct with these member names, and a renamed
// member fails at compile time.
template <typename R>
WPDetailsRequest whereOf(const R& req) {
    return {
        .linuxUsername = req.linuxUsername, .documentRoot = req.documentRoot, .wpPath = req.wpPath};
}

// wp-cli with a password read from its standard input through the prompt option: the password
// never stands in an argument vector or a log line. wp-cli prints the prompt's text to its
// standard output ahead of the command's own output, so callers take only what they need of it.
Result<std::string> wpWithPassword(const WPSite& site, std::vector<std::string> args,
                                   const std::string& password) {
    // Limits the prompt to this one field, so everything else the command needs must already stand
    // in args.
    args.emplace_back("--prompt=user_pass");
    // The newline ends the line the prompt reads. A password with a line break of its own would
    // end early, which is why breaksPrompt runs before this for passwords out of a request.
    return wpCLI(site, args, password + "\n");
}

// A value wp-cli would read as one of its options (--exec, --require, --ssh), or one that cannot
// be a single line of its prompt.
bool looksLikeOption(std::string_view value) {
    // Only the first character counts: "--exec=x" is refused, while "anna-b" and an empty value
    // pass.
    return value.starts_with('-');
}
bool breaksPrompt(std::string_view password) {
    // The explicit length of 3 keeps the NUL byte in the set. Built from the bare literal, the
    // view would end before it and only CR and LF would be found.
    return password.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

// Sets a freshly generated password for one login and hands it back in the answer. The caller
// chooses the account but not the password.
void WordPressHandler::ResetAdminPassword(http::Context& ctx) const {
    auto req = ctx.bindJson<WPResetPasswordRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, whereOf(*req));
    if (!site) return;
    const std::string login = req->adminUser.empty() ? "wpadmin" : req->adminUser;
    // The login is passed as a bare argument, so a leading dash has to be caught before the
    // command is put together.
    if (looksLikeOption(login)) {
        return ctx.envelope(400, nullptr, "invalid admin_user", "Ungültiger Benutzername");
    }
    const std::string password = text::randomUrlSafe(18);
    // With --skip-email WordPress sends the account no mail about the change. Only success or
    // failure is looked at here, so the prompt text in the output does not matter.
    if (auto set = wpWithPassword(*site, {"user", "update", login, "--skip-email"}, password);
        !set) {
        return ctx.envelope(500, nullptr, set.error().text(),
                            "Passwort konnte nicht gesetzt werden");
    }
    logInfo("wordpress admin password reset", {{"path", site->dir}, {"user", login}});
    // The caller learns the generated password from this answer; the log line above carries just
    // the path and the login.
    ctx.envelope(200, Json{{"new_password", password}}, nullptr, "Passwort zurückgesetzt");
}

// Renames a login with a PHP script run inside the site, since wp-cli's user update cannot change
// user_login. The new name is checked before the site is looked up, so a refused name creates no
// temp file and starts no command.
void WordPressHandler::RenameAdminUser(http::Context& ctx) const {
    auto req = ctx.bindJson<WPRenameAdminRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    if (!patterns::matches(patterns::wpAdminLoginPattern(), req->newUsername)) {
        return ctx.envelope(400, nullptr, "invalid_username",
                            "Ungültiger Benutzername (3-60 Zeichen: Buchstaben, Zahlen, . _ -)");
    }
    // Has its own error code, so a caller can tell a well-formed but too common name from one that
    // breaks the pattern.
    if (isWeakAdminName(req->newUsername)) {
        return ctx.envelope(400, nullptr, "weak_username",
                            "Dieser Benutzername ist selbst ein häufiges Angriffsziel — bitte "
                            "einen anderen wählen");
    }
    auto site = locate(ctx, whereOf(*req));
    if (!site) return;

    // Root's file, readable by the customer's wp-cli but not changeable by it; gone with the
    // object on every way out.
    auto script = fs::TempFile::create("tamrel-wp-rename-", ".php");
    if (!script) {
        return ctx.envelope(500, nullptr, script.error().text(),
                            "Temp-Datei konnte nicht erstellt werden");
    }
    // Both names are built into the script text, so the eval-file call below passes nothing but
    // the path.
    if (auto written =
            fs::writeAll(script->fd().get(), renameAdminScript(req->oldUsername, req->newUsername),
                         script->path());
        !written) {
        return ctx.envelope(500, nullptr, written.error().text(),
                            "Temp-Datei konnte nicht geschrieben werden");
    }
    // Works on the open descriptor and therefore has to come before the reset below. Mode 0644
    // lets the owner write and other accounts only read.
    if (::fchmod(script->fd().get(), 0644) != 0) {
        return ctx.envelope(500, nullptr, fs::sysError("chmod", script->path(), errno).text(),
                            "Temp-Datei-Rechte konnten nicht gesetzt werden");
    }
    script->fd().reset();
    // eval-file loads WordPress before it runs the script. The script object must outlive this
    // call, because the file goes with it.
    if (auto renamed = wpCLI(*site, {"eval-file", script->path()}); !renamed) {
        return ctx.envelope(500, nullptr, renamed.error().text(), "Umbenennen fehlgeschlagen");
    }
    logInfo("wordpress admin username renamed",
            {{"path", site->dir}, {"old", req->oldUsername}, {"new", req->newUsername}});
    ctx.envelope(200, Json{{"new_username", req->newUsername}}, nullptr, "Benutzername geändert");
}

// Passes wp-cli's user list on as the answer's data once its shape is checked. The body is already
// a WPDetailsRequest, so whereOf is not needed.
void WordPressHandler::ListUsers(http::Context& ctx) const {
    auto req = ctx.bindJson<WPDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, *req);
    if (!site) return;
    auto listed = wpCLI(*site, {"user", "list", "--format=json",
                                "--fields=ID,user_login,user_email,display_name,roles,"
                                "user_registered"});
    if (!listed) {
        return ctx.envelope(500, nullptr, listed.error().text(),
                            "Benutzer konnten nicht gelesen werden");
    }
    // The false turns parse exceptions off: text that is not JSON gives a discarded value, which
    // the next condition tests.
    Json users = Json::parse(*listed, nullptr, false);
    // An empty list passes and is answered with 200; "{}" or "[1]" ends in the 500. Stray text
    // around the list already fails in the parse.
    if (users.is_discarded() || !users.is_array() ||
        !std::ranges::all_of(users, [](const Json& u) { return u.is_object(); })) {
        return ctx.envelope(500, nullptr, "wp-cli user list: not a JSON list of objects",
                            "JSON-Parse fehlgeschlagen");
    }
    ctx.envelope(200, std::move(users), nullptr, "OK");
}

// Creates an account with the password from the request and answers 201 with the new ID as a JSON
// string.
void WordPressHandler::CreateUser(http::Context& ctx) const {
    auto req = ctx.bindJson<WPCreateUserRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, whereOf(*req));
    if (!site) return;
    // The key serves only to name the refused value, as in "invalid email". The first element
    // spells out std::pair because the element type is deduced from it; the braced ones follow.
    for (const auto& [key, value] :
         {std::pair{"username", &req->username}, {"email", &req->email}, {"role", &req->role}}) {
        if (looksLikeOption(*value)) {
            return ctx.envelope(400, nullptr, std::string("invalid ") + key, "Ungültige Angaben");
        }
    }
    // A leading dash is no problem in a password, as it goes through standard input and not
    // through the arguments; only the characters that break the prompt are refused.
    if (breaksPrompt(req->password)) {
        return ctx.envelope(400, nullptr, "invalid password", "Ungültige Angaben");
    }
    auto created = wpWithPassword(
        *site, {"user", "create", req->username, req->email, "--role=" + req->role, "--porcelain"},
        req->password);
    if (!created) {
        return ctx.envelope(500, nullptr, created.error().text(),
                            "Benutzer konnte nicht erstellt werden");
    }
    // --porcelain reduces the command's own output to the ID, but the prompt's text comes first.
    // Taking the last word skips it: "prompt: 42\n" splits into "prompt:" and "42", and "42" is
    // kept.
    auto words = text::splitFields(*created, " \t\r\n");
    // Output without a single word gives an empty user_id instead of reading back() of an empty
    // list.
    std::string id = words.empty() ? "" : std::string(words.back());
    ctx.envelope(201, Json{{"user_id", id}, {"username", req->username}}, nullptr,
                 "WordPress-Benutzer erstellt");
}

void WordPressHandler::DeleteUser(http::Context& ctx) const {
    auto req = ctx.bindJson<WPDeleteUserRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, whereOf(*req));
    if (!site) return;
    // --yes answers wp-cli's confirmation question, which nobody is there to answer.
    std::vector<std::string> args{"user", "delete", std::to_string(req->userId), "--yes"};
    // For user_id 7 and reassign_to 3 the command becomes "user delete 7 --yes --reassign=3".
    // Without the option the user's posts are handed to nobody.
    if (req->reassignTo > 0) args.push_back("--reassign=" + std::to_string(req->reassignTo));
    if (auto deleted = wpCLI(*site, args); !deleted) {
        return ctx.envelope(500, nullptr, deleted.error().text(),
                            "Benutzer konnte nicht gelöscht werden");
    }
    ctx.envelope(200, nullptr, nullptr, "WordPress-Benutzer gelöscht");
}

// Sets a password the caller supplies, for an account named by its number. Unlike
// ResetAdminPassword, it does not repeat the password in the answer.
void WordPressHandler::UpdateUserPassword(http::Context& ctx) const {
    auto req = ctx.bindJson<WPUserPasswordRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, whereOf(*req));
    if (!site) return;
    if (breaksPrompt(req->password)) {
        return ctx.envelope(400, nullptr, "invalid password", "Ungültige Angaben");
    }
    if (auto set =
            wpWithPassword(*site, {"user", "update", std::to_string(req->userId)}, req->password);
        !set) {
        return ctx.envelope(500, nullptr, set.error().text(),
                            "Passwort konnte nicht geändert werden");
    }
    ctx.envelope(200, nullptr, nullptr, "Passwort aktualisiert");
}

}  // namespace tamrel::wordpress
