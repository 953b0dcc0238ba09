/*
 * Moves the login page of a WordPress site to a chosen address by writing a small PHP file into
 * its mu-plugins directory, and restores the standard address by deleting that file. The file's
 * presence is the only state kept here, and both handlers must agree on its name and place.
 * Directories are opened first and the file is then reached through their handles, not through a
 * path looked up again.
 */
#include "wordpress/wp_hide_login.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <tuple>

#include "core/fs/sys_error.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"
#include "core/text/random_hex.hpp"
#include "core/text/trim_space.hpp"
#include "wordpress/wp_handler.hpp"
#include "wordpress/wp_tree.hpp"

namespace tamrel::wordpress {

namespace {

// Entries must be lower case, because the lookup is exact and slugs are lowered before it. The
// size is spelled out: raising it without adding an entry would leave an empty string in the list.
constexpr std::array<std::string_view, 14> reservedHideLoginSlugs = {
    "wp-admin",       "wp-login.php",   "wp-content",  "wp-includes",  "wp-json",
    "xmlrpc.php",     "feed",           "sitemap.xml", "robots.txt",   "wp-cron.php",
    "admin-ajax.php", "admin-post.php", "well-known",  "wp-config.php"};

// Shared by enabling and disabling. After a rename, files written under the old name would no
// longer be found by either.
constexpr const char* hideLoginFile = "tamrel-hide-login.php";

// `slug` may be missing or blank, which asks for a generated one.
struct WPHideLoginRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string slug;
    static constexpr auto fields() {
        using R = WPHideLoginRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("wp_path", &R::wpPath), field("slug", &R::slug)};
    }
};

}  // namespace

bool isReservedHideLoginSlug(std::string_view slug) {
    return std::ranges::find(reservedHideLoginSlugs, slug) != reservedHideLoginSlugs.end();
}

// An empty result means rejected. " WP-Admin " is trimmed and lowered to "wp-admin", found in the
// reserved list and refused. Callers must use the returned text, since it can differ from the
// request.
std::string checkedHideLoginSlug(std::string_view requested) {
    std::string slug = text::toLowerAscii(text::trimSpace(requested));
    if (!patterns::matches(patterns::hideLoginSlugPattern(), slug) ||
        isReservedHideLoginSlug(slug)) {
        return {};
    }
    return slug;
}

std::string generateHideLoginSlug() {
    return "portal-" + text::randomHex(5);
}

void WordPressHandler::EnableHideLogin(http::Context& ctx) const {
    auto req = ctx.bindJson<WPHideLoginRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .wpPath = req->wpPath});
    if (!site) return;
    std::string slug;
    // Only a blank slug is replaced by a generated one. A slug that was given but does not pass is
    // refused, so the caller is not handed an address they did not choose.
    if (!text::trimSpace(req->slug).empty()) {
        slug = checkedHideLoginSlug(req->slug);
        if (slug.empty()) {
            return ctx.envelope(
                400, nullptr, "invalid_slug",
                "Ungültiger Slug (4-40 Zeichen: a-z 0-9 -, keine reservierten WordPress-Pfade)");
        }
    } else {
        slug = generateHideLoginSlug();
    }

    auto customer = wpCustomerOwnership(site->user);
    auto dir = openWPInstallation(config().webRoot, *site);
    // An error from opening the installation is carried over into `plugins`, so the one check
    // below covers both steps.
    auto plugins = dir ? makeWPMuPlugins(dir->get(), *site, customer)
                       : Result<fs::UniqueFd>(std::unexpected(dir.error()));
    if (!plugins) {
        return ctx.envelope(500, nullptr, plugins.error().text(),
                            "mu-plugins-Verzeichnis konnte nicht erstellt werden");
    }
    // Put in place whole by a rename: WordPress loads the file on every request of the site.
    if (auto written = fs::writeFileAt(plugins->get(), hideLoginFile, hideLoginScript(slug),
                                       {.mode = 0644, .owner = customer}, wpMuPluginsPath(*site));
        !written) {
        return ctx.envelope(500, nullptr, written.error().text(),
                            "mu-plugin konnte nicht geschrieben werden");
    }
    // Comes after the write, so the directory is handed over only when the file is in place.
    handOverHandle(plugins->get(), customer);
    logInfo("wordpress hide-login enabled", {{"path", site->dir}});
    // The slug goes back in the answer because a generated one is otherwise unknown to the caller.
    ctx.envelope(200, Json{{"slug", slug}}, nullptr, "Login-URL geändert");
}

// Can be repeated without harm: a missing installation, mu-plugins directory or file each counts
// as already disabled and is answered with 200.
void WordPressHandler::DisableHideLogin(http::Context& ctx) const {
    auto req = ctx.bindJson<WPDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, *req);
    if (!site) return;
    auto removed = [&]() -> Result<void> {
        auto dir = openWPInstallation(config().webRoot, *site);
        if (!dir)
            return errorIs(dir.error(), ErrorCode::notFound) ? Result<void>{}
                                                             : std::unexpected(dir.error());
        auto plugins = fs::openDirAt(dir->get(), wpMuPluginsDir, site->dir);
        if (!plugins) {
            return errorIs(plugins.error(), ErrorCode::notFound) ? Result<void>{}
                                                                 : std::unexpected(plugins.error());
        }
        // Removes the name relative to the open directory; the full path below serves only the
        // error text. ENOENT means the file was not there, which is the wanted end state.
        if (::unlinkat(plugins->get(), hideLoginFile, 0) != 0 && errno != ENOENT) {
            return std::unexpected(
                fs::sysError("remove", wpMuPluginsPath(*site) + "/" + hideLoginFile, errno));
        }
        return {};
    }();
    if (!removed) {
        return ctx.envelope(500, nullptr, removed.error().text(),
                            "mu-plugin konnte nicht entfernt werden");
    }
    logInfo("wordpress hide-login disabled", {{"path", site->dir}});
    ctx.envelope(200, nullptr, nullptr, "Standard-Login-URL wiederhergestellt");
}

}  // namespace tamrel::wordpress
