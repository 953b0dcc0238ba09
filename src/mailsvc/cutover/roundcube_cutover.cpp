/*
 * Moves mailboxes from Roundcube to SOGo in steps that can be run again. RunRoundcubeAutoCutover
 * prepares the migrator account and takes each mailbox without a marker through cutoverOneMailbox,
 * which writes the marker last. Only a run without a failed mailbox goes on to
 * finalizeRoundcubeCutover, which switches the engine, renders the vhosts, dumps the database and
 * purges Roundcube. Progress is kept in files under /var/lib/tamrel, so a later run skips marked
 * mailboxes and an existing dump and takes up the rest.
 */
#include "mailsvc/cutover/roundcube_cutover.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/exec/run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/text/random_hex.hpp"
#include "core/text/trim_space.hpp"
#include "databases/postgres.hpp"
#include "mail/groupware_users.hpp"
#include "mail/mail_commands.hpp"
#include "mailsvc/groupware/contacts_migration.hpp"
#include "mailsvc/groupware/dovecot_mailboxes.hpp"
#include "mailsvc/groupware/roundcube_purge.hpp"
#include "mailsvc/groupware/sogo_paths.hpp"
#include "mailsvc/webmail/mailhost_vhost.hpp"
#include "mailsvc/webmail/panel_hostname.hpp"
#include "mailsvc/webmail/panel_vhost.hpp"
#include "mailsvc/webmail/webmail_engine.hpp"
#include "mailsvc/webmail/webmail_vhost.hpp"

