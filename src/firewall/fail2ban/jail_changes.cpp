#include "firewall/fail2ban/jail_changes.hpp"

#include <array>
#include <map>
#include <thread>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "core/net/ip_text.hpp"
#include "core/text/decimal.hpp"
#include "core/txn/refusal_answer.hpp"
#include "core/txn/service_change.hpp"
#include "firewall/fail2ban/fail2ban_client.hpp"
#include "firewall/fail2ban/panel_jail_file.hpp"
#include "firewall/fail2ban/whitelist_file.hpp"

namespace tamrel::firewall {

namespace {

// The panel's override of one limit, when it is a whole number.
void applyStoredLimit(const std::map<std::string, std::string>& section, const char* key,
                      std::int64_t& limit) {
    auto stored = section.find(key);
    std::int64_t value = 0;
    if (stored != section.end() && text::parseDecimal(stored->second, value)) limit = value;
}

JailConfig listedJail(std::string_view name, const JailSections& sections, const JailState& live) {
    JailConfig jail{.Name = std::string(name)};
    if (auto section = sections.find(jail.Name); section != sections.end()) {
        if (auto enabled = section->second.find("enabled"); enabled != section->second.end()) {
            jail.Enabled = enabled->second == "true";
        }
        applyStoredLimit(section->second, "maxretry", jail.MaxRetry);
        applyStoredLimit(section->second, "bantime", jail.BanTime);
        applyStoredLimit(section->second, "findtime", jail.FindTime);
    }
    if (live.active) {
        jail.Enabled = true;
        jail.ActiveBans = live.activeBans;
    }
    return jail;
}

void storeJailUpdate(std::map<std::string, std::string>& section, const UpdateJailRequest& req) {
    if (req.Enabled) section["enabled"] = *req.Enabled ? "true" : "false";
    if (req.MaxRetry) section["maxretry"] = std::to_string(*req.MaxRetry);
    if (req.BanTime) section["bantime"] = std::to_string(*req.BanTime);
    if (req.FindTime) section["findtime"] = std::to_string(*req.FindTime);
}

// Rewrites the file at `path` through `write` and reloads fail2ban, which judges the files as it
// rereads them; a fail2ban that does not run judges them with its own test instead, and the
// change takes effect at its next start. When the write, the reload or the test fails, the file
// as it was goes back; after a failed reload fail2ban reloads it, so the server runs what the
// files say; the failure is logged as `logLine` and returned as "fail2ban reload: <why>: <what it
// said>" or "fail2ban-client -t: <why>: <what it said>" (refusal step reload).
std::expected<ChangeMade, ServiceRefusal> rewriteAndReload(const std::string& path,
                                                           const ServiceChangeStep& write,
                                                           const char* logLine) {
    bool serverRuns = true;
    const ServiceRules plan{
        .service = "fail2ban",
        .files = {path},
        .reloads = {[logLine, &path, &serverRuns]() -> std::expected<void, StepFailure> {
            exec::CheckedRun reloaded = reloadFail2ban();
            if (reloaded.ok()) return {};
            serverRuns = !fail2banServerMissing(reloaded.said());
            exec::CheckedRun judged = serverRuns ? std::move(reloaded) : testFail2banConfig();
            if (!serverRuns && judged.ok()) {
                logInfo("fail2ban is not running: its files are kept for its next start",
                        {{"path", path}});
                return {};
            }
            logWarn(logLine, {{"error", judged.error()}, {"output", judged.said()}});
            return std::unexpected(
                StepFailure{judged.errorAs(serverRuns ? "fail2ban reload" : "fail2ban-client -t"),
                            std::string(judged.said())});
        }},
        .afterPutBack =
            [&serverRuns](const ServiceRefusal& refusal) {
                if (refusal.step != ServiceRefusal::Step::reload || !serverRuns) return;
                if (exec::CheckedRun again = reloadFail2ban(); !again.ok()) {
                    logWarn("fail2ban: reload of the restored file failed",
                            {{"error", again.error()}, {"output", again.said()}});
                }
            },
    };
    return applyServiceChange(plan, write);
}

}  // namespace

bool isSingleAddress(std::string_view text) {
    return text.find('/') == std::string_view::npos && net::isIPOrCIDR(text);
}

std::vector<JailConfig> listManagedJails(const Fail2banFiles& files) {
    const JailSections sections = readPanelJailConf(files.panelJails);
    // Each status query starts a fail2ban-client of its own; asking for all jails at once keeps
    // the answer at the time of one.
    std::array<JailState, managedJails.size()> live;
    {
        std::vector<std::jthread> queries;
        for (size_t i = 0; i < managedJails.size(); ++i) {
            queries.emplace_back([&live, i] { live[i] = jailState(std::string(managedJails[i])); });
        }
    }
    std::vector<JailConfig> jails;
    for (size_t i = 0; i < managedJails.size(); ++i) {
        jails.push_back(listedJail(managedJails[i], sections, live[i]));
    }
    return jails;
}

Result<void> updateJail(const std::string& jail, const UpdateJailRequest& request,
                        const Fail2banFiles& files) {
    // Held through the reload, so that a restore puts back the file this change replaced and
    // never another request's change.
    auto lock = lockPanelJailFile();
    auto applied = rewriteAndReload(files.panelJails, writing([&] {
                                        JailSections sections = readPanelJailConf(files.panelJails);
                                        storeJailUpdate(sections[jail], request);
                                        return writePanelJailConf(sections, files.panelJails);
                                    }),
                                    "fail2ban: reload failed");
    if (!applied) return errorFor(applied.error(), {.write = {.context = "write fail2ban config"}});
    return {};
}

Result<void> unbanAddress(const std::string& jail, const std::string& address) {
    exec::CheckedRun unban = exec::runChecked({"fail2ban-client", "set", jail, "unbanip", address},
                                              {.capture = exec::Capture::combined});
    if (!unban.ok()) {
        return failf("unban failed: {} — {}", unban.failure->text(), unban.said());
    }
    return {};
}

Outcome<WhitelistApplied> applyWhitelist(const std::vector<std::string>& accepted,
                                         const Fail2banFiles& files) {
    if (!fail2banJailDirExists(files.jailDir)) return WhitelistApplied{};
    auto lock = lockWhitelistFile();
    auto applied = rewriteAndReload(
        files.whitelist, writing([&] { return writeWhitelist(accepted, files.whitelist); }),
        "fail2ban: reload after whitelist failed");
    if (!applied) {
        return refuseFor(
            applied.error(),
            {.write = {500, "Whitelist konnte nicht geschrieben werden"},
             .reload = {500, "fail2ban-Reload fehlgeschlagen — Whitelist zurückgesetzt"}});
    }
    // An address banned before it was whitelisted goes free at once, in every jail.
    for (const std::string& entry : accepted) {
        if (isSingleAddress(entry)) (void)exec::runChecked({"fail2ban-client", "unban", entry});
    }
    logInfo("fail2ban whitelist applied", {{"count", accepted.size()}});
    return WhitelistApplied{.applied = true, .count = accepted.size()};
}

}  // namespace tamrel::firewall
