#include "firewall/fail2ban/jail_changes.hpp"

#include <array>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "core/net/ip_text.hpp"
#include "core/text/decimal.hpp"
#include "core/txn/prior_file.hpp"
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

// Reloads fail2ban over a file just written in the place of `prior`. When the reload fails, the
// prior file goes back and fail2ban reloads it, so the server runs what the files say; the
// failure is logged as `logLine` and returned as "fail2ban reload: <why>: <what it said>".
Result<void> reloadOrRestore(const PriorFile& prior, const char* logLine) {
    exec::CheckedRun reloaded = reloadFail2ban();
    if (reloaded.ok()) return {};
    logWarn(logLine, {{"error", reloaded.error()}, {"output", reloaded.said()}});
    Error failure = Error::wrapping(
        fmt::format("fail2ban reload: {}: {}", reloaded.failure->text(), reloaded.said()),
        *reloaded.failure);
    if (auto restored = restorePriorFile(prior); !restored) {
        logError("fail2ban: restoring the file after a failed reload failed",
                 {{"error", restored.error()}, {"path", prior.path}});
        return std::unexpected(std::move(failure));
    }
    if (exec::CheckedRun again = reloadFail2ban(); !again.ok()) {
        logWarn("fail2ban: reload of the restored file failed",
                {{"error", again.error()}, {"output", again.said()}});
    }
    return std::unexpected(std::move(failure));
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
    auto prior = capturePriorFile(files.panelJails);
    if (!prior) return wrap("write fail2ban config", prior.error());
    JailSections sections = readPanelJailConf(files.panelJails);
    storeJailUpdate(sections[jail], request);
    if (auto written = writePanelJailConf(sections, files.panelJails); !written) {
        return wrap("write fail2ban config", written.error());
    }
    if (auto reloaded = reloadOrRestore(*prior, "fail2ban: reload failed"); !reloaded) {
        return std::unexpected(reloaded.error());
    }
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

std::expected<WhitelistApplied, WhitelistFailure> applyWhitelist(
    const std::vector<std::string>& accepted, const Fail2banFiles& files) {
    if (!fail2banJailDirExists(files.jailDir)) return WhitelistApplied{};
    auto lock = lockWhitelistFile();
    auto prior = capturePriorFile(files.whitelist);
    if (!prior) return std::unexpected(WhitelistFailure{.error = prior.error()});
    if (auto written = writeWhitelist(accepted, files.whitelist); !written) {
        return std::unexpected(WhitelistFailure{.error = written.error()});
    }
    if (auto reloaded = reloadOrRestore(*prior, "fail2ban: reload after whitelist failed");
        !reloaded) {
        return std::unexpected(WhitelistFailure{.reload = true, .error = reloaded.error()});
    }
    // An address banned before it was whitelisted goes free at once, in every jail.
    for (const std::string& entry : accepted) {
        if (isSingleAddress(entry)) (void)exec::runChecked({"fail2ban-client", "unban", entry});
    }
    logInfo("fail2ban whitelist applied", {{"count", accepted.size()}});
    return WhitelistApplied{.applied = true, .count = accepted.size()};
}

}  // namespace tamrel::firewall
