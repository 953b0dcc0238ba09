#include "mailsvc/spam/domain_spam_settings.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "core/fs/atomic_write.hpp"
#include "core/fs/make_dirs.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/ascii.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "mailsvc/mail_settings_lock.hpp"
#include "mailsvc/mailsvc_paths.hpp"
#include "mailsvc/settings/rspamd_values.hpp"

namespace tamrel::mailsvc {

namespace {

constexpr fs::WriteOptions spamFile{.mode = 0644};

std::string settingsRulePath(const std::string& name) {
    return std::string(rspamdSettingsDir) + "/" + name + ".conf";
}

std::string listPath(std::string_view kind, const std::string& name) {
    return std::string(rspamdLocalDir) + "/" + std::string(kind) + "_" + name + ".map";
}

bool isRuleNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

SpamSettingsAnswer answer(int status, Json error, std::string_view message) {
    return {status, Json{{"data", nullptr}, {"error", std::move(error)}, {"message", message}}};
}

void reloadRspamd() {
    if (auto reloaded = systemd::reload("rspamd"); !reloaded.ok()) {
        logWarn("rspamd reload failed", {{"error", reloaded.error()}});
    }
}

// Writes the list, or removes it when the request's text is empty; true when the list exists
// afterwards.
bool writeSenderList(std::string_view kind, const std::string& name, std::string_view senders,
                     std::string_view domain) {
    const std::string path = listPath(kind, name);
    if (senders.empty()) {
        ::unlink(path.c_str());
        return false;
    }
    if (auto written = fs::writeFile(path, buildSenderList(senders), spamFile); !written) {
        logError(
            kind == "whitelist" ? "failed to write whitelist map" : "failed to write blacklist map",
            {{"error", written.error()}, {"domain", domain}});
        return false;
    }
    return true;
}

}  // namespace

bool isSpamSettingsDomain(std::string_view domain) {
    return std::ranges::all_of(domain, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-';
    });
}

std::string spamFileName(std::string_view domain) {
    std::string name = text::toLowerAscii(domain);
    std::ranges::replace(name, '.', '_');
    return name;
}

std::string buildSenderList(std::string_view senders) {
    std::string list;
    for (std::string_view piece : text::splitOn(senders, ',')) {
        piece = text::trimSpace(piece);
        if (piece.empty()) continue;
        if (!list.empty()) list += '\n';
        list += piece;
    }
    return list + "\n";
}

std::optional<std::string> senderListRefusal(std::string_view senders) {
    for (std::string_view piece : text::splitOn(senders, ',')) {
        piece = text::trimSpace(piece);
        const bool bad = piece.starts_with('#') || std::ranges::any_of(piece, [](char c) {
                             const auto u = static_cast<unsigned char>(c);
                             return u < 0x21 || u == 0x7f || c == '"' || c == '\'';
                         });
        if (bad) return "invalid sender \"" + std::string(piece.substr(0, 64)) + "\"";
    }
    return std::nullopt;
}

std::string domainSettingsRule(const domainSpamSettingsRequest& req, bool hasWhitelist,
                               bool hasBlacklist) {
    const std::string domain = text::toLowerAscii(req.Domain);
    const std::string name = spamFileName(req.Domain);
    const bool upstream = req.UpstreamAntispam;
    const std::string out = "9999.0";
    std::string rule = "# Per-domain spam settings for " + domain + " — managed by tamrel\n";
    rule += "domain_" + name + " {\n  priority = 10;\n";
    if (upstream) rule += "  # Upstream anti-spam enabled — rspamd bypassed\n";
    rule += "  apply {\n    actions {\n";
    rule += "      reject = " + (upstream ? out : rspamdScore(req.RejectThreshold)) + ";\n";
    if (upstream || req.GreylistEnabled) {
        rule += "      greylist = " + (upstream ? out : rspamdScore(req.GreylistThreshold)) + ";\n";
    }
    rule += "      \"add header\" = " + (upstream ? out : rspamdScore(req.AddHeaderThreshold)) +
            ";\n    }\n";
    if (upstream) rule += "    DMARC_POLICY_ALLOW = true;\n";
    if (hasWhitelist) rule += "    TAMREL_WL_" + name + " = -20.0;\n";
    if (hasBlacklist) rule += "    TAMREL_BL_" + name + " = 20.0;\n";
    rule += "  }\n  rcpt = \"@" + domain + "\";\n}\n";
    return rule;
}

