/*
 * Keeps the groupware's user rows in step with Dovecot's user file and answers whether a mailbox
 * has such a row. The hash is read from the user file, placed into a statement as a quoted
 * literal, and run against the groupware database. The explicit sync and removal return their
 * errors, whereas the functions that first check for an installed groupware swallow or log them.
 * No state is held between calls.
 */
#include "mail/groupware_users.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/exec/run.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"
#include "databases/postgres.hpp"

namespace tamrel::mail {

namespace {

constexpr std::string_view sogoDatabase = "sogo";

// How long the groupware question may take before it counts as "no".
constexpr auto groupwareQueryDeadline = std::chrono::seconds(10);

Result<void> runSOGoStatement(std::stop_token stop, const std::string& sql) {
    auto ran = databases::runPGSuperuser(stop, sogoDatabase, sql);
    if (!ran) return std::unexpected(ran.error());
    return {};
}

}  // namespace

// For example, it's becomes 'it''s', so a quote inside the value cannot end the literal.
std::string sogoSQLLiteral(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

std::string dovecotUserHash(std::string_view address, const std::string& usersFile) {
    auto text = fs::readFile(usersFile);
    if (!text) return {};
    const std::string prefix = std::string(address) + ":";
    std::string_view rest = *text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view piece = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!piece.starts_with(prefix)) continue;
        piece.remove_prefix(prefix.size());
        return std::string(piece.substr(0, piece.find(':')));
    }
    return {};
}

// The address fills four of the five columns. On a conflict c_name and c_cn keep their values, so
// a display name changed in an existing row survives.
std::string sogoUserUpsertSQL(std::string_view address, std::string_view hash) {
    const std::string a = sogoSQLLiteral(address);
    return fmt::format(
        "INSERT INTO sogo_users (c_uid, c_name, c_password, c_cn, mail) VALUES ({},{},{},{},{}) "
        "ON CONFLICT (c_uid) DO UPDATE SET c_password = EXCLUDED.c_password, mail = "
        "EXCLUDED.mail;",
        a, a, sogoSQLLiteral(hash), a, a);
}

std::string sogoUserDeleteSQL(std::string_view address) {
    return fmt::format("DELETE FROM sogo_users WHERE c_uid = {};", sogoSQLLiteral(address));
}

std::string sogoUserExistsSQL(std::string_view address) {
    return fmt::format("SELECT 1 FROM sogo_users WHERE c_uid = {};", sogoSQLLiteral(address));
}

Result<void> syncSOGoUser(std::stop_token stop, std::string_view address) {
    const std::string hash = dovecotUserHash(address);
    if (hash.empty()) return failf("no Dovecot user found for {}", address);
    return runSOGoStatement(stop, sogoUserUpsertSQL(address, hash));
}

Result<void> removeSOGoUser(std::stop_token stop, std::string_view address) {
    return runSOGoStatement(stop, sogoUserDeleteSQL(address));
}

bool isSOGoInstalled() {
    return exec::lookPath("sogo-tool").has_value();
}

void resyncSOGoUserIfPresent(std::stop_token stop, std::string_view address) {
    if (!isSOGoInstalled()) return;
    const std::string hash = dovecotUserHash(address);
    // An empty hash also stands for an unreadable user file; going on would overwrite the row's
    // password with nothing.
    if (hash.empty()) return;
    (void)runSOGoStatement(stop,
                           fmt::format("UPDATE sogo_users SET c_password = {} WHERE c_uid = {};",
                                       sogoSQLLiteral(hash), sogoSQLLiteral(address)));
}

void ensureSOGoUserIfInstalled(std::stop_token stop, std::string_view address) {
    if (!isSOGoInstalled()) return;
    if (auto synced = syncSOGoUser(stop, address); !synced) {
        logWarn("sogo: provision new mailbox failed",
                {{"email", address}, {"error", synced.error()}});
    }
}

bool mailboxHasGroupware(std::string_view address) {
    if (!isSOGoInstalled()) return false;
    // The query is stopped once the deadline passes (or as soon as it is done).
    std::stop_source expiry;
    // The timer must be declared after expiry: the jthread's destructor requests its stop and
    // joins it first, so the captured reference stays valid and a finished query does not wait out
    // the ten seconds.
    std::jthread timer([&expiry](std::stop_token done) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // The predicate is always false, so the wait ends only by timeout or by the thread's own
        // stop request; the check below tells the two apart.
        if (!cv.wait_for(lock, done, groupwareQueryDeadline, [] { return false; })) {
            if (!done.stop_requested()) expiry.request_stop();
        }
    });
    auto ran =
        databases::runPGSuperuser(expiry.get_token(), sogoDatabase, sogoUserExistsSQL(address));
    // The query selects the constant 1, so a found row prints "1" and a missing row prints
    // nothing; a failed or expired query counts as no.
    return ran && text::trimSpace(*ran) == "1";
}

}  // namespace tamrel::mail
