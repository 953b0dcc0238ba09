#include "joomla/login/joomla_login_restore.hpp"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "core/fs/write_beneath.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/mariadb/mysql_client.hpp"
#include "joomla/site/joomla_db.hpp"

namespace tamrel::joomla {

void JoomlaRestores::add(JoomlaSite site, JoomlaConfig config,
                         JoomlaRestoreClock::time_point issuedAt) {
    {
        std::lock_guard lock(mutex_);
        restores_.push_back({.site = std::move(site),
                             .config = std::move(config),
                             .nextLook = issuedAt + joomlaRestoreFirstLook,
                             .lastLook = issuedAt + joomlaRestoreWindow});
    }
    changed_.notify_all();
}

std::vector<JoomlaPendingRestore> JoomlaRestores::takeDue(JoomlaRestoreClock::time_point now) {
    std::lock_guard lock(mutex_);
    std::vector<JoomlaPendingRestore> due;
    auto notDue = std::stable_partition(restores_.begin(), restores_.end(),
                                        [&](const auto& r) { return r.nextLook > now; });
    std::move(notDue, restores_.end(), std::back_inserter(due));
    restores_.erase(notDue, restores_.end());
    return due;
}

void JoomlaRestores::putBack(JoomlaPendingRestore restore) {
    {
        std::lock_guard lock(mutex_);
        restores_.push_back(std::move(restore));
    }
    changed_.notify_all();
}

bool JoomlaRestores::pendingFor(std::string_view dir) const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(restores_, [&](const auto& r) { return r.site.dir == dir; });
}

std::vector<JoomlaPendingRestore> JoomlaRestores::snapshot() const {
    std::lock_guard lock(mutex_);
    return restores_;
}

void JoomlaRestores::waitForWork(JoomlaRestoreClock::time_point limit) {
    std::unique_lock lock(mutex_);
    JoomlaRestoreClock::time_point until = limit;
    for (const auto& r : restores_) until = std::min(until, r.nextLook);
    const size_t seen = restores_.size();
    changed_.wait_until(lock, until, [&] { return restores_.size() != seen; });
}

JoomlaRestores& joomlaRestores() {
    // Never destroyed: the detached driver still waits on it while the process ends, and
    // destroying a condition variable that a thread waits on never returns.
    static auto* restores = new JoomlaRestores;
    return *restores;
}

namespace {

// Removes `name` from the directory `relative` of the installation, through handles.
void removeJoomlaEntry(const JoomlaSite& site, std::string_view relative, std::string_view name) {
    auto dir = openJoomlaDir(site);
    if (!dir) return;
    if (relative.empty()) {
        (void)::unlinkat(dir->get(), std::string(name).c_str(), 0);
        return;
    }
    if (auto sub = fs::openDirAt(dir->get(), relative, site.dir)) {
        (void)::unlinkat(sub->get(), std::string(name).c_str(), 0);
    }
}

// True when the restore file was there (and is gone now), whatever became of its content.
bool restoreSavedHash(const JoomlaPendingRestore& restore) {
    auto text = readJoomlaFile(restore.site, joomlaRestoreFileName);
    if (!text) return false;
    removeJoomlaEntry(restore.site, "", joomlaRestoreFileName);
    Json saved = Json::parse(*text, nullptr, false);
    if (!saved.is_object() || !saved.contains("user_id") || !saved["user_id"].is_number_integer() ||
        !saved.contains("original_hash") || !saved["original_hash"].is_string()) {
        return true;
    }
    const long long userId = saved["user_id"].get<long long>();
    if (userId == 0) return true;
    const JoomlaConfig& config = restore.config;
    auto updated = mysqlExec(
        config,
        fmt::format("UPDATE `{}`.`{}users` SET `password` = '{}' WHERE `id` = {}", config.db(),
                    config.prefix(),
                    mariadb::escapeSQLString(saved["original_hash"].get<std::string>()), userId));
    if (!updated) {
        logWarn("joomla autologin: failed to restore password", {{"error", updated.error()}});
    } else {
        logInfo("joomla autologin: password restored", {{"user_id", userId}});
    }
    return true;
}

}  // namespace

void handleDueJoomlaRestores(JoomlaRestoreClock::time_point now) {
    JoomlaRestores& restores = joomlaRestores();
    std::vector<JoomlaPendingRestore> ended;
    for (JoomlaPendingRestore& restore : restores.takeDue(now)) {
        if (!restoreSavedHash(restore) && now < restore.lastLook) {
            restore.nextLook = std::min(now + joomlaRestoreInterval, restore.lastLook);
            restores.putBack(std::move(restore));
        } else {
            ended.push_back(std::move(restore));
        }
    }
    // A script no pending link can use any more is not left in the web root.
    for (const JoomlaPendingRestore& restore : ended) {
        if (!restores.pendingFor(restore.site.dir)) {
            removeJoomlaEntry(restore.site, "administrator", joomlaLoginScriptName);
        }
    }
}

void startJoomlaRestoreDriver() {
    static std::once_flag started;
    std::call_once(started, [] {
        std::thread([] {
            for (;;) {
                joomlaRestores().waitForWork(JoomlaRestoreClock::now() + std::chrono::hours(1));
                handleDueJoomlaRestores();
            }
        }).detach();
    });
}

}  // namespace tamrel::joomla
