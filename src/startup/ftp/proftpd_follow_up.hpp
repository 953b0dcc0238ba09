#pragma once

#include <string_view>
#include <vector>

namespace tamrel::startup {

// What a ProFTPD repair asks of the running service after it changed a file. The values rise in
// strength: one follow-up of the strongest kind asked serves every repair of a run, since a
// restart rereads everything a reload would.
enum class ProftpdAction {
    none,
    reload,            // a drop-in changed: an active ProFTPD reloads
    restart,           // a loaded module changed: an active ProFTPD restarts
    restartIfEnabled,  // the authentication changed: an active or enabled ProFTPD restarts
};

// A repair's follow-up, with the lines that say its change took effect: they are logged only
// once that is so, never before a reload or restart that may still fail.
struct ProftpdFollowUp {
    ProftpdAction action = ProftpdAction::none;
    // Logged (Info) after a reload or restart ran and succeeded; not when none ran.
    std::vector<std::string_view> onReloaded{};
    // Logged (Info) unless the reload or restart failed, also when none was needed.
    std::vector<std::string_view> onApplied{};

    ProftpdFollowUp() = default;
    ProftpdFollowUp(ProftpdAction a, std::vector<std::string_view> reloaded = {},
                    std::vector<std::string_view> applied = {})
        : action(a), onReloaded(std::move(reloaded)), onApplied(std::move(applied)) {}
};

// The stronger action of the two, with the lines of both.
ProftpdFollowUp operator|(ProftpdFollowUp a, const ProftpdFollowUp& b);

// Reloads or restarts ProFTPD as `followUp` asks; a failure is logged, a success logs the
// follow-up's lines.
void applyProftpdFollowUp(const ProftpdFollowUp& followUp);

}  // namespace tamrel::startup
