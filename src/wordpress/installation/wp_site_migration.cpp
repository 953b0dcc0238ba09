/*
 * Moves a backed-up WordPress site into place: it unpacks the archive, takes the SQL dump out of
 * the site directory, hands the files to the customer, points wp-config.php at the new database,
 * imports the dump and replaces the old URL with the new one. The order matters, because the
 * import reads its credentials from the wp-config.php changed just before, and the URL steps work
 * on the imported tables. Steps up to the import refuse on failure and undo nothing already done;
 * the URL steps after it are best effort.
 */
#include "wordpress/installation/wp_site_migration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "core/customer/managed_customer.hpp"
#include "core/fs/confined_open.hpp"
#include "core/fs/customer_fs_rights.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/host/user_account.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::wordpress {

namespace {

// Why a field may not reach wp-cli: a leading "-" makes it an option, and a line break, NUL,
// quote or backslash has no place in a database name, user or URL. The password may hold
// quotes; it is read as one line from wp-cli's standard input.
std::string refusedMigrationField(const WPMigration& migration) {
    auto has = [](std::string_view value, std::string_view chars) {
        return value.find_first_of(chars) != std::string_view::npos;
    };
    using namespace std::string_view_literals;
    for (const auto& [name, value] : {std::pair{"old_url", &migration.oldUrl},
                                      {"new_url", &migration.newUrl},
                                      {"db_name", &migration.dbName},
                                      {"db_user", &migration.dbUser}}) {
        // The sv suffix keeps the NUL and what follows it in the set. A plain literal turned into
        // a string_view would end at the NUL, and quotes and backslashes would pass.
        if (value->starts_with('-') || has(*value, "\r\n\0'\"\\"sv)) return name;
    }
    // The password is sent with a "\n" after it, so a break inside would end it early: "ab\ncd"
    // would be read as "ab".
    if (has(migration.dbPassword, "\r\n\0"sv)) return "db_password";
    return {};
}

// The first regular file, by name, directly in the directory held by `dirFd` that ends in
// ".sql" or ".sql.gz"; empty when there is none.
std::string findSQLDump(int dirFd) {
    // Opening "." again gives the stream a descriptor of its own, so closedir leaves dirFd open
    // for the caller. A failed openat passes -1 on, and fdopendir then returns null.
    DIR* dir = ::fdopendir(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir == nullptr) return {};
    std::vector<std::string> dumps;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        struct stat st {};
        // The entry itself is examined, not what it points to, so a symbolic link named "x.sql" is
        // passed over, as is a directory of that name.
        if ((name.ends_with(".sql") || name.ends_with(".sql.gz")) &&
            ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            dumps.emplace_back(name);
        }
    }
    ::closedir(dir);
    if (dumps.empty()) return {};
    // readdir promises no order; taking the smallest name makes the choice repeatable. Of "b.sql"
    // and "a.sql.gz" it is "a.sql.gz".
    return *std::ranges::min_element(dumps);
}

}  // namespace

