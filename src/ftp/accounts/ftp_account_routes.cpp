/*
 * Creates and deletes customers' FTP accounts and changes their passwords over HTTP. Each handler
 * checks the request's text first, then takes the user file's lock and keeps it through the
 * existence test, the edit and the ProFTPD reload. Each step that fails answers at once and ends
 * the handler, so a reload happens only after a successful edit and the success answer only after
 * a successful reload. An edit already made is not undone when the reload fails.
 */
#include <mutex>
#include <string>
#include <tuple>

#include "core/customer/customer_paths.hpp"
#include "core/fs/clean_path.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/config_value.hpp"
#include "ftp/accounts/ftp_home_owner.hpp"
#include "ftp/accounts/ftp_passwd.hpp"
#include "ftp/accounts/proftpd_control.hpp"
#include "ftp/ftp_handler.hpp"

namespace tamrel::ftp {

namespace {

struct FTPCreateRequest {
    std::string username;
    std::string password;
    std::string homeDir;

    static constexpr auto fields() {
        using R = FTPCreateRequest;
        return std::tuple{requiredField("username", &R::username),
                          requiredField("password", &R::password).password(),
                          requiredField("home_dir", &R::homeDir).path().nulCheckedByRoute()};
    }
};

struct FTPChangePasswordRequest {
    std::string password;

