#pragma once

#include <string_view>

#include "security/audit/audit_check.hpp"
#include "security/audit/audit_probes.hpp"
#include "security/config/ssh_settings.hpp"

namespace tamrel::security {

// The first findings of the audit, in their order: SSH access, the firewall, fail2ban and
// automatic security updates.
AuditFindings accessChecks(AuditProbes& probes);

// "ssh_root_login", "ssh_password_auth" and "ssh_port" for the effective settings.
AuditFindings sshAccessChecks(const SSHSettings& ssh);

// True when a line of the ruleset listing, trimmed, begins with "chain " and has a name after it.
bool rulesetHasChain(std::string_view ruleset);

// "firewall_active": the nftables unit's state (exactly "active" counts) and whether its
// ruleset holds a chain.
SecurityAuditCheck firewallCheck(bool unitActive, bool rulesetLoaded);

// "fail2ban_active", and while it runs "fail2ban_ssh_jail" and "fail2ban_service_jails" from the
// server's jail list ("fail2ban-client status").
AuditFindings fail2banChecks(bool active, bool sshJailActive, std::string_view jailList);

// What the automatic security updates depend on.
struct UpdateFacts {
    bool active = false;      // unattended-upgrades runs
    bool repository = false;  // apt's policy lists a -security suite
    bool origins = false;     // 50unattended-upgrades allows the security suite
    bool trigger = false;     // 20auto-upgrades switches the periodic run on
};

// True when the text sets APT::Periodic::Unattended-Upgrade to "1".
bool periodicTriggerOn(std::string_view autoUpgrades);

// "unattended_upgrades": the first condition that holds decides.
SecurityAuditCheck unattendedUpgradesCheck(const UpdateFacts& facts);

}  // namespace tamrel::security
