#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/text/last_line.hpp"
#include "databases/pgadmin/pg_upgrade.hpp"
#include "databases/pgadmin/pg_upgrade_state.hpp"
#include "runtimes/system_handler.hpp"

namespace tamrel::databases {

namespace {

using namespace std::chrono_literals;

// How long the backup, the upgrade and the readiness check may take together.
constexpr auto upgradeTimeLimit = 30min;

// One upgrade at a time: a second request waits and then finds the cluster already moved, where
// two at once would both run the tool on the same cluster.
std::mutex& upgradeLock() {
    static std::mutex lock;
    return lock;
}

Result<void> makeBackupDir() {
    std::error_code ec;
    std::filesystem::create_directories(pgUpgradeBackupDir, ec);
    if (ec) return failf("mkdir {}: {}", pgUpgradeBackupDir, ec.message());
    if (::chmod(pgUpgradeBackupDir, 0700) != 0) {
        return failf("chmod {}: {}", pgUpgradeBackupDir, std::strerror(errno));
    }
    return {};
}

}  // namespace

}  // namespace tamrel::databases

// The handler type is shared with other folders; its PostgreSQL cluster routes are answered here.
namespace tamrel::runtimes {

using namespace databases;

void SystemHandler::PostgresStatus(http::Context& ctx) const {
    ctx.envelope(200, pgUpgradeStateJson(detectPGUpgradeState()), nullptr, "OK");
}

void SystemHandler::PostgresUpgrade(http::Context& ctx) const {
    std::lock_guard serialized(upgradeLock());
    PGUpgradeState state = detectPGUpgradeState();
    if (!state.installed) {
        return ctx.envelope(400, nullptr, "not_installed",
                            "PostgreSQL ist auf diesem Server nicht installiert");
    }
    int from = state.runningVersion, to = state.newestInstalled;
    if (!state.upgradeAvailable) {
        std::string text = fmt::format(
            "Kein neueres PostgreSQL installiert (läuft: {}, neueste installiert: {}). "
            "Installiere zuerst das Paket postgresql-<Zielversion>, dann erneut versuchen.",
            from, to);
        return ctx.envelope(200,
                            Json{{"upgraded", false},
                                 {"reason", "no_newer_version"},
                                 {"message", text},
                                 {"state", pgUpgradeStateJson(state)}},
                            nullptr, text);
    }
    auto deadline = std::chrono::steady_clock::now() + upgradeTimeLimit;
    if (auto made = makeBackupDir(); !made) {
        return ctx.envelope(500, nullptr, made.error().text(),
                            "Backup-Verzeichnis konnte nicht angelegt werden");
    }
    std::string backup =
        fmt::format("{}/{}", pgUpgradeBackupDir,
                    pgUpgradeBackupName(from, to, std::chrono::system_clock::now()));
    if (auto dumped = pgDumpAll(ctx.stopToken(), deadline, backup); !dumped) {
        logError("pg upgrade: mandatory pre-upgrade backup failed — aborting",
                 {{"error", dumped.error()}});
        return ctx.envelope(
            500, nullptr, dumped.error().text(),
            "Pflicht-Backup vor dem Upgrade fehlgeschlagen — Upgrade abgebrochen (keine Änderung)");
    }
    logInfo("pg upgrade: pre-upgrade backup written", {{"path", backup}});

    exec::CheckedRun upgrade = exec::runChecked({"pg_upgradecluster", std::to_string(from), "main"},
                                                {.workDir = "/",
                                                 .capture = exec::Capture::combined,
                                                 .deadline = deadline,
                                                 .stop = ctx.stopToken()});
    const std::string& output = upgrade.result.out;
    if (!upgrade.ok()) {
        logError("pg upgrade: pg_upgradecluster failed",
                 {{"error", *upgrade.failure}, {"output", text::lastLine(output)}});
        return ctx.envelope(
            500, Json{{"backup_path", backup}, {"output", output}}, upgrade.failure->text(),
            "Upgrade fehlgeschlagen. Der alte Cluster ist unverändert erhalten (Rollback "
            "möglich); das Pflicht-Backup liegt unter " +
                backup);
    }
    bool ready = exec::runChecked({"pg_isready", "-q"}, {.capture = exec::Capture::none,
                                                         .deadline = deadline,
                                                         .stop = ctx.stopToken()})
                     .ok();
    std::string text = fmt::format(
        "PostgreSQL von {} auf {} aktualisiert. Der alte Cluster ({}) bleibt gestoppt erhalten — "
        "nach erfolgreicher Prüfung mit `pg_dropcluster {} main` entfernen.",
        from, to, from, from);
    ctx.envelope(200,
                 Json{{"upgraded", true},
                      {"from", from},
                      {"to", to},
                      {"backup_path", backup},
                      {"output", output},
                      {"ready", ready},
                      {"message", text},
                      {"new_state", pgUpgradeStateJson(detectPGUpgradeState())}},
                 nullptr, text);
}

}  // namespace tamrel::runtimes
