/*
 * Keeps the list of temporary accounts and drops them on the server once their time is up. A
 * detached thread first adopts leftover accounts, then at every interval takes the expired records
 * off the list and drops their accounts one by one. Request handlers and that thread share the one
 * list, and its mutex is released before a client process starts.
 */
#include "databases/accounts/pma_temp_users.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "core/mariadb/mysql_client.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "databases/dump_loading/loading_account.hpp"

namespace tamrel::databases {

void PMATempUsers::add(PMATempUser user) {
    std::lock_guard lock(mutex_);
    // Erasing before appending keeps names unique, and a renewed name moves to the end of the
    // list.
    std::erase_if(users_, [&](const PMATempUser& u) { return u.username == user.username; });
    users_.push_back(std::move(user));
}

void PMATempUsers::remove(std::string_view username) {
    std::lock_guard lock(mutex_);
    std::erase_if(users_, [&](const PMATempUser& u) { return u.username == username; });
}

size_t PMATempUsers::adopt(const std::vector<std::string>& usernames,
                           PMAClock::time_point expiresAt) {
    std::lock_guard lock(mutex_);
    size_t adopted = 0;
    for (const std::string& name : usernames) {
        // A name already listed keeps its own expiry and database. Names added earlier in this
        // call count as well, so "a" given twice to an empty list returns 1.
        if (std::ranges::any_of(users_, [&](const PMATempUser& u) { return u.username == name; })) {
            continue;
        }
        users_.push_back({name, "", expiresAt});
        ++adopted;
    }
    return adopted;
}

std::vector<PMATempUser> PMATempUsers::takeExpired(PMAClock::time_point now) {
    std::lock_guard lock(mutex_);
    // Records to keep move to the front, and the returned range is the expired rest, both in their
    // old order. With now at 100, expiries 90, 100 and 110 leave 100 and 110 on the list and
    // return 90.
    auto kept = std::ranges::stable_partition(
        users_, [&](const PMATempUser& u) { return u.expiresAt >= now; });
    std::vector<PMATempUser> expired(std::make_move_iterator(kept.begin()),
                                     std::make_move_iterator(kept.end()));
    users_.erase(kept.begin(), kept.end());
    return expired;
}

std::vector<PMATempUser> PMATempUsers::snapshot() const {
    std::lock_guard lock(mutex_);
    return users_;
}

PMATempUsers& pmaTempUsers() {
    // Built on the first call; the language makes that safe when several threads arrive at once.
    static PMATempUsers users;
    return users;
}

Result<void> dropPMAUser(std::string_view username) {
    exec::CheckedRun run = exec::runChecked(
        {"mysql", "-e",
         fmt::format("DROP USER IF EXISTS '{}'@'localhost'", mariadb::escapeSQLString(username))},
        {.capture = exec::Capture::stderrOnly});
    if (!run.ok()) {
        return std::unexpected(run.errorAs("DROP USER"));
    }
    (void)mariadb::runMySQLArg("FLUSH PRIVILEGES");
    return {};
}

void cleanupExpiredPMAUsers(PMAClock::time_point now) {
    // The expired records are already off the list and the lock is free when the first drop runs,
    // so requests need not wait for the client.
    for (const PMATempUser& user : pmaTempUsers().takeExpired(now)) {
        if (auto dropped = dropPMAUser(user.username); !dropped) {
            logWarn("pma temp user cleanup failed",
                    {{"username", user.username}, {"error", dropped.error()}});
            // One failed drop must not keep the remaining accounts from being dropped.
            continue;
        }
        logInfo("pma temp user expired and dropped",
                {{"username", user.username}, {"db", user.dbName}});
    }
}

Result<size_t> adoptLeftoverPMAUsers(PMAClock::time_point now) {
    // The four backslashes reach the server as two, which its string literal reads as one, so LIKE
    // sees \_ and matches a real underscore. A bare _ would match any character.
    auto rows = mariadb::runMySQLQuery(
        "SELECT User FROM mysql.global_priv WHERE Host = 'localhost' AND User LIKE 'pma\\\\_%'");
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> names;
    for (std::string_view row : text::splitOn(*rows, '\n')) {
        row = text::trimSpace(row);
        // LIKE only narrows the rows; this check decides on the full name form and also skips
        // blank lines.
        if (patterns::matches(patterns::pmaTempUserPattern(), row)) names.emplace_back(row);
    }
    // The time of creation is not known here, so each account gets a full lifetime from now:
    // adopted at 12:00, it expires at 12:10.
    return pmaTempUsers().adopt(names, now + pmaTempUserLifetime);
}

namespace {

// A process that ended during a dump load left that load's account open; a server that was not
// up at the start is asked again at the next sweep.
void lockLeftoverLoadingAccounts() {
    if (auto locked = lockLeftoverDumpLoadingAccounts(); locked && *locked > 0) {
        logWarn("dump loading accounts left open by an earlier run locked", {{"count", *locked}});
    } else if (!locked) {
        logDebug("dump loading accounts: leftovers not checked", {{"error", locked.error()}});
    }
}

}  // namespace

void startPMATempUserSweep() {
    std::thread([] {
        // A failed adoption is only logged; the loop below starts in either case.
        if (auto adopted = adoptLeftoverPMAUsers(); !adopted) {
            // No client, or no server on its socket (client error 2002): a host without MariaDB
            // has no accounts to adopt.
            if (errorIs(adopted.error(), ErrorCode::notFound) ||
                adopted.error().text().find("ERROR 2002") != std::string::npos) {
                logDebug("pma temp users: no MariaDB server, nothing adopted",
                         {{"error", adopted.error()}});
            } else {
                logWarn("pma temp users: adopting leftover accounts failed",
                        {{"error", adopted.error()}});
            }
        } else if (*adopted > 0) {
            logInfo("pma temp users adopted", {{"count", *adopted}});
        }
        lockLeftoverLoadingAccounts();
        for (;;) {
            // Sleeping first puts the first cleanup one interval after the start. An account that
            // expires just after a sweep waits almost 120 seconds more, so it can last about 720
            // in all.
            std::this_thread::sleep_for(pmaSweepInterval);
            cleanupExpiredPMAUsers();
            lockLeftoverLoadingAccounts();
        }
    }).detach();
}

}  // namespace tamrel::databases
