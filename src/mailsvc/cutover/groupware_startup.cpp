/*
 * Sets up SOGo in the background when the agent starts. The starter reads the switch and launches
 * the worker, which configures SOGo, runs the Roundcube cutover and then renders the vhosts. The
 * two functions differ only in the case of their first letter.
 */
#include "mailsvc/cutover/groupware_startup.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "core/background/background_threads.hpp"
#include "core/config/settings.hpp"
#include "core/dovecot/dovecot_paths.hpp"
#include "core/log/log.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "mailsvc/cutover/roundcube_cutover.hpp"
#include "mailsvc/groupware/sogo_config.hpp"
#include "mailsvc/webmail/mailhost_vhost.hpp"
#include "mailsvc/webmail/panel_hostname.hpp"
#include "mailsvc/webmail/panel_vhost.hpp"
#include "mailsvc/webmail/webmail_engine.hpp"
#include "mailsvc/webmail/webmail_vhost.hpp"

namespace tamrel::mailsvc::cutover {

void ensureSOGoOnMailServer(const Config& cfg, std::stop_token stop) {
    struct stat st {};
    // Without Dovecot's configuration directory this is no mail server, and nothing is installed.
    if (::lstat(dovecot::configDir(), &st) != 0) return;
    if (auto configured = groupware::configureSOGo(stop); !configured) {
        logWarn("sogo webmail: provision on mail server failed", {{"error", configured.error()}});
        return;
    }
    logInfo("sogo webmail: SOGo installed + configured on this mail server");
    RunRoundcubeAutoCutover(cfg, stop);
    // Asked after the cutover, which may just have switched the engine; while another engine is
    // active the vhosts are left alone.
    if (!webmailEngineIsSOGo()) return;
    rerenderWebmailVhosts(cfg);
    rerenderMailHostVhosts(cfg);
    if (const std::string host = currentPanelHostname(); !host.empty()) {
        if (auto rendered = renderPanelNginx(cfg, host); !rendered) {
            logWarn("sogo webmail: panel vhost re-render failed", {{"error", rendered.error()}});
        }
    }
}

void EnsureSOGoOnMailServer(const Config& cfg) {
    const char* setting = config::settingText("TAMREL_SOGO_STARTUP");
    // Unset or any other value leaves the set-up on; case and surrounding blanks do not matter.
    if (setting != nullptr && text::equalsIgnoreCase(text::trimSpace(setting), "off")) {
        logInfo("sogo webmail: start-up set-up switched off (TAMREL_SOGO_STARTUP)");
        return;
    }
    // `cfg` is captured by copy, as the thread may outlive the caller's object.
    background::start("EnsureSOGoOnMailServer",
                      [cfg](std::stop_token stop) { ensureSOGoOnMailServer(cfg, stop); });
}

}  // namespace tamrel::mailsvc::cutover
