#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "backup/backup_handler.hpp"
#include "core/json/fields.hpp"

namespace tamrel::backup {

// One backup running in the background, as the status route reports it.
struct AsyncBackupJob {
    std::string status = "running";  // "running", "success" or "failed"
    std::shared_ptr<const BackupResult> result;
    std::string errMsg;
    std::optional<std::chrono::system_clock::time_point> finishedAt;
};

// The jobs of this process by token, in memory only. A finished job stays answerable until a
// start more than 6 hours after its end drops it; a running job is never dropped.
class BackupJobs {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit BackupJobs(Clock clock = [] { return std::chrono::system_clock::now(); })
        : clock_(std::move(clock)) {}

    // Drops the jobs finished more than 6 hours ago and files a running one under `token`.
    void add(const std::string& token);

    // Records the end of the job under `token`: its result, or the text of the failure's error.
    void finish(const std::string& token, const std::expected<BackupResult, BackupError>& outcome);

    // The status answer's "data" of the job, or nothing for an unknown token.
    std::optional<Json> statusOf(const std::string& token) const;

  private:
    Clock clock_;
    mutable std::mutex mutex_;
    std::map<std::string, AsyncBackupJob, std::less<>> jobs_;
};

// The process's table.
BackupJobs& backupJobs();

// How long one job may run: TAMREL_BACKUP_MAX_HOURS when it is a whole number from 1 to 48,
// else 12 hours.
std::chrono::hours backupMaxDuration();

// What the status route answers about a job: its state, the error text of a failed one and the
// result of one that succeeded.
struct BackupJobStatus {
    std::string Status;
    std::optional<std::string> ErrorMsg;
    std::optional<BackupResult> Result;

    static constexpr auto fields() {
        using S = BackupJobStatus;
        return std::tuple{field("status", &S::Status), leftOutWhenEmpty("error_msg", &S::ErrorMsg),
                          leftOutWhenEmpty("result", &S::Result)};
    }
};

}  // namespace tamrel::backup
