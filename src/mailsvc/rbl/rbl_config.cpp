/*
 * Reads Rspamd's blocklist file for the panel and replaces it as a whole. An update goes from
 * checking the entries to directory, file and reload under one lock, so two updates cannot mix
 * their steps; the refusal or failure that stops it becomes the status and text of the answer.
 */
#include "mailsvc/rbl/rbl_config.hpp"

#include <mutex>

#include "core/fs/make_dirs.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "mailsvc/mail_settings_lock.hpp"

namespace tamrel::mailsvc {

rblConfig readRBLConfig(const std::string& file) {
    auto text = fs::readFile(file);
    // The view handed on points into `text`, which lives until the result is built.
    return {rblConfigFrom(text ? std::optional<std::string_view>(*text) : std::nullopt)};
}

RBLUpdateAnswer updateRBLConfig(const std::vector<rblEntry>& entries, const RBLFiles& files) {
    std::lock_guard lock(mailSettingsLock);
    for (const rblEntry& entry : entries) {
        if (auto refused = rblEntryRefusal(entry)) {
            logWarn("rbl: refused entry", {{"reason", *refused}});
            return {400, "error", "invalid request"};
        }
    }
    if (auto made = fs::makeDirs(files.dir, 0755); !made) {
        logError("rbl: create dir", {{"err", made.error()}});
        return {500, "error", "cannot create rspamd config directory"};
    }
    if (auto written = fs::writeFile(files.file, renderRBLFile(entries), {.mode = 0644});
        !written) {
        logError("rbl: write config", {{"err", written.error()}});
        return {500, "error", "cannot write rbl config"};
    }
    if (auto reloaded = systemd::reload("rspamd"); !reloaded.ok()) {
        logWarn("rbl: reload rspamd", {{"err", reloaded.error()}});
    }
    // Counts the entries sent; renderRBLFile skips those with an empty zone, so the file can hold
    // fewer blocks.
    logInfo("rbl: config updated", {{"count", entries.size()}});
    return {200, "message", "RBL configuration updated"};
}

}  // namespace tamrel::mailsvc
