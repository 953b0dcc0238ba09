/*
 * Carries out the account changes of a WordPress site by running wp-cli commands and turning their
 * output or failure into typed results. Values from outside are checked before the command is
 * built, as wp-cli would read a leading dash as an option and a line break as the end of a
 * password. Commands that set a password go through one helper that feeds it on standard input.
 * The rename has no such command and runs a temporary PHP script instead. Nothing is kept between
 * calls.
 */
#include "wordpress/users/wp_user_accounts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "core/fs/sys_error.hpp"
#include "core/fs/temp_file.hpp"
#include "core/fs/write_all.hpp"
#include "core/log/log.hpp"
#include "core/text/random_bytes.hpp"
#include "core/text/split.hpp"
#include "wordpress/users/wp_rename_admin.hpp"

namespace tamrel::wordpress {

namespace {

// wp-cli with a password read from its standard input through the prompt option: the password
// never stands in an argument vector or a log line. wp-cli prints the prompt's text to its
// standard output ahead of the command's own output, so callers take only what they need of it.
Result<std::string> wpWithPassword(const WPSite& site, std::vector<std::string> args,
                                   const std::string& password) {
    // With this option wp-cli asks for user_pass instead of taking it as an argument; the line
    // break sent after the password ends that answer.
    args.emplace_back("--prompt=user_pass");
    return wpCLI(site, args, password + "\n");
}

// Only the first character counts: "-x" is caught, "a-x" and an empty value are not.
bool looksLikeOption(std::string_view value) {
    return value.starts_with('-');
}
// A password must fit on the one line the prompt reads; at a line break wp-cli would take just the
// part before it.
bool breaksPrompt(std::string_view password) {
    // The length 3 is needed because the set holds a NUL: built from the bare literal, the view
    // would end before it and search for "\r" and "\n" alone.
    return password.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

Outcome<WPNewPassword> resetAdminPassword(const WPSite& site, std::string login) {
    // The default is set before the check and the log line, so both see the name that is really
    // used.
    if (login.empty()) login = "wpadmin";
    if (looksLikeOption(login)) {
        return refuse(400, "invalid admin_user", "Ungültiger Benutzername");
    }
    // The password is made here and not taken from a request, so it skips the breaksPrompt check.
    // The caller's answer is the one place it is handed out; the log line below names the login
    // alone.
    std::string password = text::randomUrlSafe(18);
    if (auto set = wpWithPassword(site, {"user", "update", login, "--skip-email"}, password);
        !set) {
        return refuse(500, set.error().text(), "Passwort konnte nicht gesetzt werden");
    }
    logInfo("wordpress admin password reset", {{"path", site.dir}, {"user", login}});
    return WPNewPassword{.NewPassword = std::move(password)};
}

Outcome<WPRenamedAdmin> renameAdminUser(const WPSite& site, const std::string& oldName,
                                        const std::string& newName) {
    // Root's file, readable by the customer's wp-cli but not changeable by it; gone with the
    // object on every way out.
    auto script = fs::TempFile::create("tamrel-wp-rename-", ".php");
    if (!script) {
        return refuse(500, script.error().text(), "Temp-Datei konnte nicht erstellt werden");
    }
    // The names go into the file's text and not into wp-cli's arguments, which is why
    // looksLikeOption isn't asked about them.
    if (auto written =
            fs::writeAll(script->fd().get(), renameAdminScript(oldName, newName), script->path());
        !written) {
        return refuse(500, written.error().text(), "Temp-Datei konnte nicht geschrieben werden");
    }
    // wp-cli runs as the customer and must be able to read root's file: 0644 adds reading for
    // others and leaves writing to the owner. The mode is set through the open descriptor, so it
    // reaches the very file just written.
    if (::fchmod(script->fd().get(), 0644) != 0) {
        return refuse(500, fs::sysError("chmod", script->path(), errno).text(),
                      "Temp-Datei-Rechte konnten nicht gesetzt werden");
    }
    // Closes the descriptor but leaves the file in place under its path. The script object must
    // outlive the wpCLI call, since its end removes the file.
    script->fd().reset();
    // The script's exit status 1, for a missing old login or a taken new one, arrives here as a
    // failed run and so answers 500.
    if (auto renamed = wpCLI(site, {"eval-file", script->path()}); !renamed) {
        return refuse(500, renamed.error().text(), "Umbenennen fehlgeschlagen");
    }
    logInfo("wordpress admin username renamed",
            {{"path", site.dir}, {"old", oldName}, {"new", newName}});
    return WPRenamedAdmin{.NewUsername = newName};
}

Outcome<Json> listWPUsers(const WPSite& site) {
    auto listed = wpCLI(site, {"user", "list", "--format=json",
                               "--fields=ID,user_login,user_email,display_name,roles,"
                               "user_registered"});
    if (!listed) {
        return refuse(500, listed.error().text(), "Benutzer konnten nicht gelesen werden");
    }
    // The false turns off exceptions: text that isn't JSON gives a discarded value, which the next
    // check catches.
    Json users = Json::parse(*listed, nullptr, false);
    // An empty list passes, since all_of holds for no elements.
    if (users.is_discarded() || !users.is_array() ||
        !std::ranges::all_of(users, [](const Json& u) { return u.is_object(); })) {
        return refuse(500, "wp-cli user list: not a JSON list of objects",
                      "JSON-Parse fehlgeschlagen");
    }
    return users;
}

Outcome<WPCreatedUser> createWPUser(const WPSite& site, const WPNewUser& user) {
    // The fields are tried in this order and the first bad one names the refusal: an email of "-x"
    // gives "invalid email". Pointers spare copying the strings.
    for (const auto& [key, value] :
         {std::pair{"username", &user.username}, {"email", &user.email}, {"role", &user.role}}) {
        if (looksLikeOption(*value)) {
            return refuse(400, std::string("invalid ") + key, "Ungültige Angaben");
        }
    }
    if (breaksPrompt(user.password)) return refuse(400, "invalid password", "Ungültige Angaben");
    auto created = wpWithPassword(
        site, {"user", "create", user.username, user.email, "--role=" + user.role, "--porcelain"},
        user.password);
    if (!created) {
        return refuse(500, created.error().text(), "Benutzer konnte nicht erstellt werden");
    }
    // --porcelain cuts the command's own output to the new id, but the prompt's text comes before
    // it. Taking the last word skips that text: output ending in "42\n" gives "42".
    auto words = text::splitFields(*created, " \t\r\n");
    return WPCreatedUser{.UserId = words.empty() ? "" : std::string(words.back()),
                         .Username = user.username};
}

// Gives back a plain Result without status or message, so the caller words the failure.
Result<void> deleteWPUser(const WPSite& site, std::int64_t userId, std::int64_t reassignTo) {
    // wp-cli asks for confirmation when no account takes over the content; --yes answers that in
    // advance, as nobody is there to type.
    std::vector<std::string> args{"user", "delete", std::to_string(userId), "--yes"};
    if (reassignTo > 0) args.push_back("--reassign=" + std::to_string(reassignTo));
    auto deleted = wpCLI(site, args);
    if (!deleted) return std::unexpected(deleted.error());
    return {};
}

Outcome<void> setWPUserPassword(const WPSite& site, std::int64_t userId,
                                const std::string& password) {
    // The id is a number printed here and needs no option check, so the password is the one value
    // to test.
    if (breaksPrompt(password)) return refuse(400, "invalid password", "Ungültige Angaben");
    if (auto set = wpWithPassword(site, {"user", "update", std::to_string(userId)}, password);
        !set) {
        return refuse(500, set.error().text(), "Passwort konnte nicht geändert werden");
    }
    return {};
}

}  // namespace tamrel::wordpress
