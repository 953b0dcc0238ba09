#pragma once

namespace tamrel::startup {

// What a ProFTPD repair asks of the running service after it changed a file. The values rise in
// strength: one follow-up of the strongest kind asked serves every repair of a run, since a
// restart rereads everything a reload would.
enum class ProftpdFollowUp {
    none,
    reload,            // a drop-in changed: an active ProFTPD reloads
    restart,           // a loaded module changed: an active ProFTPD restarts
    restartIfEnabled,  // the authentication changed: an active or enabled ProFTPD restarts
};

// The stronger of the two.
ProftpdFollowUp operator|(ProftpdFollowUp a, ProftpdFollowUp b);

// Reloads or restarts ProFTPD as `followUp` asks; a failure is logged.
void applyProftpdFollowUp(ProftpdFollowUp followUp);

}  // namespace tamrel::startup