namespace tamrel::mailsvc::cutover {

namespace {

constexpr const char* superPasswordFile = "/var/lib/tamrel/sogo-super-password";
constexpr const char* markerDir = "/var/lib/tamrel/rc-migrated";
constexpr const char* finalDump = "/var/lib/tamrel/roundcube-final-dump.sql";

// Only the presence of the name counts, not the content; lstat also finds a link whose target is
// gone.
bool markerPresent(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// A missing, unreadable or blank file leads to a new password. The table follows, because
// ensureSOGoSuperUser writes the hash of whatever password it gets from here on each call.
Result<std::string> ensureSOGoSuperPassword() {
    if (auto kept = fs::readFile(superPasswordFile)) {
        std::string_view password = text::trimSpace(*kept);
        if (!password.empty()) return std::string(password);
    }
    std::string password = text::randomHex(24);
    // Stored before it is returned, so the table never receives the hash of a password that was
    // not kept.
    if (auto written = fs::writeFile(superPasswordFile, password + "\n", {.mode = 0600});
        !written) {
        return std::unexpected(written.error());
    }
    return password;
}

Result<SuperUser> ensureSOGoSuperUser(std::stop_token stop) {
    auto password = ensureSOGoSuperPassword();
    if (!password) return std::unexpected(password.error());
    auto hash = mail::generateDovecotHash(*password);
    if (!hash) return wrapf(hash.error(), "hash super-user password: {}");
    // Stops here so that an empty hash never replaces the one in the table.
    if (hash->empty()) return fail("empty super-user hash");
    const std::string name = mail::sogoSQLLiteral(migratorAccount);
    // {0} fills both c_uid and c_name. When the row exists only c_password changes, which brings
    // it in line with the password file; the other columns keep their values.
    auto upserted = databases::runPGSuperuser(
        stop, "sogo",
        fmt::format("INSERT INTO sogo_users (c_uid, c_name, c_password, c_cn, mail) VALUES "
                    "({0}, {0}, {1}, {2}, {3}) ON CONFLICT (c_uid) DO UPDATE SET c_password = "
                    "EXCLUDED.c_password;",
                    name, mail::sogoSQLLiteral(*hash), mail::sogoSQLLiteral("tamrel migrator"),
                    mail::sogoSQLLiteral(std::string(migratorAccount) + "@localhost")));
    if (!upserted) return wrapf(upserted.error(), "upsert super-user: {}");
    return SuperUser{.name = std::string(migratorAccount), .password = std::move(*password)};
}

std::string rcMarkerPath(std::string_view address) {
    std::string name;
    for (size_t i = 0; i < address.size(); ++i) {
        const auto c = static_cast<unsigned char>(address[i]);
        if (c >= 0x80 && (c & 0xC0) == 0x80) continue;  // one "_" per non-ASCII character
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '@';
        name += keep ? static_cast<char>(c) : '_';
    }
    return fmt::format("{}/{}", markerDir, name);
}

// An error before the marker leaves the mailbox unmarked, and the next run repeats it from the
// first step, so each step must bear being done twice. The result of the identity step is dropped:
// a display name that cannot be moved does not hold the mailbox back.
Result<void> cutoverOneMailbox(std::stop_token stop, std::string_view address,
                               const SuperUser& super) {
    if (auto synced = mail::syncSOGoUser(stop, address); !synced) {
        return wrapf(synced.error(), "provision SOGo user: {}");
    }
    auto contacts = groupware::migrateRoundcubeContacts(stop, address, super.name, super.password);
    if (!contacts) return wrapf(contacts.error(), "migrate contacts: {}");
    (void)groupware::migrateRoundcubeIdentity(stop, address);
    if (auto marked = fs::writeFile(rcMarkerPath(address), "migrated\n", {.mode = 0644}); !marked) {
        return wrapf(marked.error(), "write marker: {}");
    }
    return {};
}

bool roundcubeDBExists(std::stop_token stop) {
    // -N and -B leave out the column heading and the table frame, so the output is the bare name
    // when the database exists.
    auto run = exec::runChecked(
        {"mysql", "-N", "-B", "-e",
         "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = 'roundcube'"},
        {.stop = stop});
    return run.ok() && run.output() == "roundcube";
}

Result<void> dumpRoundcubeDBForCutover(std::stop_token stop) {
    if (!exec::lookPath("mysqldump")) return fail("mysqldump not available");
    fs::UniqueFd fd(::open(finalDump, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(fs::sysError("open", finalDump, errno));
    // An older file keeps the mode it had: the dump is never readable by others.
    if (::fchmod(fd.get(), 0600) != 0) {
        ::unlink(finalDump);
        return std::unexpected(fs::sysError("chmod", finalDump, errno));
    }
    // The sink can only answer true or false, so the write's own error is kept here; it is
    // reported ahead of the run's error because it is the cause.
    std::optional<Error> writeFailed;
    // --single-transaction reads InnoDB tables from one consistent snapshot without locking them.
    // The output goes to the file piece by piece as it arrives.
    auto run =
        exec::runChecked({"mysqldump", "--single-transaction", "roundcube"},
                         {.outputSink =
                              [&](std::string_view piece) {
                                  if (auto w = fs::writeAll(fd.get(), piece, finalDump); !w) {
                                      writeFailed = w.error();
                                      return false;
                                  }
                                  return true;
                              },
                          .stop = stop});
    // A partial dump must not stay: finalizeRoundcubeCutover takes the mere presence of the file
    // as a finished dump.
    if (!run.ok() || writeFailed) {
        ::unlink(finalDump);
        return wrapf(writeFailed ? *writeFailed : run.error(), "mysqldump roundcube: {}");
    }
    logInfo("rc-cutover: Roundcube DB dumped", {{"path", finalDump}});
    return {};
}

void finalizeRoundcubeCutover(const Config& cfg) {
    // A default-made token never signals a stop, so the caller's stop request does not interrupt
    // the dump or the purge.
    const std::stop_token never;
    // The engine is recorded before the vhosts are rendered, so that they follow the new choice.
    // If it cannot be recorded, nothing further is touched.
    if (auto written = writeWebmailEngine("sogo"); !written) {
        logWarn("rc-cutover: cannot write engine marker, aborting finalize",
                {{"error", written.error()}});
        return;
    }
    rerenderWebmailVhosts(cfg);
    rerenderMailHostVhosts(cfg);
    if (const std::string host = currentPanelHostname(); !host.empty()) {
        if (auto rendered = renderPanelNginx(cfg, host); !rendered) {
            logWarn("rc-cutover: panel /webmail re-render failed", {{"error", rendered.error()}});
        }
    }
    // A dump from an earlier run is kept and not written over, which matters when the purge was
    // put off and this function runs again.
    if (!markerPresent(finalDump) && roundcubeDBExists(never)) {
        if (auto dumped = dumpRoundcubeDBForCutover(never); !dumped) {
            logWarn("rc-cutover: Roundcube DB dump failed — NOT purging (retry next start)",
                    {{"error", dumped.error()}});
            // Returns ahead of the purge, since the data would otherwise have no copy.
            return;
        }
    }
    // A purge that did not happen is no error here: SOGo already serves the webmail, and a later
    // run tries again.
    if (!groupware::purgeRoundcube(never)) {
        logInfo(
            "rc-cutover: SOGo is now the active webmail; Roundcube kept for now (removal deferred "
            "until the panel package no longer Depends on roundcube)");
        return;
    }
    logInfo("rc-cutover: complete — SOGo is the sole webmail; Roundcube removed",
            {{"db_dump", finalDump}});
}

void RunRoundcubeAutoCutover(const Config& cfg, std::stop_token stop) {
    if (!roundcubeInstalled() || !sogoConfigured() || !exec::lookPath("mysql")) return;
    auto super = ensureSOGoSuperUser(stop);
    if (!super) {
        logWarn("rc-cutover: super-user setup failed, deferring", {{"error", super.error()}});
        return;
    }
    std::error_code ec;
    // A directory that already exists sets no error.
    std::filesystem::create_directories(markerDir, ec);
    if (ec) {
        logWarn("rc-cutover: cannot create marker dir, deferring",
                {{"error", fs::sysError("mkdir", markerDir, ec.value())}});
        return;
    }
    // Sets the mode whatever the umask made of it; a failure here does not stop the cutover.
    std::filesystem::permissions(markerDir, std::filesystem::perms(0755), ec);
    const std::vector<std::string> addresses = groupware::dovecotMailboxEmails();
    long migrated = 0;
    bool failed = false;
    for (const std::string& address : addresses) {
        if (markerPresent(rcMarkerPath(address))) continue;
        // One failure does not stop the others. Of three mailboxes with one failing, two get
        // markers, finalizing waits, and the next run handles only the third.
        if (auto done = cutoverOneMailbox(stop, address, *super); !done) {
            logWarn("rc-cutover: mailbox migration failed, will retry next start",
                    {{"email", address}, {"error", done.error()}});
            failed = true;
            continue;
        }
        ++migrated;
    }
    if (migrated > 0) {
        logInfo("rc-cutover: mailboxes migrated this run",
                {{"count", migrated}, {"total", static_cast<long>(addresses.size())}});
    }
    // Also reached when each mailbox was marked by earlier runs, which is how a postponed dump or
    // purge gets its next try.
    if (!failed) finalizeRoundcubeCutover(cfg);
}

}  // namespace tamrel::mailsvc::cutover
