#pragma once

#include <stop_token>

#include "backup/dr/recovery_handler.hpp"
#include "core/json/json.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::backup::dr {

// The panel metadata of the request's snapshot ("latest" when none is named): only
// "*panel-meta.json" is restored, into a private scratch directory that is gone afterwards, and
// the last such file of a lexical walk is read. Gives its object, or null when it holds none.
// Refusals: 500 "Tempdir failed"; 500 "<error>: <output>" of restic ("Snapshot Preview
// fehlgeschlagen"); 404 "panel-meta.json not in snapshot"; 500 the read error ("Metadaten konnten
// nicht gelesen werden").
Outcome<Json> previewRecoverySnapshot(const RecoveryHandler& recovery,
                                      const RecoveryRequest& request, std::stop_token stop);

}  // namespace tamrel::backup::dr
