/*
 * Asks restic for the snapshots of the repository named by a request and passes the list on once
 * its shape is checked. The address and the environment both come from the RecoveryHandler, and
 * each failure becomes a refusal with a German message for the user.
 */
#include "backup/dr/recovery_snapshots.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"

namespace tamrel::backup::dr {

Outcome<Json> listRecoverySnapshots(const RecoveryHandler& recovery, const RecoveryRequest& request,
                                    std::stop_token stop) {
    const std::string repo = recovery.repoURL(request);
    // With --no-lock restic writes no lock into the repository, so listing needs no write access.
    // The combined capture brings restic's own error message into the log and the refusal.
    exec::CheckedRun ran = exec::runChecked({"restic", "snapshots", "--json", "--no-lock"},
                                            {.env = recovery.buildEnv(repo, request),
                                             .capture = exec::Capture::combined,
                                             .stop = stop});
    if (!ran.ok()) {
        logError("recovery list snapshots failed",
                 {{"error", *ran.failure}, {"out", ran.result.out}});
        return refuse(500, fmt::format("{}: {}", ran.failure->text(), ran.result.out),
                      "Snapshots konnten nicht aufgelistet werden — bitte Verbindungsdaten und "
                      "Verschlüsselungskey prüfen");
    }
    Json list;
    try {
        list = Json::parse(ran.result.out);
    } catch (const Json::exception& e) {
        return refuse(500, e.what(), "Snapshot-Antwort konnte nicht gelesen werden");
    }
    // is_array comes first because all_of would also run over the values of a JSON object. An
    // empty list passes, as all_of holds for no elements; [1] and {"a": {}} are refused.
    bool objects =
        list.is_array() && std::ranges::all_of(list, [](const Json& s) { return s.is_object(); });
    if (!objects && !list.is_null()) {
        return refuse(500, "snapshot list is not a JSON list of objects",
                      "Snapshot-Antwort konnte nicht gelesen werden");
    }
    return list;
}

}  // namespace tamrel::backup::dr
