/*
 * Moves a WordPress site into a customer's directory from an uploaded ZIP that carries the files
 * and a database dump. The archive is unpacked with the customer's rights, the dump is renamed
 * into a private directory, the files are handed to the customer, and wp-config.php gets the new
 * credentials. Only then is the dump imported and the old URL replaced, because wp-cli takes its
 * database connection from that configuration. A failure in any of these steps up to the import
 * ends the request; the wp-cli calls after it cannot change the status.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <array>
#include <cerrno>

#include "core/customer/managed_customer.hpp"
#include "core/fs/confined_open.hpp"
#include "core/fs/customer_fs_rights.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/http/context.hpp"
#include "core/http/multipart.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"
#include "sitetools/transfer/zip_archive_reader.hpp"
#include "wordpress/wp_handler.hpp"
#include "wordpress/wp_tree.hpp"

namespace tamrel::wordpress {

namespace {

// Where a site's database dump waits for its import: in the customer's home, outside every
// document root, readable by the customer alone, so the web server never hands it out.
constexpr std::string_view migrationDumpDir = ".wp-migration";

// Checked by the handler for being non-empty, so a missing field and an empty one are refused
// alike. wp_path is left out because it has a default.
constexpr std::array<const char*, 7> requiredMigrationFields = {
    "linux_username", "document_root", "old_url", "new_url", "db_name", "db_user", "db_password"};

// Why a field may not reach wp-cli: a leading "-" makes it an option, and a line break, NUL,
// quote or backslash has no place in a database name, user or URL. The password may hold
// quotes; it is read as one line from wp-cli's standard input.
std::string refusedMigrationField(const http::MultipartForm& form) {
    auto has = [](std::string_view value, std::string_view chars) {
        return value.find_first_of(chars) != std::string_view::npos;
    };
    using namespace std::string_view_literals;
    // A missing field reads as empty and passes this test; the handler has refused those before it
    // calls this function.
    for (const char* name : {"old_url", "new_url", "db_name", "db_user"}) {
        std::string_view value = form.value(name).value_or("");
        // The sv suffix keeps the literal's full length, so the NUL in the middle is one of the
        // characters searched for. As a plain C string the set would end after the line breaks,
        // and quotes and backslashes would pass.
        if (value.starts_with('-') || has(value, "\r\n\0'\"\\"sv)) return name;
    }
    if (has(form.value("db_password").value_or(""), "\r\n\0"sv)) return "db_password";
    return {};
}

// The first regular file, by name, directly in the directory held by `dirFd` that ends in
// ".sql" or ".sql.gz"; empty when there is none.
std::string findSQLDump(int dirFd) {
    // Opening "." gives the stream a descriptor of its own. closedir closes that one, while dirFd
    // stays open for fstatat and for the caller's later rename. A failed openat hands -1 to
    // fdopendir, which then returns null.
    DIR* dir = ::fdopendir(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir == nullptr) return {};
    std::vector<std::string> dumps;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        struct stat st {};
        // The entry itself is examined and not what it points to, so a symbolic link named "x.sql"
        // is skipped, as is a directory of that name.
        if ((name.ends_with(".sql") || name.ends_with(".sql.gz")) &&
            ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            dumps.emplace_back(name);
        }
    }
    ::closedir(dir);
    if (dumps.empty()) return {};
    // readdir gives no fixed order, so the smallest name is chosen to make the result repeatable:
    // of "b.sql" and "a.sql.gz" it is "a.sql.gz".
    return *std::ranges::min_element(dumps);
}

}  // namespace

void WordPressHandler::MigrateFromBackup(http::Context& ctx) const {
    if (!text::trimSpace(ctx.header("Content-Type")).starts_with("multipart/form-data")) {
        return ctx.envelope(400, nullptr, "request Content-Type isn't multipart/form-data",
                            "Ungültiger Upload");
    }
    // The upload is spooled to an unnamed temporary file, gone with the form on every path.
    auto form = http::readMultipartForm(ctx);
    if (!form) {
        return ctx.envelope(400, nullptr, form.error().text(),
                            "Upload konnte nicht gelesen werden");
    }
    auto value = [&](const char* name) { return std::string(form->value(name).value_or("")); };
    if (std::ranges::any_of(requiredMigrationFields,
                            [&](const char* name) { return value(name).empty(); })) {
        return ctx.envelope(400, nullptr, "missing fields",
                            "Pflichtfelder: linux_username, document_root, old_url, new_url, "
                            "db_name, db_user, db_password");
    }
    if (form->files.empty()) {
        return ctx.envelope(400, nullptr, "no file", "Keine Backup-Datei empfangen");
    }
    // When the form holds several files, the last one is taken as the archive.
    const http::FormFile& archive = form->files.back();
    // May be empty, unlike the required fields; "/" then stands for the document root itself.
    std::string wpPath = value("wp_path");
    auto site = locate(ctx, {.linuxUsername = value("linux_username"),
                             .documentRoot = value("document_root"),
                             .wpPath = wpPath.empty() ? "/" : wpPath});
    if (!site) return;
    if (std::string refused = refusedMigrationField(*form); !refused.empty()) {
        return ctx.envelope(400, nullptr, "invalid " + refused, "Ungültige Angaben");
    }
    const std::string oldUrl = value("old_url");
    const std::string newUrl = value("new_url");

    auto account = host::lookupUserAccount(site->user);
    if (!account) {
        return ctx.envelope(500, nullptr, account.error().text(),
                            "ZIP konnte nicht entpackt werden");
    }
    const fs::Ownership owner{.uid = account->uid, .gid = account->gid};
    const std::string home = customer::managedCustomerHome(config().webRoot, site->user);
    // Anchor for both the site directory and the dump directory. A failed open is not answered
    // here but becomes the error of dir below.
    auto homeFd = fs::openBeneath(home, "", O_PATH | O_DIRECTORY);
    // The site's path as seen from home: with home "/srv/anna" and the site in
    // "/srv/anna/public_html/blog" it is "public_html/blog", the + 1 skipping the slash. This
    // needs site->dir to be home or to lie below it.
    std::string relative = site->dir == home ? "" : site->dir.substr(home.size() + 1);
    // Declared ahead of the block because dir and extracted are needed after rights has gone out
    // of scope. The "no home" error is only a starting value, replaced before the block is left
    // normally.
    Result<fs::UniqueFd> dir = std::unexpected(Error("no home"));
    Result<std::size_t> extracted = 0;
    {
        // Unpacked with the customer's rights: its files, within its quota.
        auto rights = fs::CustomerFsRights::take(owner.uid, owner.gid);
        if (!rights) {
            return ctx.envelope(500, nullptr, rights.error().text(),
                                "ZIP konnte nicht entpackt werden");
        }
        dir = homeFd ? fs::makeDirsAt(homeFd->get(), relative, 0755, std::nullopt, home)
                     : Result<fs::UniqueFd>(std::unexpected(homeFd.error()));
        extracted = dir ? sitetools::extractZIP(archive.content.get(), dir->get(), site->dir,
                                                {.maxEntryBytes = config().siteImport.maxFileBytes,
                                                 .maxTotalBytes = config().siteImport.maxBytes,
                                                 .stop = ctx.stopToken()})
                        : Result<std::size_t>(std::unexpected(dir.error()));
    }
    if (!dir) {
        return ctx.envelope(500, nullptr, dir.error().text(), "ZIP konnte nicht entpackt werden");
    }

    // The dump leaves the served tree at once, also when the unpacking stopped half-way.
    std::string dump = findSQLDump(dir->get());
    std::string dumpPath;
    std::optional<fs::UniqueFd> dumpDir;
    if (!dump.empty()) {
        // homeFd is known to be open here, since dir cannot hold a value without it.
        auto made = fs::makeDirsAt(homeFd->get(), migrationDumpDir, 0700, owner, home);
        // renameat runs only when the directory was made, so with made set the failure is the
        // rename's and errno belongs to it. A dump of the same name from an earlier run is
        // replaced.
        if (!made || ::renameat(dir->get(), dump.c_str(), made->get(), dump.c_str()) != 0) {
            std::string why = made ? fs::sysError("rename", site->dir + "/" + dump, errno).text()
                                   : made.error().text();
            return ctx.envelope(500, nullptr, why,
                                "Datenbank-Dump konnte nicht sicher abgelegt werden");
        }
        // The path is for wp-cli, which needs a name to open; the descriptor is kept for removing
        // the dump after the import.
        dumpPath = home + "/" + std::string(migrationDumpDir) + "/" + dump;
        dumpDir = std::move(*made);
    }
    if (!extracted) {
        return ctx.envelope(500, nullptr, extracted.error().text(),
                            "ZIP konnte nicht entpackt werden");
    }

    if (auto handed = fs::chownTreeBeneath(home, site->dir, owner); !handed) {
        // The cause goes to the log alone; the answer carries a fixed text.
        logError("wp migrate: chown of extracted files failed",
                 {{"user", site->user}, {"error", handed.error()}, {"out", ""}});
        return ctx.envelope(500, nullptr, "chown failed",
                            "Dateirechte konnten nach dem Entpacken nicht gesetzt werden");
    }

    const char* configFailed =
        "wp-config.php konnte nicht mit den neuen DB-Zugangsdaten aktualisiert werden";
    // Each pair is a constant and its new value. The values become plain arguments, which is why a
    // leading "-" was refused earlier.
    for (const auto& [constant, setting] :
         {std::pair{"DB_NAME", value("db_name")}, {"DB_USER", value("db_user")}}) {
        if (auto set = wpCLI(*site, {"config", "set", constant, setting}); !set) {
            return ctx.envelope(500, nullptr, set.error().text(), configFailed);
        }
    }
    // The password only on standard input, read there through the prompt option.
    if (auto set = wpCLI(*site, {"config", "set", "DB_PASSWORD", "--prompt=value"},
                         value("db_password") + "\n");
        !set) {
        return ctx.envelope(500, nullptr, set.error().text(), configFailed);
    }
    // Set whatever host the unpacked wp-config.php named before.
    if (auto set = wpCLI(*site, {"config", "set", "DB_HOST", "localhost"}); !set) {
        return ctx.envelope(500, nullptr, set.error().text(), configFailed);
    }

    // Reported only after the files and the configuration are in place, so a package without a
    // dump still leaves those behind. Past this check dumpPath and dumpDir are both set.
    if (dump.empty()) {
        return ctx.envelope(500, nullptr, "no sql dump in package",
                            "Kein Datenbank-Dump im Archiv gefunden — Migration unvollständig");
    }
    auto imported = wpCLICmd(*site, {"db", "import", dumpPath},
                             {.capture = exec::Capture::separate, .stop = ctx.stopToken()});
    // Two kinds of failure meet here: wp-cli could not be run, and then only the error text
    // exists, or it ran and failed, and then its standard error is what the caller gets. In both
    // cases the dump stays in its directory, as it is removed only after a successful import.
    if (!imported || !imported->ok()) {
        std::string why = imported ? imported->failure().text() : imported.error().text();
        std::string stderrText = imported ? std::string(text::trimSpace(imported->err)) : why;
        logError("wp db import failed", {{"error", why}, {"stderr", stderrText}});
        return ctx.envelope(500, nullptr, stderrText, "Datenbank-Import fehlgeschlagen");
    }
    (void)::unlinkat(dumpDir->get(), dump.c_str(), 0);

    (void)wpCLI(*site, {"search-replace", oldUrl, newUrl, "--all-tables", "--precise"});
    (void)wpCLI(*site, {"option", "update", "siteurl", newUrl});
    (void)wpCLI(*site, {"option", "update", "home", newUrl});
    // A failed query gives an empty string in the answer; the migration still counts as completed.
    std::string version = wpCLI(*site, {"core", "version"}).value_or("");
    std::string title = wpCLI(*site, {"option", "get", "blogname"}).value_or("");
    logInfo("wordpress migration completed",
            {{"path", site->dir}, {"old_url", oldUrl}, {"new_url", newUrl}, {"version", version}});
    ctx.envelope(200, Json{{"wp_version", version}, {"site_title", title}}, nullptr,
                 "Migration abgeschlossen");
}

}  // namespace tamrel::wordpress
