#include "mailsvc/rbl/rbl_config.hpp"

#include <mutex>

#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "mailsvc/mail_settings_lock.hpp"
#include "mailsvc/mailsvc_paths.hpp"
#include "mailsvc/make_dirs.hpp"

namespace tamrel::mailsvc {

namespace {

Json rblEntryJson(const rblEntry& entry) {
    Json out{{"id", entry.ID},
             {"name", entry.Name},
             {"rbl", entry.RBL},
             {"symbol", entry.Symbol},
             {"enabled", entry.Enabled}};
    if (entry.Custom) out["custom"] = true;
    return out;
}

}  // namespace

Json rblConfigResponse() {
    auto text = fs::readFile(rblConf);
    Json list = Json::array();
    for (const rblEntry& entry :
         rblConfigFrom(text ? std::optional<std::string_view>(*text) : std::nullopt)) {
        list.push_back(rblEntryJson(entry));
    }
    return Json{{"rbls", std::move(list)}};
}

RBLUpdateAnswer updateRBLConfig(const std::vector<rblEntry>& entries) {
    std::lock_guard lock(mailSettingsLock);
    for (const rblEntry& entry : entries) {
        if (auto refused = rblEntryRefusal(entry)) {
            logWarn("rbl: refused entry", {{"reason", *refused}});
            return {400, "error", "invalid request"};
        }
    }
    if (auto made = makeDirs(rspamdLocalDir, 0755); !made) {
        logError("rbl: create dir", {{"err", made.error()}});
        return {500, "error", "cannot create rspamd config directory"};
    }
    if (auto written = fs::writeFile(rblConf, renderRBLFile(entries), {.mode = 0644}); !written) {
        logError("rbl: write config", {{"err", written.error()}});
        return {500, "error", "cannot write rbl config"};
    }
    if (auto reloaded = systemd::reload("rspamd"); !reloaded.ok()) {
        logWarn("rbl: reload rspamd", {{"err", reloaded.error()}});
    }
    logInfo("rbl: config updated", {{"count", entries.size()}});
    return {200, "message", "RBL configuration updated"};
}

}  // namespace tamrel::mailsvc
