#pragma once

namespace tamrel::firewall {

// Where fail2ban's configuration lives, and the files of it the agent owns.
inline constexpr const char* fail2banJailDir = "/etc/fail2ban/jail.d";
// The base jails written at every start (startup_jails.hpp).
inline constexpr const char* baseJailPath = "/etc/fail2ban/jail.d/tamrel.conf";
inline constexpr const char* wpLoginFilterPath = "/etc/fail2ban/filter.d/tamrel-wp-login.conf";
inline constexpr const char* wpLoginJailPath = "/etc/fail2ban/jail.d/tamrel-wordpress.conf";
// An empty log that keeps the WordPress jail's log path matching a file on a host without sites.
inline constexpr const char* wpLoginPlaceholderDir = "/var/log/tamrel";
inline constexpr const char* wpLoginPlaceholderPath =
    "/var/log/tamrel/f2b-wp-login-placeholder.log";
// The panel's overrides of the managed jails (panel_jail_file.hpp). fail2ban reads every
// jail.d/*.conf before any jail.d/*.local, so the panel's choices are read after the base jails
// they override, whatever the names of the .conf files.
inline constexpr const char* panelJailPath = "/etc/fail2ban/jail.d/tamrel-panel.local";
// Where earlier versions kept them: read before tamrel.conf, whose switches then won.
inline constexpr const char* legacyPanelJailPath = "/etc/fail2ban/jail.d/tamrel-panel.conf";
// The host-wide addresses fail2ban never bans (whitelist_file.hpp).
inline constexpr const char* whitelistPath = "/etc/fail2ban/jail.d/tamrel-whitelist.conf";

}  // namespace tamrel::firewall
