/*
 * Turns the three requested scores into the text of the actions file, writes that over the whole
 * file and reloads Rspamd, all under one lock so that two updates cannot interleave.
 */
#include "mailsvc/settings/rspamd_actions.hpp"

#include <mutex>

#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "mailsvc/mail_settings_lock.hpp"
#include "mailsvc/settings/rspamd_values.hpp"

namespace tamrel::mailsvc {

// A request with only reject 15 yields 15.0 for reject and 0.0 for the other two, not their
// previous values.
std::string rspamdActionsText(const updateRspamdActionsRequest& req) {
    return "# rspamd action thresholds — managed by tamrel\n"
           "reject = " +
           rspamdScore(req.Reject) + ";\ngreylist = " + rspamdScore(req.Greylist) +
           ";\nadd_header = " + rspamdScore(req.AddHeader) + ";\n";
}

Result<void> updateRspamdActions(const updateRspamdActionsRequest& req, const std::string& path) {
    std::lock_guard lock(mailSettingsLock);
    if (auto written = fs::writeFile(path, rspamdActionsText(req), {.mode = 0644}); !written) {
        logError("failed to write rspamd actions.conf", {{"error", written.error()}});
        return written;
    }
    // The new thresholds are on disk by now, so a failed reload still counts as success.
    if (auto reloaded = systemd::reload("rspamd"); !reloaded.ok()) {
        logWarn("rspamd reload failed after actions update", {{"error", reloaded.error()}});
    }
    logInfo("rspamd actions updated",
            {{"reject", req.Reject}, {"greylist", req.Greylist}, {"add_header", req.AddHeader}});
    return {};
}

}  // namespace tamrel::mailsvc
