/*
 * Switches Postfix between accepting mail from listed hosts only and its unrestricted state.
 * applyMailInboundWhitelist splits and checks the hosts text, then runs switchWhitelist inside
 * postfix::applyChange, which captures main.cf and the tables so that a failed step can be undone.
 * The table texts come from whitelist_tables; this code decides their order, file modes and the
 * settings that name them. Errors travel as refusals with a German message for the user and the
 * technical cause beside it.
 */
#include "mailsvc/inbound/whitelist_switch.hpp"

#include <unistd.h>

#include <mutex>
#include <vector>

#include "core/exec/checked_run.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/postfix/postfix_change.hpp"
#include "core/txn/service_change.hpp"
#include "mailsvc/inbound/whitelist_tables.hpp"
#include "mailsvc/mail_settings_lock.hpp"

namespace tamrel::mailsvc::inbound {

namespace {

// `failure` is read only when the program never started; a program that ran and failed is reported
// by its own output.
std::unexpected<Refusal> failed(const exec::CheckedRun& run, std::string message) {
    return refuse(500, std::string(run.started ? run.said() : run.failure->text()),
                  std::move(message));
}

Outcome<> writeTable(const std::string& path, const std::string& text, mode_t mode,
                     std::string message) {
    if (auto w = fs::writeFile(path, text, {.mode = mode}); !w) {
        return refuse(500, w.error().text(), std::move(message));
    }
    return {};
}

// Stops at the first table that cannot be written. Tables already replaced are not undone here;
// that is left to the surrounding postfix::applyChange.
Outcome<> writeTables(const std::vector<std::string>& entries, const WhitelistTables& tables) {
    const std::string tableFailed = "Whitelist-Datei konnte nicht geschrieben werden";
    if (auto w = writeTable(tables.clientAccess, clientAccessText(entries), 0600, tableFailed);
        !w) {
        return w;
    }
    if (auto w =
            writeTable(tables.clientAccessCidr, clientAccessCidrText(entries), 0600, tableFailed);
        !w) {
        return w;
    }
    return writeTable(tables.milterBypass, milterBypassText(entries), 0644,
                      "Milter-Bypass-Datei konnte nicht geschrieben werden");
}

// The Postfix part of the route.
Outcome<> switchWhitelist(bool on, const std::vector<std::string>& entries,
                          const WhitelistTables& tables, std::stop_token stop) {
    const exec::RunOptions combined{.capture = exec::Capture::combined, .stop = stop};
    if (on) {
        // Tables come first, then postmap, then postconf, so main.cf names the tables only once
        // they exist and the hash table is compiled.
        if (auto written = writeTables(entries, tables); !written) return written;
        const auto compiled =
            exec::runChecked({"postmap", "hash:" + tables.clientAccess}, combined);
        if (!compiled.ok()) return failed(compiled, "postmap fehlgeschlagen");
        const auto set = exec::runChecked(
            {"postconf", "-e", "smtpd_client_restrictions = " + whitelistClientRestrictions(tables),
             "smtpd_milter_maps = cidr:" + tables.milterBypass},
            combined);
        if (!set.ok()) return failed(set, "postconf fehlgeschlagen");
        return {};
    }
    // Both settings are emptied before the tables go, so main.cf no longer names a file when it is
    // deleted.
    const auto set = exec::runChecked(
        {"postconf", "-e", "smtpd_client_restrictions =", "smtpd_milter_maps ="}, combined);
    if (!set.ok()) return failed(set, "postconf fehlgeschlagen");
    // The result of unlink is ignored: switching off a whitelist that was never on finds no
    // tables, and that is no failure.
    for (const std::string* table : {&tables.clientAccess, &tables.clientAccessDb,
                                     &tables.clientAccessCidr, &tables.milterBypass}) {
        ::unlink(table->c_str());
    }
    return {};
}

}  // namespace

// Postfix tries these from left to right: the hash table finds names and single addresses, the
// CIDR table finds networks, and the closing "reject" turns away every client that neither one
// answered with OK.
std::string whitelistClientRestrictions(const WhitelistTables& tables) {
    return "check_client_access hash:" + tables.clientAccess +
           ", check_client_access cidr:" + tables.clientAccessCidr + ", reject";
}

Outcome<> applyMailInboundWhitelist(const mailInboundWhitelistRequest& req, std::stop_token stop,
                                    const WhitelistTables& tables) {
    // Held until the function returns and taken before the Postfix lock. The mutex is not
    // re-entrant, so a caller must not hold it already.
    std::lock_guard settingsLock(mailSettingsLock);
    const std::vector<std::string> entries = whitelistEntries(req.Hosts);
    // "true" with the hosts text " , ;" yields no entries and therefore switches off, rather than
    // leaving a whitelist that admits nothing but loopback. "True" or "1" also means off.
    const bool on = req.Enabled == "true" && !entries.empty();
    if (on) {
        // Entries are checked only when switching on; switching off writes none of them, so a bad
        // entry cannot block it.
        for (const std::string& entry : entries) {
            if (auto refused = whitelistEntryRefusal(entry)) return refuse(400, *refused, "");
        }
    }
    // Lives outside the callback because postfix::applyChange carries only a plain Error; the
    // status and user message of the refusal are kept here.
    Outcome<> switched;
    // The compiled .db is captured along with its source, since postmap rewrites it. keepOnFailure
    // leaves the new settings in place when only the reload fails.
    const postfix::Change plan{
        .takeUp = {.check = false, .by = TakeUp::reload, .keepOnFailure = true},
        .paths = tables.postfixConfig,
        .alsoCapture = {tables.clientAccess, tables.clientAccessDb, tables.clientAccessCidr,
                        tables.milterBypass}};
    auto applied = postfix::applyChange(plan, [&]() -> Result<ChangeMade> {
        switched = switchWhitelist(on, entries, tables, stop);
        // Returning an error is what tells applyChange to put the captured files back.
        if (!switched) return std::unexpected(Error(switched.error().error));
        return ChangeMade::written;
    });
    if (!applied) return switched;
    // The new configuration is already on disk at this point, so a failed reload is logged and the
    // request still succeeds.
    if (const auto& reload = applied->failedTakeUp) {
        logWarn("postfix reload failed after whitelist change",
                {{"error", reload->error()}, {"output", reload->said()}});
    }
    logInfo("mail inbound whitelist applied", {{"enabled", req.Enabled}});
    return {};
}

}  // namespace tamrel::mailsvc::inbound
