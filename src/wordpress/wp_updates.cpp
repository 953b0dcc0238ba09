/*
 * Updates WordPress core, plugins and themes through wp-cli and sets core back to a chosen
 * version. The handlers follow one course: bind the body, locate the site, check the values that
 * will become command arguments, run the update and answer with its output or the version found
 * afterwards. UpdateCore and RollbackCore call for a database export before they touch the files.
 * Among the wp-cli calls only the update itself can turn the answer into a 500; the others around
 * it are best effort.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <tuple>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/customer/customer_paths.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/exec/customer_run.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/host/user_account.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "wordpress/wp_handler.hpp"
#include "wordpress/wp_private_export.hpp"
#include "wordpress/wp_snapshots.hpp"

namespace tamrel::wordpress {

namespace {

struct WPUpdateRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    // An empty list stands for the whole installation: updateExtension then passes --all to
    // wp-cli.
    std::vector<std::string> slugs;
    static constexpr auto fields() {
        using R = WPUpdateRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("wp_path", &R::wpPath), field("slugs", &R::slugs)};
    }
};

struct WPRollbackRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string version;
    static constexpr auto fields() {
        using R = WPRollbackRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("wp_path", &R::wpPath),
                          requiredField("version", &R::version)};
    }
};

// "6.4" or "6.4.3": digits, a dot, digits, and at most one more dot and digits.
bool isWPVersion(std::string_view version) {
    int parts = 0;
    for (size_t start = 0;;) {
        size_t dot = version.find('.', start);
        // After the last dot the position is npos, and substr cuts the oversized count at the end
        // of the text, so the last part is tested like the others. An empty part fails, which
        // refuses "", "6." and "6..4".
        std::string_view part = version.substr(start, dot - start);
        if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 2 || parts == 3;
}

// The database of the installation, exported by the customer's wp-cli, compressed into the
// customer's snapshot directory. Returns the snapshot's path; a failure only logs.
std::string snapshotBeforeCoreUpdate(const WPSite& site, std::string_view webRoot) {
    const std::string home = customer::managedCustomerHome(webRoot, site.user);
    const std::string dirPath = home + "/" + wpSnapshotDirName;
    // The stamp runs from year to second in fixed widths, so names with this prefix sort by the
    // local clock.
    const std::string name =
        std::string(coreSnapshotPrefix) + wpLocalStamp("%Y%m%d-%H%M%S") + ".sql.gz";
    const std::string path = dirPath + "/" + name;

    // The open fails when home is itself a symbolic link or is no directory. That failure shares
    // the check below with a snapshot directory that cannot be opened.
    fs::UniqueFd homeFd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    auto dir = homeFd.get() < 0 ? fail("open " + home + ": cannot open home")
                                : openSnapshotDir(homeFd.get(), home, wpSnapshotDirName);
    if (!dir) {
        logWarn("failed to create snapshot dir", {{"error", dir.error()}});
        return path;
    }
    (void)writeGzipSnapshot(dir->get(), dirPath, name,
                            [&](const std::function<bool(std::string_view)>& sink) -> Result<void> {
                                // The "-" makes wp-cli write the dump to standard output, from
                                // where the sink passes it to the gzip writer as it arrives.
                                // Standard error is captured separately so that warnings do not
                                // end up inside the SQL.
                                auto ran = wpCLICmd(
                                    site, {"db", "export", "--add-drop-table", "-"},
                                    {.outputSink = sink, .capture = exec::Capture::separate});
                                // Both a command that could not be run and one that ended with a
                                // failure are handed back as errors, so the writer learns that the
                                // dump is not complete.
                                if (!ran) return std::unexpected(ran.error());
                                if (!ran->ok()) return std::unexpected(ran->failure());
                                return {};
                            });
    // Comes after the write, so earlier snapshots are still there while the new one is being made.
    pruneSnapshots(dir->get(), coreSnapshotPrefix, 1);
    return path;
}

}  // namespace

void WordPressHandler::UpdateCore(http::Context& ctx) const {
    auto req = ctx.bindJson<WPDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, *req);
    if (!site) return;

    // Only a check that succeeded and printed exactly "0" ends the request early. A failed check
    // says nothing about the version, so the update goes ahead.
    if (auto count = wpCLI(*site, {"core", "check-update", "--format=count"});
        count && *count == "0") {
        std::string version = wpCLI(*site, {"core", "version"}).value_or("");
        return ctx.envelope(
            200, Json{{"wp_version", version}, {"output", "WordPress is already up to date"}},
            nullptr, "Bereits aktuell");
    }
    // Made before the update so that it holds the database as the old version left it. The path
    // returned is used for the log entry only.
    std::string snapshot = snapshotBeforeCoreUpdate(*site, config().webRoot);
    auto updated = wpCLI(*site, {"core", "update", "--force"});
    if (!updated) {
        return ctx.envelope(500, nullptr, updated.error().text(), "Core-Update fehlgeschlagen");
    }
    std::string version = wpCLI(*site, {"core", "version"}).value_or("");
    logInfo("wordpress core updated",
            {{"path", site->dir}, {"new_version", version}, {"snapshot", snapshot}});
    ctx.envelope(200, Json{{"wp_version", version}, {"output", *updated}}, nullptr,
                 "Core aktualisiert");
}

// kind has to be "plugin" or "theme": it is the first word of the wp-cli command and also appears
// in the messages. When the pending-update record is refreshed, a value other than "theme" is
// treated as plugins.
void WordPressHandler::updateExtension(http::Context& ctx, const std::string& kind) const {
    auto req = ctx.bindJson<WPUpdateRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .wpPath = req->wpPath});
    if (!site) return;
    // The whole list is checked before anything runs, so one bad name refuses the request and
    // leaves every extension as it was.
    for (const std::string& slug : req->slugs) {
        if (!patterns::matches(patterns::wpSlugPattern(), slug)) {
            return ctx.envelope(400, nullptr, "invalid slug: " + slug,
                                "Ungültiger Plugin/Theme-Name");
        }
    }
    // Each slug becomes an argument of its own: kind "theme" with slugs "a" and "b" gives theme
    // update a b --format=json.
    std::vector<std::string> args{kind, "update"};
    if (req->slugs.empty()) {
        args.emplace_back("--all");
    } else {
        args.insert(args.end(), req->slugs.begin(), req->slugs.end());
    }
    args.emplace_back("--format=json");
    auto updated = wpCLI(*site, args);
    if (!updated) {
        return ctx.envelope(500, nullptr, updated.error().text(),
                            fmt::format("{}-Update fehlgeschlagen", kind));
    }
    // The pending-update record is computed again at once, so the next details query sees it.
    const bool theme = kind == "theme";
    (void)wpCLI(*site, {"transient", "delete", theme ? "update_themes" : "update_plugins"});
    (void)wpCLI(*site, {"eval", theme ? "wp_update_themes();" : "wp_update_plugins();"});
    std::string slugs;
    // Joins the names for the log, "a" and "b" as "a,b"; the text is empty after an update with
    // --all.
    for (const std::string& slug : req->slugs) slugs += (slugs.empty() ? "" : ",") + slug;
    logInfo("wordpress extensions updated",
            {{"type", kind}, {"path", site->dir}, {"slugs", slugs}});
    ctx.envelope(200, Json{{"output", *updated}}, nullptr, fmt::format("{}(s) aktualisiert", kind));
}

void WordPressHandler::UpdatePlugins(http::Context& ctx) const {
    updateExtension(ctx, "plugin");
}

void WordPressHandler::UpdateThemes(http::Context& ctx) const {
    updateExtension(ctx, "theme");
}

void WordPressHandler::RollbackCore(http::Context& ctx) const {
    auto req = ctx.bindJson<WPRollbackRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .wpPath = req->wpPath});
    if (!site) return;
    // The version becomes part of the --version= option below, so only digits and dots get that
    // far.
    if (!isWPVersion(req->version)) {
        return ctx.envelope(400, nullptr, "invalid version format",
                            "Ungültiges Versionsformat (z.B. 6.4.3)");
    }
    std::string backup = wpPrivateExportPath(site->user, "wp_pre_rollback_");
    // The customer's own temporary directory: made by the customer if missing, so it is its own.
    (void)exec::runAsCustomer({.user = site->user}, {"mkdir", "-p", "-m", "0700", "--",
                                                     customer::customerTmpDir(site->user)});
    (void)wpCLI(*site, {"db", "export", backup});
    // --force is needed because wp-cli otherwise declines to replace an installed version with an
    // older one.
    auto updated = wpCLI(*site, {"core", "update", "--version=" + req->version, "--force"});
    if (!updated) {
        return ctx.envelope(500, nullptr, updated.error().text(), "Rollback fehlgeschlagen");
    }
    (void)wpCLI(*site, {"core", "update-db"});
    // Read back from the installation, so the data field tells what is there now, while the
    // message names the version that was asked for.
    std::string version = wpCLI(*site, {"core", "version"}).value_or("");
    ctx.envelope(200, Json{{"version", version}, {"backup_file", backup}}, nullptr,
                 fmt::format("WordPress auf Version {} zurückgesetzt", req->version));
}

}  // namespace tamrel::wordpress
