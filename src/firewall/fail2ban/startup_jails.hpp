#pragma once

#include <string_view>

namespace tamrel::firewall {

// Two steps of the start-up hardening run that keep fail2ban guarding the platform's services.
// Both return at once, writing and logging nothing, on a host without fail2ban (no
// fail2ban::jailDir() or no fail2ban-client). Both rewrite their files only when the content
// differs from the texts below, so an operator's edit is undone at the next start; files are
// written aside and renamed (0644 when new, an existing file keeps its mode). No failure stops
// the start: each is logged and the step ends.

// The base jail file fail2ban::baseJail(): defaults for every jail (a one-hour ban
// after five failures in ten minutes, bans through nftables, events from the systemd journal)
// and the enabled jails sshd, proftpd, postfix-sasl, postfix and dovecot. First it moves the
// panel's overrides of an earlier version to the name fail2ban reads after this file. Only after
// a write or a move it runs "systemctl enable --now fail2ban" and "fail2ban-client reload",
// falling back to "systemctl restart fail2ban" when the reload fails.
void ensureFail2banJails();

// The filter fail2ban::wpLoginFilter() and the jail fail2ban::wpLoginJail() that ban an address
// after 8 requests for wp-login.php within 600 s in any customer site's access log, with the
// placeholder log that keeps the jail's log path matching a file. Enables, starts and reloads
// fail2ban (restart as the fallback) when a file was written or fail2ban is not running; otherwise
// it only asks "systemctl is-active --quiet fail2ban".
void ensureWPLoginFail2banJail();

// Creates "/var/log/tamrel" (with its parents, 0755) and the empty placeholder log in it (0644)
// when missing; an existing placeholder keeps its content. Failures are logged.
void ensureWPLoginLogpathPlaceholder();

// The texts the steps write, byte for byte.
std::string_view baseJailText();
std::string_view wpLoginFilterText();
std::string_view wpLoginJailText();

}  // namespace tamrel::firewall
