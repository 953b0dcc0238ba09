/*
 * Turns a bind mode into a recorded AGENT_BIND_ADDR. The file's current value is read first, the
 * wanted one is derived from it, and the file is written only when they differ. The changed flag
 * in the answer tells the caller whether a restart is needed.
 */
#include "roles/updates/agent_bind_mode.hpp"

#include <optional>

#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "roles/agent_env.hpp"
#include "roles/updates/agent_listen_settings.hpp"

namespace tamrel::roles {

Outcome<BindModeSet> setAgentBindMode(std::string_view mode, const std::string& envFile) {
    auto content = fs::readFile(envFile);
    if (!content) return refuse(500, content.error().text(), "");
    const std::string current = envFileValue(*content, "AGENT_BIND_ADDR");
    // Answered before the general comparison so that an address already recorded gets its own
    // message. Past this point auto-local means that no address is recorded.
    if (mode == "auto-local" && !current.empty()) {
        return BindModeSet{{false, current}, "bind address already configured"};
    }
    std::optional<std::string> wanted = wantedBindAddr(mode, current);
    // An unknown mode ends here, before anything is written.
    if (!wanted) return refuse(400, "invalid mode (auto-local|local|all)", "");
    if (*wanted == current) return BindModeSet{{false, current}, "unchanged"};
    if (auto written = upsertEnvVar(envFile, "AGENT_BIND_ADDR", *wanted); !written) {
        return refuse(500, written.error().text(), "");
    }
    logInfo("agent bind address updated, scheduling restart",
            {{"mode", mode}, {"bind_addr", *wanted}});
    return BindModeSet{{true, *wanted}, "Bind-Adresse aktualisiert, Agent startet neu"};
}

}  // namespace tamrel::roles
