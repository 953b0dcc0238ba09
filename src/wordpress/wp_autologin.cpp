/*
 * Makes a short-lived login link for a site's administrator. The handler writes a must-use plugin
 * into the installation, asks wp-cli for one administrator's id and stores a file named by a
 * random token that holds an expiry time and that id. The link carries the same token, so the file
 * on disk is what gives it a meaning. Old token files are cleared on the way, with no separate job
 * for it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "core/fs/write_beneath.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/text/random_hex.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "wordpress/wp_autologin_plugin.hpp"
#include "wordpress/wp_handler.hpp"
#include "wordpress/wp_tree.hpp"

namespace tamrel::wordpress {

namespace {

constexpr std::string_view tokenDirName = "wp-content/.vx_autologin";
// In seconds: added to the current time, it gives the expiry written into the token file.
constexpr time_t tokenLifetime = 120;
// Must stay above tokenLifetime, or the sweep would remove tokens that still hold. One made at
// 1000 expires at 1120 and is swept after 1600.
constexpr time_t tokenSweepAge = 600;

// Removes the token files (and tokens taken but not cleared) older than ten minutes. Directories
// stay; a link is removed itself, never followed.
void sweepLoginTokens(int tokenDirFd) {
    // Opening "." gives a second descriptor, because closedir closes the one fdopendir took over
    // and the caller's must stay open. If openat fails, fdopendir gets -1 and returns null.
    DIR* dir = ::fdopendir(::openat(tokenDirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir == nullptr) return;
    const time_t oldest = std::time(nullptr) - tokenSweepAge;
    while (dirent* entry = ::readdir(dir)) {
        struct stat st {};
        if (::fstatat(tokenDirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(st.st_mode) || st.st_mtime >= oldest) {
            continue;
        }
        (void)::unlinkat(tokenDirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace

void WordPressHandler::GenerateLoginURL(http::Context& ctx) const {
    auto req = ctx.bindJson<WPDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, *req);
    if (!site) return;

    auto dir = openWPInstallation(config().webRoot, *site);
    // One check covers both steps: an error in opening the installation is passed on as the error
    // of plugins. Past that check, dir is known to hold a handle.
    auto plugins = dir ? makeWPMuPlugins(dir->get(), *site, std::nullopt)
                       : Result<fs::UniqueFd>(std::unexpected(dir.error()));
    if (!plugins) {
        return ctx.envelope(500, nullptr, plugins.error().text(),
                            "mu-plugins Verzeichnis konnte nicht erstellt werden");
    }
    (void)::unlinkat(plugins->get(), "veltrax-autologin.php", 0);
    // Written on each request, so the installed plugin matches the text this program holds.
    if (auto written = fs::writeFileAt(plugins->get(), "tamrel-autologin.php", wpAutologinPlugin,
                                       {.mode = 0644}, wpMuPluginsPath(*site));
        !written) {
        return ctx.envelope(500, nullptr, written.error().text(),
                            "Auto-Login-Plugin konnte nicht geschrieben werden");
    }

    // Skipping plugins and themes keeps the customer's own code from failing the command or
    // printing into its output.
    auto admins =
        wpCLI(*site, {"--skip-plugins", "--skip-themes", "user", "list", "--role=administrator",
                      "--fields=ID", "--format=csv", "--number=1"});
    if (!admins) {
        return ctx.envelope(500, nullptr, admins.error().text(),
                            "Admin-User konnte nicht ermittelt werden");
    }
    std::vector<std::string_view> lines = text::splitOn(text::trimSpace(*admins), '\n');
    // The CSV starts with a header line: "ID\n7" has two lines and gives user 7, "ID" alone means
    // there is no administrator.
    if (lines.size() < 2) {
        return ctx.envelope(500, nullptr, "no admin user found", "Kein Admin-User gefunden");
    }
    const std::string userId(text::trimSpace(lines[1]));
    const std::string token = text::randomHex(32);

    auto customer = wpCustomerOwnership(site->user);
    auto tokens = fs::makeDirsAt(dir->get(), tokenDirName, 0700, customer, site->dir);
    if (!tokens) {
        return ctx.envelope(500, nullptr, tokens.error().text(),
                            "Token-Verzeichnis konnte nicht angelegt werden");
    }
    handOverHandle(tokens->get(), customer);
    const std::string tokensPath = site->dir + "/" + std::string(tokenDirName);
    // The form is expiry, colon, user id: at time 1000 for user 7 it is "1120:7".
    const std::string content =
        std::to_string(std::time(nullptr) + tokenLifetime) + ":" + userId + "\n";
    // With mode 0600 and the customer as owner, the site's own account can read the token and
    // other customers can't.
    if (auto saved = fs::writeFileAt(tokens->get(), token, content,
                                     {.mode = 0600, .owner = customer}, tokensPath);
        !saved) {
        return ctx.envelope(500, nullptr, saved.error().text(),
                            "Token konnte nicht gespeichert werden");
    }
    // Runs after saving; the new file is far younger than the sweep age and stays.
    sweepLoginTokens(tokens->get());

    // Slashes at the end are cut because the link adds its own "/": an address ending in "/blog//"
    // becomes one ending in "/blog".
    std::string siteUrl(text::trimSpace(wpCLI(*site, {"option", "get", "siteurl"}).value_or("")));
    while (siteUrl.ends_with('/')) siteUrl.pop_back();
    // Names the user id but leaves out the token, which would open the login to whoever reads the
    // log.
    logInfo("wordpress autologin token created", {{"path", site->dir}, {"user_id", userId}});
    ctx.envelope(200, Json{{"redirect_url", siteUrl + "/?vx_autologin=" + token}}, nullptr, "OK");
}

}  // namespace tamrel::wordpress
