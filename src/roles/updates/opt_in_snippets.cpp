/*
 * Turns two optional apt snippets on by writing their files and off by deleting them. Both public
 * functions pass a path, the log lines and a callable for the text to one helper, which calls it
 * only when enabling, so switching off needs neither the codename nor the repository host.
 */
#include "roles/updates/opt_in_snippets.hpp"

#include <unistd.h>

#include <functional>

#include "core/fs/write_file.hpp"
#include "core/host/apt_codename.hpp"
#include "core/log/log.hpp"
#include "roles/updates/auto_update_snippets.hpp"

namespace tamrel::roles {

namespace {

Result<void> switchSnippet(bool enabled, const std::string& path,
                           const std::function<std::string()>& text, std::string_view enabledLog,
                           std::string_view disabledLog) {
    if (enabled) {
        // Written without comparing first, so enabling again refreshes the text, for example after
        // the host's codename has changed.
        if (auto written = fs::writeFile(path, text(), {.mode = 0644}); !written) return written;
        logInfo(enabledLog);
    } else {
        ::unlink(path.c_str());  // already gone is as good as removed
        logInfo(disabledLog);
    }
    return {};
}

}  // namespace

Result<void> switchPanelAutoUpdates(bool enabled, const std::string& path) {
    return switchSnippet(
        enabled, path, [] { return autoUpdatesSnippet(host::aptCodename()); },
        "auto-updates enabled for tamrel packages", "auto-updates disabled for tamrel packages");
}

Result<void> switchPHPAutoPatch(bool enabled, std::string_view phpRepositoryHost,
                                const std::string& path) {
    // The lambda holds references to the parameters, which works because the helper calls it
    // before returning; it must not be kept for later.
    return switchSnippet(
        enabled, path, [&] { return phpAutoPatchSnippet(phpRepositoryHost); },
        "php auto-patch enabled (Orvek origin added to unattended-upgrades)",
        "php auto-patch disabled");
}

}  // namespace tamrel::roles
