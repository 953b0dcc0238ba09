/*
 * Produces the SQL dump taken before an upgrade: one function builds a file name from the versions
 * and the time, the other streams pg_dumpall into a newly created file. Output passes piece by
 * piece through a sink, so a failure can come from the file or from the program. Both are checked,
 * the file first, and the dump counts as done only once the close has succeeded too.
 */
#include "databases/pgadmin/pg_upgrade.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "core/postgres/superuser_run.hpp"

namespace tamrel::databases {

std::string pgUpgradeBackupName(int from, int to, std::chrono::system_clock::time_point at) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions. An upgrade from 15 to
    // 17 on 7 March 2025 at 09:05:02 UTC gives pre-upgrade-15-to-17-20250307-090502.sql.
    return fmt::format("pre-upgrade-{}-to-{}-{:04}{:02}{:02}-{:02}{:02}{:02}.sql", from, to,
                       utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                       utc.tm_sec);
}

Result<void> pgDumpAll(std::stop_token stop, std::chrono::steady_clock::time_point deadline,
                       const std::string& path) {
    // Never over an earlier backup: two attempts within one second get the same name, and the
    // second dump failing half-way would leave no whole backup behind.
    fs::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file) return wrap("create dump file", fs::sysError("open", path, errno));
    Result<void> written;
    exec::CheckedRun run =
        postgres::runAsSuperuser("pg_dumpall", {},
                                 {.workDir = "/",
                                  .outputSink =
                                      [&](std::string_view piece) {
                                          written = fs::writeAll(file.get(), piece, path);
                                          // False reports the failed write to the runner, while
                                          // `written` keeps the reason until the run has ended.
                                          return written.has_value();
                                      },
                                  .deadline = deadline,
                                  .stop = std::move(stop)});
    // Looked at before the run's result, so that a full disk is reported as such and not as
    // whatever the run made of it.
    if (!written) return fail("pg_dumpall: " + written.error().text());
    if (!run.ok()) {
        return std::unexpected(run.errorAs("pg_dumpall"));
    }
    // Some file systems report a delayed write error only at close, so the result matters.
    // release() gives up ownership first, or the descriptor would be closed twice.
    if (::close(file.release()) != 0)
        return fail("pg_dumpall: " + fs::sysError("close", path, errno).text());
    return {};
}

}  // namespace tamrel::databases
