#pragma once

namespace tamrel::fail2ban {

// The tree itself.
constexpr const char* configDir() {
    return "/etc/fail2ban";
}

// The jail files fail2ban reads: every *.conf of it before any *.local, so a .local file is read
// after the jails it overrides, whatever the names of the .conf files.
constexpr const char* jailDir() {
    return "/etc/fail2ban/jail.d";
}

// The jail of the SSH server, which the security fix writes when none protects it.
constexpr const char* sshJail() {
    return "/etc/fail2ban/jail.d/sshd.conf";
}

// The base jails written at every start.
constexpr const char* baseJail() {
    return "/etc/fail2ban/jail.d/tamrel.conf";
}

// The filter and the jail that ban floods of WordPress logins.
constexpr const char* wpLoginFilter() {
    return "/etc/fail2ban/filter.d/tamrel-wp-login.conf";
}
constexpr const char* wpLoginJail() {
    return "/etc/fail2ban/jail.d/tamrel-wordpress.conf";
}

// An empty log that keeps the WordPress jail's log path matching a file on a host without sites.
constexpr const char* wpLoginPlaceholderDir() {
    return "/var/log/tamrel";
}
constexpr const char* wpLoginPlaceholderLog() {
    return "/var/log/tamrel/f2b-wp-login-placeholder.log";
}

// The panel's overrides of the managed jails, read after the base jails.
constexpr const char* panelJails() {
    return "/etc/fail2ban/jail.d/tamrel-panel.local";
}
// Where earlier versions kept them: read before the base jails, whose switches then won.
constexpr const char* legacyPanelJails() {
    return "/etc/fail2ban/jail.d/tamrel-panel.conf";
}

// The host-wide addresses fail2ban never bans.
constexpr const char* whitelist() {
    return "/etc/fail2ban/jail.d/tamrel-whitelist.conf";
}

}  // namespace tamrel::fail2ban
