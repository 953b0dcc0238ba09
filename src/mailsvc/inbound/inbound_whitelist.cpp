#include "mailsvc/inbound/inbound_whitelist.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <mutex>

#include "core/exec/checked_run.hpp"
#include "core/fs/write_file.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/net/ip_text.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/config_value.hpp"
#include "core/text/trim_space.hpp"
#include "core/txn/held_config_change.hpp"
#include "mailsvc/mail_settings_lock.hpp"

namespace tamrel::mailsvc::inbound {

namespace {

bool isIPv6Address(std::string_view text) {
    if (text.find('%') != std::string_view::npos) return false;
    in6_addr addr{};
    return ::inet_pton(AF_INET6, std::string(text).c_str(), &addr) == 1;
}

// The entry as a CIDR pattern: a bare address gets its full-length prefix.
std::string asNetwork(const std::string& entry) {
    if (entry.find('/') != std::string::npos) return entry;
    return entry + (entry.find(':') != std::string::npos ? "/128" : "/32");
}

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
    const auto set = exec::runChecked(
        {"postconf", "-e", "smtpd_client_restrictions =", "smtpd_milter_maps ="}, combined);
    if (!set.ok()) return failed(set, "postconf fehlgeschlagen");
    for (const std::string* table : {&tables.clientAccess, &tables.clientAccessDb,
                                     &tables.clientAccessCidr, &tables.milterBypass}) {
        ::unlink(table->c_str());
    }
    return {};
}

}  // namespace

std::vector<std::string> whitelistEntries(std::string_view hosts) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start <= hosts.size()) {
        size_t end = hosts.find_first_of(",;\n", start);
        if (end == std::string_view::npos) end = hosts.size();
        std::string_view entry = text::trimSpace(hosts.substr(start, end - start));
        if (!entry.empty()) entries.emplace_back(entry);
        start = end + 1;
    }
    return entries;
}

bool looksLikeIPOrCIDR(std::string_view entry) {
    entry = text::trimSpace(entry);
    if (entry.empty()) return false;
    const std::string_view address = entry.substr(0, entry.find('/'));
    return net::isIPv4Address(address) || isIPv6Address(address);
}

std::optional<std::string> whitelistEntryRefusal(std::string_view entry) {
    if (auto checked = text::checkConfigValue(
            "whitelist entry", entry, text::ConfigSyntax::postfixMap, text::ValueForm::word);
        !checked) {
        return checked.error().text();
    }
    return std::nullopt;
}

std::string clientAccessText(const std::vector<std::string>& entries) {
    std::string text = "# Managed by panel — only listed hosts may deliver incoming mail\n";
    for (const std::string& entry : entries) text += entry + " OK\n";
    return text + "127.0.0.1 OK\n::1 OK\n";
}

std::string clientAccessCidrText(const std::vector<std::string>& entries) {
    std::string text = "# Managed by panel — listed addresses and networks may deliver\n";
    for (const std::string& entry : entries) {
        // Postfix's cidr table refuses host bits after the prefix; the canonical form clears them.
        if (auto network = net::canonicalIPOrCIDR(entry)) text += asNetwork(*network) + " OK\n";
    }
    return text + "127.0.0.1/32 OK\n::1/128 OK\n";
}

std::string milterBypassText(const std::vector<std::string>& entries) {
    std::string text = "# Managed by panel — trusted upstream hosts bypass rspamd milter\n";
    for (const std::string& entry : entries) {
        if (looksLikeIPOrCIDR(entry)) text += asNetwork(entry) + " DISABLE\n";
    }
    return text + "127.0.0.1/32 DISABLE\n::1/128 DISABLE\n";
}

std::string whitelistClientRestrictions(const WhitelistTables& tables) {
    return "check_client_access hash:" + tables.clientAccess +
           ", check_client_access cidr:" + tables.clientAccessCidr + ", reject";
}

Outcome<> applyMailInboundWhitelist(const mailInboundWhitelistRequest& req, std::stop_token stop,
                                    const WhitelistTables& tables) {
    std::lock_guard settingsLock(mailSettingsLock);
    const std::vector<std::string> entries = whitelistEntries(req.Hosts);
    const bool on = req.Enabled == "true" && !entries.empty();
    if (on) {
        for (const std::string& entry : entries) {
            if (auto refused = whitelistEntryRefusal(entry)) return refuse(400, *refused, "");
        }
    }
    {
        HeldConfigChange change(tables.postfixConfig,
                                {tables.clientAccess, tables.clientAccessDb,
                                 tables.clientAccessCidr, tables.milterBypass});
        if (auto switched = switchWhitelist(on, entries, tables, stop); !switched) {
            change.rollback();
            return switched;
        }
    }
    const auto reloaded = systemd::reload("postfix");
    if (!reloaded.ok()) {
        logWarn("postfix reload failed after whitelist change",
                {{"error", reloaded.error()}, {"output", reloaded.said()}});
    }
    logInfo("mail inbound whitelist applied", {{"enabled", req.Enabled}});
    return {};
}

void SystemHandler::ApplyMailInboundWhitelist(http::Context& ctx) const {
    auto req = ctx.bindJson<mailInboundWhitelistRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "");
    if (auto applied = applyMailInboundWhitelist(*req, ctx.stopToken()); !applied) {
        return answerRefusal(ctx, applied.error());
    }
    ctx.envelope(200, nullptr, nullptr, "Einlieferungs-Whitelist aktualisiert");
}

}  // namespace tamrel::mailsvc::inbound
