#include "runtimes/cron/cron_files.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"

namespace tamrel::runtimes {

Result<void> installCronJob(const CronJob& job, const std::string& dir) {
    std::string path = cronFilePath(job.id, dir);
    // cron reads only files owned by root and writable by nobody else; it skips names with a dot,
    // so it never meets the file half-written under its temporary name.
    auto written =
        fs::writeFile(path, cronFileContent(job), {.mode = 0600, .owner = 0, .group = 0});
    if (!written) {
        logError("write cron file", {{"path", path}, {"error", written.error()}});
        return written;
    }
    logInfo("cron job installed", {{"job_id", job.id}, {"username", job.username}});
    return {};
}

Result<void> removeCronJob(std::uint64_t id, const std::string& dir) {
    std::string path = cronFilePath(id, dir);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        Error failure = fs::sysError("remove", path, errno);
        logError("remove cron file", {{"path", path}, {"error", failure}});
        return std::unexpected(failure);
    }
    logInfo("cron job removed", {{"job_id", id}});
    return {};
}

}  // namespace tamrel::runtimes