    static constexpr auto fields() {
        return std::tuple{
            requiredField("password", &FTPChangePasswordRequest::password).password()};
    }
};

// The German texts are the messages for the user; the argument before them in each envelope is the
// error, either a fixed English phrase or the text of the call that failed.
constexpr std::string_view invalidHome =
    "Home-Verzeichnis muss unter /var/www/customers/ liegen und darf keine '..' Komponenten "
    "enthalten";
constexpr std::string_view reloadFailed = "ProFTPD konnte nicht neu geladen werden";
constexpr std::string_view hashFailed = "Passwort konnte nicht gehasht werden";
constexpr std::string_view updateFailed = "FTP-Configuration konnte nicht aktualisiert werden";

// The name becomes the first field of its line and the prefix by which isAccountLine finds it
// again, so every handler checks it here before a user-file function sees it.
bool validUsername(std::string_view name) {
    return patterns::matches(patterns::ftpUsernamePattern(), name);
}

// Strictly below the customers' tree, no ".." anywhere, nothing that would split the user
// file's line or field.
bool validHomeText(std::string_view home) {
    // The prefix is tested on the cleaned path but ".." on the text as sent:
    // "/var/www/customers/a/../b" cleans to "/var/www/customers/b" and passes the first test, yet
    // the second refuses it. That one looks for the two characters anywhere, so a directory named
    // "a..b" is refused too. The slash added to the prefix keeps out the customers' root itself
    // and siblings such as "/var/www/customers2".
    return fs::cleanPath(home).starts_with(std::string(customer::fixedCustomersRoot) + "/") &&
           home.find("..") == std::string_view::npos && home.find(':') == std::string_view::npos &&
           text::checkConfigValue("home_dir", home, text::ConfigSyntax::proftpd,
                                  text::ValueForm::text);
}

void answerNotFound(http::Context& ctx) {
    ctx.envelope(404, nullptr, "user not found", "FTP-Benutzer nicht gefunden");
}

}  // namespace

void FTPHandler::Create(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<FTPCreateRequest>("Ungültige Anfrage");
    if (!req) return;
    if (!validUsername(req->username)) {
        return ctx.envelope(
            400, nullptr, "invalid username",
            "Benutzername darf nur Buchstaben, Ziffern und Unterstriche enthalten (max. 64 "
            "Zeichen)");
    }
    if (!validHomeText(req->homeDir)) {
        return ctx.envelope(400, nullptr, "invalid home_dir", invalidHome);
    }
    // The account runs as the home's owner, who must be the customer whose directory holds it.
    auto owner = customerFTPHomeOwner(req->homeDir);
    // The client gets the same answer as for a malformed path; which owner was found, or why the
    // customer was refused, goes to the log only.
    if (!owner) {
        logWarn(
            "FTP home refused",
            {{"error", owner.error()}, {"username", req->username}, {"home_dir", req->homeDir}});
        return ctx.envelope(400, nullptr, "invalid home_dir", invalidHome);
    }

    // What can be checked without the user file is done before this point. The lock is then held
    // until the handler returns, through the openssl and systemctl runs as well, so other account
    // requests wait for those.
    std::lock_guard lock(ftpPasswdLock());
    if (ftpUserExists(req->username)) {
        return ctx.envelope(409, nullptr, "username already exists",
                            "Dieser FTP-Benutzername ist bereits vergeben");
    }
    // Hashing comes before the append, so a failure here leaves the user file untouched.
    auto hash = hashFTPPassword(req->password);
    if (!hash) {
        logError("failed to hash FTP password",
                 {{"error", hash.error()}, {"username", req->username}});
        return ctx.envelope(500, nullptr, hash.error().text(), hashFailed);
    }
    // The home is stored as the request holds it, not in the cleaned form that validHomeText
    // compared, while the ids are the customer's own, found above.
    if (auto appended = appendFTPUser(req->username, *hash, req->homeDir, *owner); !appended) {
        logError("failed to write FTP user config",
                 {{"error", appended.error()}, {"username", req->username}});
        return ctx.envelope(500, nullptr, appended.error().text(),
                            "FTP-Configuration konnte nicht geschrieben werden");
    }
    if (auto reloaded = reloadProFTPD(); !reloaded) {
        logError("failed to reload proftpd",
                 {{"error", reloaded.error()}, {"username", req->username}});
        return ctx.envelope(500, nullptr, reloaded.error().text(), reloadFailed);
    }
    logInfo("FTP account created", {{"username", req->username}, {"home_dir", req->homeDir}});
    ctx.envelope(201, Json{{"username", req->username}, {"home_dir", req->homeDir}}, nullptr,
                 "FTP-Account erfolgreich angelegt");
}

void FTPHandler::Delete(http::Context& ctx) const {
    std::string username(ctx.param("username"));
    if (!validUsername(username)) {
        return ctx.envelope(400, nullptr, "invalid username", "Ungültiger FTP-Benutzername");
    }
    std::lock_guard lock(ftpPasswdLock());
    // removeFTPUser does not report a name without a line: it would rewrite the same content and
    // succeed. The 404 therefore depends on this test, made under the same lock as the removal.
    if (!ftpUserExists(username)) return answerNotFound(ctx);
    if (auto removed = removeFTPUser(username); !removed) {
        logError("failed to remove FTP user from config",
                 {{"error", removed.error()}, {"username", username}});
        return ctx.envelope(500, nullptr, removed.error().text(), updateFailed);
    }
    if (auto reloaded = reloadProFTPD(); !reloaded) {
        logError("failed to reload proftpd after delete",
                 {{"error", reloaded.error()}, {"username", username}});
        return ctx.envelope(500, nullptr, reloaded.error().text(), reloadFailed);
    }
    logInfo("FTP account deleted", {{"username", username}});
    ctx.envelope(200, nullptr, nullptr, "FTP-Account erfolgreich gelöscht");
}

// Works like Create on an existing account, but touches only the hash: home and ids in the line
// stay as they are. The name from the route is checked before the body is bound, so a bad name is
// answered first.
void FTPHandler::ChangePassword(http::Context& ctx) const {
    std::string username(ctx.param("username"));
    if (!validUsername(username)) {
        return ctx.envelope(400, nullptr, "invalid username", "Ungültiger FTP-Benutzername");
    }
    auto req = ctx.bindJsonOr400<FTPChangePasswordRequest>("Ungültige Anfrage");
    if (!req) return;

    std::lock_guard lock(ftpPasswdLock());
    // Tested before hashing, so an unknown name costs no openssl run and is answered with 404;
    // updateFTPPassword would report it as an ordinary failure, which ends in a 500.
    if (!ftpUserExists(username)) return answerNotFound(ctx);
    auto hash = hashFTPPassword(req->password);
    if (!hash) {
        logError("failed to hash FTP password for change",
                 {{"error", hash.error()}, {"username", username}});
        return ctx.envelope(500, nullptr, hash.error().text(), hashFailed);
    }
    if (auto updated = updateFTPPassword(username, *hash); !updated) {
        logError("failed to update FTP password in config",
                 {{"error", updated.error()}, {"username", username}});
        return ctx.envelope(500, nullptr, updated.error().text(), updateFailed);
    }
    if (auto reloaded = reloadProFTPD(); !reloaded) {
        logError("failed to reload proftpd after password change",
                 {{"error", reloaded.error()}, {"username", username}});
        return ctx.envelope(500, nullptr, reloaded.error().text(), reloadFailed);
    }
    logInfo("FTP account password changed", {{"username", username}});
    ctx.envelope(200, Json{{"username", username}}, nullptr, "FTP-Passwort erfolgreich geändert");
}

}  // namespace tamrel::ftp