std::string rspamdMultimapText(std::vector<std::string> entries) {
    std::ranges::sort(entries);
    std::string text =
        "# tamrel — per-domain sender allow/deny lists (managed, do not edit by hand)\n";
    for (const std::string& entry : entries) {
        const bool white = entry.starts_with("whitelist_");
        if (!(white || entry.starts_with("blacklist_")) || !entry.ends_with(".map")) continue;
        const std::string base = entry.substr(10, entry.size() - 14);
        if (base.empty() || !std::ranges::all_of(base, isRuleNameChar)) {
            logWarn("rspamd multimap: sender list name passed over", {{"file", entry}});
            continue;
        }
        const std::string symbol = (white ? "TAMREL_WL_" : "TAMREL_BL_") + base;
        text += symbol + " {\n  type = \"from\";\n  filter = \"email:addr\";\n";
        text += "  map = \"" + std::string(rspamdLocalDir) + "/" + entry + "\";\n";
        text += "  symbol = \"" + symbol + "\";\n  score = 0.0;\n";
        if (white) text += "  require_symbols = \"R_SPF_ALLOW | DMARC_POLICY_ALLOW\";\n";
        text += "}\n";
    }
    return text;
}

std::string_view rspamdSettingsIncludeText() {
    return "# tamrel — per-domain spam settings, one rule a domain\n"
           ".include(try=true,glob=true,priority=10,duplicate=merge) "
           "\"$LOCAL_CONFDIR/local.d/settings.d/*.conf\"\n";
}

bool rebuildRspamdMultimap() {
    DIR* dir = ::opendir(rspamdLocalDir);
    if (dir == nullptr) {
        logWarn("failed to list rspamd local.d",
                {{"error", fs::sysError("open", rspamdLocalDir, errno)}});
        return false;
    }
    std::vector<std::string> entries;
    while (const dirent* entry = ::readdir(dir)) entries.emplace_back(entry->d_name);
    ::closedir(dir);
    bool changed = false;
    if (auto written = fs::writeIfChanged(rspamdMultimapConf,
                                          rspamdMultimapText(std::move(entries)), spamFile);
        !written) {
        logWarn("failed to write rspamd multimap.conf", {{"error", written.error()}});
    } else {
        changed = *written;
    }
    (void)fs::makeDirs(rspamdSettingsIncludeDir, 0755);
    if (auto written =
            fs::writeIfChanged(rspamdSettingsInclude, rspamdSettingsIncludeText(), spamFile);
        !written) {
        logWarn("failed to write rspamd settings include", {{"error", written.error()}});
    } else {
        changed |= *written;
    }
    return changed;
}

SpamSettingsAnswer setDomainSpamSettings(const domainSpamSettingsRequest& req) {
    std::lock_guard lock(mailSettingsLock);
    if (!isSpamSettingsDomain(req.Domain)) return answer(400, "invalid domain name", "");
    for (std::string_view list : {req.WhitelistSenders, req.BlacklistSenders}) {
        if (auto refused = senderListRefusal(list)) return answer(400, *refused, "");
    }
    if (auto made = fs::makeDirs(rspamdSettingsDir, 0755); !made) {
        logError("failed to create rspamd settings directory", {{"error", made.error()}});
        return answer(500, "failed to create settings directory", "");
    }
    const std::string name = spamFileName(req.Domain);
    const bool white = writeSenderList("whitelist", name, req.WhitelistSenders, req.Domain);
    const bool black = writeSenderList("blacklist", name, req.BlacklistSenders, req.Domain);
    rebuildRspamdMultimap();
    if (auto written =
            fs::writeFile(settingsRulePath(name), domainSettingsRule(req, white, black), spamFile);
        !written) {
        logError("failed to write rspamd domain settings",
                 {{"error", written.error()}, {"domain", req.Domain}});
        return answer(500, "failed to write settings", "");
    }
    reloadRspamd();
    logInfo("domain spam settings applied", {{"domain", req.Domain}});
    return answer(200, nullptr, "Spam settings applied");
}

SpamSettingsAnswer deleteDomainSpamSettings(std::string_view domain) {
    std::lock_guard lock(mailSettingsLock);
    if (domain.empty()) return answer(400, "domain is required", "");
    if (!isSpamSettingsDomain(domain)) return answer(400, "invalid domain name", "");
    const std::string name = spamFileName(domain);
    const std::string rule = settingsRulePath(name);
    if (::unlink(rule.c_str()) != 0 && errno != ENOENT) {
        logError("failed to remove rspamd domain settings",
                 {{"error", fs::sysError("remove", rule, errno)}, {"domain", domain}});
        return answer(500, "failed to remove settings", "");
    }
    for (std::string_view kind : {"whitelist", "blacklist"}) ::unlink(listPath(kind, name).c_str());
    rebuildRspamdMultimap();
    reloadRspamd();
    logInfo("domain spam settings removed", {{"domain", domain}});
    return answer(200, nullptr, "Spam settings removed");
}

}  // namespace tamrel::mailsvc
