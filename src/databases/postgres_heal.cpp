/*
 * Starts PostgreSQL when a configured cluster does not answer, and logs only when it attempted a
 * start.
 */
#include "databases/postgres_heal.hpp"

#include "core/exec/checked_run.hpp"
#include "core/exec/run.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/log/log.hpp"
#include "core/postgres/postgres_paths.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/last_line.hpp"

namespace tamrel::databases {

void healPostgreSQLIfDown() {
    if (!exec::lookPath("pg_lsclusters")) return;
    // The tools can be installed without any cluster, and then there is nothing to start.
    if (fs::globPaths(postgres::clusterConfsGlob()).empty()) return;
    // pg_isready succeeds only when the server accepts connections, so one still starting up also
    // gets past this line; starting an already active unit changes nothing.
    if (exec::runChecked({"pg_isready", "-q"}).ok()) return;
    if (exec::CheckedRun started = systemd::start("postgresql"); !started.ok()) {
        logError(
            "hardening: PostgreSQL is down and failed to start — customer PostgreSQL databases "
            "unavailable until fixed",
            {{"error", *started.failure}, {"output", text::lastLine(started.result.out)}});
        return;
    }
    logWarn(
        "hardening: PostgreSQL was down — started it (customer PostgreSQL databases recovered)");
}

}  // namespace tamrel::databases
