/*
 * Runs backups in the background and reports on them by token. Start files a random token in the
 * job table, starts the backup on a thread and answers 202; the thread records the outcome under
 * that token, where Status finds it. Both routes choose the table in the same way, the handler's
 * own or else the process's, so a token from one is known to the other.
 */
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "backup/backup_handler.hpp"
#include "backup/jobs/backup_jobs.hpp"
#include "core/background/background_threads.hpp"
#include "core/http/context.hpp"
#include "core/text/random_hex.hpp"

namespace tamrel::backup {

namespace {

// Runs the backup under its own stop source, which the time limit or the agent's shutdown
// fires; a client that goes away does not stop it.
std::expected<BackupResult, BackupError> runBackupJob(const BackupHandler& handler,
                                                      const RunBackupRequest& request,
                                                      std::chrono::milliseconds limit,
                                                      std::stop_token agentStop) {
    // One stop source serves both causes, since runBackupCore takes a single token.
    std::stop_source jobStop;
    // If the shutdown was requested before this line, the callback runs at once and the backup
    // starts already stopped.
    std::stop_callback onShutdown(agentStop, [&] { jobStop.request_stop(); });
    auto deadline = std::chrono::steady_clock::now() + limit;
    // When runBackupCore returns, the jthread's destructor requests its stop and joins it. That
    // wakes the wait, so a short backup does not hold this thread until the deadline.
    std::jthread timer([&](std::stop_token done) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock hold(mutex);
        // The condition is always false, so the wait ends only at the deadline or on a stop; the
        // second test tells the two apart.
        if (!never.wait_until(hold, done, deadline, [] { return false; }) &&
            !done.stop_requested()) {
            jobStop.request_stop();
        }
    });
    return handler.runBackupCore(jobStop.get_token(), request);
}

}  // namespace

void BackupHandler::Start(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<RunBackupRequest>("Ungültige Anfrage");
    if (!request) return;
    std::string token = text::randomHex(16);
    if (token.empty()) {
        ctx.envelope(500, nullptr, "token", "Job-Token konnte nicht erzeugt werden");
        return;
    }
    BackupJobs& table = jobs != nullptr ? *jobs : backupJobs();
    // Filed before the thread starts: finish ignores an unknown token, so the end of a quick job
    // would otherwise be lost.
    table.add(token);
    auto limit = times.jobTimeLimit.value_or(
        std::chrono::duration_cast<std::chrono::milliseconds>(backupMaxDuration()));
    // The table is captured by reference and must outlive the thread; the handler and the request
    // are copies.
    background::start("backup job", [handler = *this, request = std::move(*request), token, limit,
                                     &table](std::stop_token agentStop) {
        table.finish(token, runBackupJob(handler, request, limit, agentStop));
    });
    ctx.envelope(202, Json{{"token", token}}, nullptr, "OK");
}

void BackupHandler::Status(http::Context& ctx) const {
    const BackupJobs& table = jobs != nullptr ? *jobs : backupJobs();
    auto data = table.statusOf(std::string(ctx.param("token")));
    if (!data) {
        ctx.envelope(404, nullptr, "unknown_token", "Job nicht gefunden");
        return;
    }
    ctx.envelope(200, std::move(*data), nullptr, "OK");
}

}  // namespace tamrel::backup
