/*
 * Keeps the state of background backups by token and works out how long one may run. A job is
 * filed as running by add, moved once to success or failed by finish, and read by statusOf. All
 * three take the same lock, so a reader never sees a status without the result or error that
 * belongs to it.
 */
#include "backup/jobs/backup_jobs.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "core/config/settings.hpp"
#include "core/json/fields.hpp"

namespace tamrel::backup {

namespace {

constexpr auto finishedJobKeep = std::chrono::hours(6);

}  // namespace

void BackupJobs::add(const std::string& token) {
    std::lock_guard hold(mutex_);
    auto now = clock_();
    // Old jobs are dropped only here, so they stay until the next start. A job that ended exactly
    // 6 hours ago is still kept.
    std::erase_if(jobs_, [&](const auto& entry) {
        const AsyncBackupJob& job = entry.second;
        return job.status != "running" && job.finishedAt && now - *job.finishedAt > finishedJobKeep;
    });
    jobs_[token] = AsyncBackupJob{};
}

void BackupJobs::finish(const std::string& token,
                        const std::expected<BackupResult, BackupError>& outcome) {
    std::lock_guard hold(mutex_);
    auto found = jobs_.find(token);
    // An unknown token is ignored; jobs_[token] would file a new job instead.
    if (found == jobs_.end()) return;
    AsyncBackupJob& job = found->second;
    job.finishedAt = clock_();
    if (outcome) {
        job.status = "success";
        job.result = std::make_shared<const BackupResult>(*outcome);
    } else {
        job.status = "failed";
        job.errMsg = outcome.error().err.text();
    }
}

std::optional<Json> BackupJobs::statusOf(const std::string& token) const {
    std::lock_guard hold(mutex_);
    auto found = jobs_.find(token);
    if (found == jobs_.end()) return std::nullopt;
    const AsyncBackupJob& job = found->second;
    BackupJobStatus status{.Status = job.status};
    if (job.status == "failed") status.ErrorMsg = job.errMsg;
    if (job.status == "success" && job.result) status.Result = *job.result;
    return toJson(status);
}

// The table is made on the first call, which C++ guarantees to happen once even with several
// threads.
BackupJobs& backupJobs() {
    static BackupJobs jobs;
    return jobs;
}

std::chrono::hours backupMaxDuration() {
    constexpr std::chrono::hours fallback(12);
    const char* value = config::settingText("TAMREL_BACKUP_MAX_HOURS");
    if (value == nullptr) return fallback;
    std::string_view text(value);
    int hours = 0;
    // from_chars stops at the first character that is no digit, so the end is compared too: "12h"
    // reads as 12 but gives the fallback, as do "+5", " 5", "0" and "49".
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), hours);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || hours < 1 ||
        hours > 48) {
        return fallback;
    }
    return std::chrono::hours(hours);
}

}  // namespace tamrel::backup
