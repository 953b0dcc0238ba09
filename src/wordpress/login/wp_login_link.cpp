/*
 * Makes a one-time login link out of two halves that must agree: a token file written here, and
 * the PHP plugin installed here that takes the file when the link is opened. The file name, the
 * "expiry:user id" content and the vx_autologin query key are the contract between them, so a
 * change to one needs the same change in wp_autologin_plugin.hpp. The plugin and the
 * administrator's id come before the token, so a failure there leaves no new token behind.
 */
#include "wordpress/login/wp_login_link.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "core/fs/write_beneath.hpp"
#include "core/log/log.hpp"
#include "core/text/random_hex.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "wordpress/login/wp_autologin_plugin.hpp"
#include "wordpress/site/wp_tree.hpp"

namespace tamrel::wordpress {

namespace {

constexpr time_t tokenLifetime = 120;
// Must stay above tokenLifetime, or the sweep could delete links that are still valid.
constexpr time_t tokenSweepAge = 600;

// Removes the token files (and tokens taken but not cleared) older than ten minutes. Directories
// stay; a link is removed itself, never followed.
void sweepLoginTokens(int tokenDirFd) {
    // Opens the directory anew because closedir closes the descriptor it was given, and tokenDirFd
    // belongs to the caller. A failed open gives -1, for which fdopendir returns null.
    DIR* dir = ::fdopendir(::openat(tokenDirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir == nullptr) return;
    const time_t oldest = std::time(nullptr) - tokenSweepAge;
    while (dirent* entry = ::readdir(dir)) {
        struct stat st {};
        // "." and ".." drop out as directories. At time 10000 the limit is 9400: a file changed at
        // 9400 stays, one from 9399 goes.
        if (::fstatat(tokenDirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(st.st_mode) || st.st_mtime >= oldest) {
            continue;
        }
        (void)::unlinkat(tokenDirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace

Outcome<WPLoginLink> createWPLoginLink(const WPSite& site, std::string_view webRoot) {
    // The must-use plugin folder and its files are the customer's, as every other file of the
    // site: root-owned ones would break the customer's own copies (a staging push) and deletes.
    auto customer = wpCustomerOwnership(site.user);
    auto dir = openWPInstallation(webRoot, site);
    auto plugins = dir ? makeWPMuPlugins(dir->get(), site, customer)
                       : Result<fs::UniqueFd>(std::unexpected(dir.error()));
    if (!plugins) {
        return refuse(500, plugins.error().text(),
                      "mu-plugins Verzeichnis konnte nicht erstellt werden");
    }
    (void)::unlinkat(plugins->get(), "veltrax-autologin.php", 0);
    // Written on every call, so a plugin the customer deleted or edited is back before the link
    // needs it.
    if (auto written = fs::writeFileAt(plugins->get(), "tamrel-autologin.php", wpAutologinPlugin,
                                       {.mode = 0644, .owner = customer}, wpMuPluginsPath(site));
        !written) {
        return refuse(500, written.error().text(),
                      "Auto-Login-Plugin konnte nicht geschrieben werden");
    }
    handOverHandle(plugins->get(), customer);

    auto admins =
        wpCLI(site, {"--skip-plugins", "--skip-themes", "user", "list", "--role=administrator",
                     "--fields=ID", "--format=csv", "--number=1"});
    if (!admins) {
        return refuse(500, admins.error().text(), "Admin-User konnte nicht ermittelt werden");
    }
    std::vector<std::string_view> lines = text::splitOn(text::trimSpace(*admins), '\n');
    // The CSV starts with a header line: "ID" and "7" give user 7, while the header alone means
    // there is no administrator.
    if (lines.size() < 2) return refuse(500, "no admin user found", "Kein Admin-User gefunden");
    const std::string userId(text::trimSpace(lines[1]));
    // 32 bytes become 64 lower-case hexadecimal digits, the exact form the plugin's pattern
    // accepts before it looks for the file.
    const std::string token = text::randomHex(32);

    auto tokens = fs::makeDirsAt(dir->get(), wpLoginTokenDir, 0700, customer, site.dir);
    if (!tokens) {
        return refuse(500, tokens.error().text(), "Token-Verzeichnis konnte nicht angelegt werden");
    }
    handOverHandle(tokens->get(), customer);
    const std::string tokensPath = site.dir + "/" + std::string(wpLoginTokenDir);
    // For user 7 at time 1000 this is "1120:7"; the plugin trims the line break and splits at the
    // first colon.
    const std::string content =
        std::to_string(std::time(nullptr) + tokenLifetime) + ":" + userId + "\n";
    if (auto saved = fs::writeFileAt(tokens->get(), token, content,
                                     {.mode = 0600, .owner = customer}, tokensPath);
        !saved) {
        return refuse(500, saved.error().text(), "Token konnte nicht gespeichert werden");
    }
    sweepLoginTokens(tokens->get());

    // Trailing slashes are cut off so that the link has exactly one before its query.
    std::string siteUrl(text::trimSpace(wpCLI(site, {"option", "get", "siteurl"}).value_or("")));
    while (siteUrl.ends_with('/')) siteUrl.pop_back();
    logInfo("wordpress autologin token created", {{"path", site.dir}, {"user_id", userId}});
    return WPLoginLink{.RedirectURL = siteUrl + "/?vx_autologin=" + token};
}

}  // namespace tamrel::wordpress
