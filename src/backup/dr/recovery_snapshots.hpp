#pragma once

#include <stop_token>

#include "backup/dr/recovery_handler.hpp"
#include "core/json/json.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::backup::dr {

// The repository's snapshots as restic lists them (a JSON list of objects, or null). Refusals,
// all 500: "<error>: <output>" when restic fails ("Snapshots konnten nicht aufgelistet werden —
// bitte Verbindungsdaten und Verschlüsselungskey prüfen"), the parser's text or "snapshot list
// is not a JSON list of objects" ("Snapshot-Antwort konnte nicht gelesen werden").
Outcome<Json> listRecoverySnapshots(const RecoveryHandler& recovery, const RecoveryRequest& request,
                                    std::stop_token stop);

}  // namespace tamrel::backup::dr