Outcome<WPMigrated> migrateWPSite(const WPSite& site, std::string_view webRoot, int archiveFd,
                                  const WPMigration& migration,
                                  const sitetools::ZipExtractLimits& limits) {
    // Checked before anything is unpacked, so a 400 leaves the disk as it was.
    if (std::string refused = refusedMigrationField(migration); !refused.empty()) {
        return refuse(400, "invalid " + refused, "Ungültige Angaben");
    }
    const char* unpackFailed = "ZIP konnte nicht entpackt werden";
    auto account = host::lookupUserAccount(site.user);
    if (!account) return refuse(500, account.error().text(), unpackFailed);
    const fs::Ownership owner{.uid = account->uid, .gid = account->gid};
    const std::string home = customer::managedCustomerHome(webRoot, site.user);
    auto homeFd = fs::openBeneath(home, "", O_PATH | O_DIRECTORY);
    // site.dir has to be the home itself or lie below it. With home "/srv/www/anna" (13
    // characters) and "/srv/www/anna/web/blog", substr(14) gives "web/blog", without the slash
    // that would make it absolute.
    std::string relative = site.dir == home ? "" : site.dir.substr(home.size() + 1);
    // Both results are declared outside the block so that they outlast the customer's rights,
    // which end with it.
    Result<fs::UniqueFd> dir = std::unexpected(Error("no home"));
    Result<std::size_t> extracted = 0;
    {
        // Unpacked with the customer's rights: its files, within its quota.
        auto rights = fs::CustomerFsRights::take(owner.uid, owner.gid);
        if (!rights) return refuse(500, rights.error().text(), unpackFailed);
        // A failed home is carried into dir, and a failed dir into extracted, so the errors can be
        // sorted out after the block.
        dir = homeFd ? fs::makeDirsAt(homeFd->get(), relative, 0755, std::nullopt, home)
                     : Result<fs::UniqueFd>(std::unexpected(homeFd.error()));
        extracted = dir ? sitetools::extractZIP(archiveFd, dir->get(), site.dir, limits)
                        : Result<std::size_t>(std::unexpected(dir.error()));
    }
    // Past this line homeFd is valid too, since its failure would have ended up in dir; the dump
    // step below dereferences it unchecked.
    if (!dir) return refuse(500, dir.error().text(), unpackFailed);

    // The dump leaves the served tree at once, also when the unpacking stopped half-way.
    std::string dump = findSQLDump(dir->get());
    // dumpPath and dumpDir are filled exactly when a dump was found. The import and the unlink
    // after it rely on that and run only past the check for an empty dump.
    std::string dumpPath;
    std::optional<fs::UniqueFd> dumpDir;
    if (!dump.empty()) {
        // The rename works on the two held directories, not on paths. It needs both on one file
        // system, and it replaces a file of the same name left in the dump directory.
        auto made = fs::makeDirsAt(homeFd->get(), wpMigrationDumpDir, 0700, owner, home);
        if (!made || ::renameat(dir->get(), dump.c_str(), made->get(), dump.c_str()) != 0) {
            std::string why = made ? fs::sysError("rename", site.dir + "/" + dump, errno).text()
                                   : made.error().text();
            return refuse(500, why, "Datenbank-Dump konnte nicht sicher abgelegt werden");
        }
        dumpPath = home + "/" + std::string(wpMigrationDumpDir) + "/" + dump;
        dumpDir = std::move(*made);
    }
    // Reported only now, because returning earlier would have skipped the dump's move.
    if (!extracted) return refuse(500, extracted.error().text(), unpackFailed);

    // Comes before the first wp-cli call, which has to rewrite wp-config.php. Unlike in installWP,
    // a failure here ends the work.
    if (auto handed = fs::chownTreeBeneath(home, site.dir, owner); !handed) {
        logError("wp migrate: chown of extracted files failed",
                 {{"user", site.user}, {"error", handed.error()}, {"out", ""}});
        return refuse(500, "chown failed",
                      "Dateirechte konnten nach dem Entpacken nicht gesetzt werden");
    }

    const char* configFailed =
        "wp-config.php konnte nicht mit den neuen DB-Zugangsdaten aktualisiert werden";
    // "config set" edits an existing wp-config.php and nothing here creates one, so a site
    // directory without it is refused at DB_NAME.
    for (const auto& [constant, setting] :
         {std::pair{"DB_NAME", &migration.dbName}, {"DB_USER", &migration.dbUser}}) {
        if (auto set = wpCLI(site, {"config", "set", constant, *setting}); !set) {
            return refuse(500, set.error().text(), configFailed);
        }
    }
    // The password only on standard input, read there through the prompt option.
    if (auto set = wpCLI(site, {"config", "set", "DB_PASSWORD", "--prompt=value"},
                         migration.dbPassword + "\n");
        !set) {
        return refuse(500, set.error().text(), configFailed);
    }
    if (auto set = wpCLI(site, {"config", "set", "DB_HOST", "localhost"}); !set) {
        return refuse(500, set.error().text(), configFailed);
    }

    // By now the files are in place and wp-config.php holds the new values; both stay when this
    // refuses.
    if (dump.empty()) {
        return refuse(500, "no sql dump in package",
                      "Kein Datenbank-Dump im Archiv gefunden — Migration unvollständig");
    }
    // Run through wpCLICmd to pass the stop token, as an import can take long, and to get the
    // error output separately for the answer.
    auto imported = wpCLICmd(site, {"db", "import", dumpPath},
                             {.capture = exec::Capture::separate, .stop = limits.stop});
    if (!imported || !imported->ok()) {
        std::string why = imported ? imported->failure().text() : imported.error().text();
        // wp-cli's own message goes into the answer; when the command gave no result at all, the
        // run's error takes its place.
        std::string stderrText = imported ? std::string(text::trimSpace(imported->err)) : why;
        logError("wp db import failed", {{"error", why}, {"stderr", stderrText}});
        return refuse(500, stderrText, "Datenbank-Import fehlgeschlagen");
    }
    (void)::unlinkat(dumpDir->get(), dump.c_str(), 0);

    (void)wpCLI(
        site, {"search-replace", migration.oldUrl, migration.newUrl, "--all-tables", "--precise"});
    (void)wpCLI(site, {"option", "update", "siteurl", migration.newUrl});
    (void)wpCLI(site, {"option", "update", "home", migration.newUrl});
    // The database is imported, so a failing query here no longer fails the migration: the version
    // or title is just left empty.
    WPMigrated migrated{.WPVersion = wpCLI(site, {"core", "version"}).value_or(""),
                        .SiteTitle = wpCLI(site, {"option", "get", "blogname"}).value_or("")};
    logInfo("wordpress migration completed", {{"path", site.dir},
                                              {"old_url", migration.oldUrl},
                                              {"new_url", migration.newUrl},
                                              {"version", migrated.WPVersion}});
    return migrated;
}

}  // namespace tamrel::wordpress
