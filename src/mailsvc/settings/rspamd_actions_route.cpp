#include <mutex>

#include "core/fs/write_file.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "mailsvc/mail_config_handler.hpp"
#include "mailsvc/mail_settings_lock.hpp"
#include "mailsvc/mailsvc_paths.hpp"
#include "mailsvc/settings/rspamd_actions.hpp"

namespace tamrel::mailsvc {

// The directory is not made here: without it the gateway set-up has not run, and the write fails.
void MailConfigHandler::UpdateRspamdActions(http::Context& ctx) const {
    std::lock_guard lock(mailSettingsLock);
    auto req = ctx.bindJson<updateRspamdActionsRequest>();
    if (!req) return ctx.json(400, Json{{"error", req.error().text()}});
    if (auto written = fs::writeFile(rspamdActionsConf, rspamdActionsText(*req), {.mode = 0644});
        !written) {
        logError("failed to write rspamd actions.conf", {{"error", written.error()}});
        return ctx.json(500, Json{{"error", "cannot write actions.conf"}});
    }
    if (auto reloaded = systemd::reload("rspamd"); !reloaded.ok()) {
        logWarn("rspamd reload failed after actions update", {{"error", reloaded.error()}});
    }
    logInfo("rspamd actions updated",
            {{"reject", req->Reject}, {"greylist", req->Greylist}, {"add_header", req->AddHeader}});
    ctx.envelope(200, nullptr, nullptr, "rspamd actions updated");
}

}  // namespace tamrel::mailsvc
