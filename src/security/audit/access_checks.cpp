#include "security/audit/access_checks.hpp"

#include <re2/re2.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/apt/apt_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/nft/nft_run.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "firewall/fail2ban/fail2ban_client.hpp"

namespace tamrel::security {

namespace {

bool containsAnyOf(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
        if (text.find(w) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

AuditFindings sshAccessChecks(const SSHSettings& ssh) {
    AuditFindings out;
    const std::string& root = ssh.permitRootLogin;
    if (root == "no") {
        out.push_back({"ssh_root_login", "pass", "SSH root login is disabled", "ssh"});
    } else if (root == "prohibit-password" || root == "forced-commands-only") {
        out.push_back({"ssh_root_login", "warn",
                       fmt::format("SSH root login is set to {:?} \u2014 consider disabling "
                                   "completely",
                                   root),
                       "ssh"});
    } else {
        out.push_back({"ssh_root_login", "fail",
                       "SSH root login is enabled \u2014 this is a security risk", "ssh"});
    }
    if (ssh.passwordAuthentication == "no") {
        out.push_back({"ssh_password_auth", "pass",
                       "SSH password authentication is disabled (key-only)", "ssh"});
    } else {
        out.push_back({"ssh_password_auth", "warn",
                       "SSH password authentication is enabled \u2014 consider using key-only "
                       "authentication",
                       "ssh"});
    }
    if (ssh.port == "22") {
        out.push_back({"ssh_port", "warn",
                       "SSH runs on default port 22 \u2014 consider changing to a non-standard "
                       "port",
                       "ssh"});
    } else {
        out.push_back(
            {"ssh_port", "pass", fmt::format("SSH runs on non-standard port {}", ssh.port), "ssh"});
    }
    return out;
}

bool rulesetHasChain(std::string_view ruleset) {
    for (std::string_view raw : text::splitOn(ruleset, '\n')) {
        std::string_view line = text::trimSpace(raw);
        if (line.size() >= 6 && line.starts_with("chain ")) return true;
    }
    return false;
}

SecurityAuditCheck firewallCheck(bool unitActive, bool rulesetLoaded) {
    if (!unitActive) {
        return {"firewall_active", "fail",
                "nftables firewall is not active \u2014 server is unprotected", "firewall"};
    }
    if (!rulesetLoaded) {
        return {"firewall_active", "fail",
                "nftables is running but its ruleset is empty \u2014 the service reports active "
                "because it loaded once, the server is currently unprotected",
                "firewall"};
    }
    return {"firewall_active", "pass", "nftables firewall is active and its ruleset is loaded",
            "firewall"};
}

AuditFindings fail2banChecks(bool active, bool sshJailActive, std::string_view jailList) {
    if (!active) {
        return {{"fail2ban_active", "fail",
                 "fail2ban is not running \u2014 brute-force protection is disabled", "fail2ban"}};
    }
    AuditFindings out{{"fail2ban_active", "pass", "fail2ban is active", "fail2ban"}};
    if (sshJailActive) {
        out.push_back(
            {"fail2ban_ssh_jail", "pass", "fail2ban SSH jail (sshd) is active", "fail2ban"});
    } else {
        out.push_back({"fail2ban_ssh_jail", "warn", "fail2ban SSH jail is not active", "fail2ban"});
    }
    std::vector<std::string> missing;
    if (!containsAnyOf(jailList, {"postfix", "dovecot", "sasl", "rspamd"})) {
        missing.emplace_back("mail");
    }
    if (!containsAnyOf(jailList, {"proftpd", "vsftpd", "pure-ftpd"})) missing.emplace_back("FTP");
    if (missing.empty()) {
        out.push_back({"fail2ban_service_jails", "pass",
                       "fail2ban jails cover mail and FTP in addition to SSH", ""});
    } else {
        out.push_back({"fail2ban_service_jails", "warn",
                       fmt::format("fail2ban has no jail for: {} \u2014 brute-force there is "
                                   "unprotected",
                                   fmt::join(missing, ", ")),
                       ""});
    }
    return out;
}

bool periodicTriggerOn(std::string_view autoUpgrades) {
    static const RE2 trigger(R"re(APT::Periodic::Unattended-Upgrade\s+"1")re");
    return RE2::PartialMatch(autoUpgrades, trigger);
}

SecurityAuditCheck unattendedUpgradesCheck(const UpdateFacts& f) {
    if (!f.active) {
        return {"unattended_upgrades", "warn",
                "Unattended security upgrades are disabled (service not active)", "updates"};
    }
    if (!f.repository) {
        return {"unattended_upgrades", "fail",
                "unattended-upgrades runs but the Debian security repository (<codename>-security) "
                "is not configured \u2014 no security fixes will arrive",
                "updates"};
    }
    if (!f.origins) {
        return {"unattended_upgrades", "fail",
                "unattended-upgrades runs but its Allowed-Origins do not include the security "
                "suite \u2014 security fixes are not pulled",
                "updates"};
    }
    if (f.trigger) {
        return {"unattended_upgrades", "pass",
                "Automatic security upgrades are active and pulling from the Debian security "
                "repository",
                ""};
    }
    return {"unattended_upgrades", "warn",
            "unattended-upgrades is installed but the periodic trigger "
            "(APT::Periodic::Unattended-Upgrade) is off \u2014 upgrades are never applied "
            "automatically",
            "updates"};
}

AuditFindings accessChecks(AuditProbes& probes) {
    AuditFindings out =
        sshAccessChecks(effectiveSSHSettings(newSSHDirectiveReader(probes.sshdDump())));

    const bool nftablesActive = systemd::isActive("nftables");
    bool loaded = false;
    if (nftablesActive) loaded = rulesetHasChain(probes.output(nft::listRulesetCommand()));
    out.push_back(firewallCheck(nftablesActive, loaded));

    if (!systemd::isActive("fail2ban")) {
        out.push_back(fail2banChecks(false, false, "").front());
    } else {
        const bool sshJail = firewall::jailState("sshd").active;
        for (SecurityAuditCheck& c :
             fail2banChecks(true, sshJail, probes.output({"fail2ban-client", "status"}))) {
            out.push_back(std::move(c));
        }
    }

    UpdateFacts facts;
    facts.active = systemd::isActive("unattended-upgrades");
    facts.repository =
        probes.output({"apt-cache", "policy"}).find("-security") != std::string::npos;
    facts.origins = fs::readFile(apt::unattendedUpgradesConf()).value_or("").find("-security") !=
                    std::string::npos;
    facts.trigger = periodicTriggerOn(fs::readFile(apt::autoUpgradesConf()).value_or(""));
    out.push_back(unattendedUpgradesCheck(facts));
    return out;
}

}  // namespace tamrel::security
