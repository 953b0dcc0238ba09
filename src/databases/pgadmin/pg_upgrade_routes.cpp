/*
 * Answers two requests about the host's PostgreSQL version: one reads the current state, the other
 * runs the upgrade of the main cluster within the request. The upgrade ends in one of three ways:
 * an error handed to answerRefusal, a 200 saying that no newer version is installed, or a 200 with
 * the details of the finished upgrade. A client has to read the upgraded field, since the status
 * alone does not tell the last two apart.
 */
#include <fmt/format.h>

#include "core/http/context.hpp"
#include "databases/pgadmin/cluster_upgrade.hpp"
#include "databases/system_handler.hpp"

namespace tamrel::databases {

void SystemHandler::PostgresStatus(http::Context& ctx) const {
    ctx.envelope(200, pgUpgradeStateJson(detectPGUpgradeState()), nullptr, "OK");
}

void SystemHandler::PostgresUpgrade(http::Context& ctx) const {
    auto upgrade = upgradeMainCluster(ctx.stopToken());
    if (!upgrade) return answerRefusal(ctx, upgrade.error());
    const int from = upgrade->from, to = upgrade->to;
    // Having nothing to upgrade to is a normal answer, not an error; the state goes along so that
    // the client can show what was found.
    if (!upgrade->upgraded) {
        std::string text = fmt::format(
            "Kein neueres PostgreSQL installiert (läuft: {}, neueste installiert: {}). "
            "Installiere zuerst das Paket postgresql-<Zielversion>, dann erneut versuchen.",
            from, to);
        return ctx.envelope(200,
                            Json{{"upgraded", false},
                                 {"reason", "no_newer_version"},
                                 {"message", text},
                                 {"state", pgUpgradeStateJson(upgrade->state)}},
                            nullptr, text);
    }
    // The old version fills three places: for 15 to 17 the text names cluster 15 as the stopped
    // one and suggests pg_dropcluster 15 main.
    std::string text = fmt::format(
        "PostgreSQL von {} auf {} aktualisiert. Der alte Cluster ({}) bleibt gestoppt erhalten — "
        "nach erfolgreicher Prüfung mit `pg_dropcluster {} main` entfernen.",
        from, to, from, from);
    ctx.envelope(200,
                 Json{{"upgraded", true},
                      {"from", from},
                      {"to", to},
                      {"backup_path", upgrade->backupPath},
                      {"output", upgrade->output},
                      {"ready", upgrade->ready},
                      {"message", text},
                      {"new_state", pgUpgradeStateJson(upgrade->state)}},
                 nullptr, text);
}

}  // namespace tamrel::databases
