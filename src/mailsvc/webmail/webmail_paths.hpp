#pragma once

#include <string_view>

#include "core/nginx/nginx_paths.hpp"

namespace tamrel::mailsvc {

// The host paths of webmail, the mail hosts, the groupware hosts and the panel vhost.

// The webmail engine marker: "sogo" or "roundcube" and a line feed.
constexpr const char* webmailEngineMarker() {
    return "/etc/tamrel/webmail-engine";
}
// Roundcube counts as installed while either exists.
constexpr const char* roundcubeShareDir() {
    return "/usr/share/roundcube";
}
constexpr const char* roundcubeEtcDir() {
    return "/etc/roundcube";
}
// Roundcube's settings, which the agent's start-up steps extend.
constexpr const char* roundcubeConfig() {
    return "/etc/roundcube/config.inc.php";
}
// The webroot of the groupware hosts' challenges.
constexpr const char* groupwareWebroot() {
    return "/var/www/html";
}
// The static client configuration files of the mail hosts, one directory per host.
constexpr const char* mailAutoconfigDir() {
    return "/var/lib/tamrel/mail-autoconfig/";
}

// Vhost file names.
inline constexpr std::string_view webmailVhostPrefix = "tamrel-webmail-";
inline constexpr std::string_view mailHostVhostPrefix = "tamrel-mailhost-";
inline constexpr std::string_view groupwareVhostPrefix = "groupware-";
inline constexpr std::string_view vhostSuffix = ".conf";
constexpr const char* groupwareCatchallVhost() {
    return "/etc/nginx/sites-enabled/00-tamrel-groupware.conf";
}
constexpr const char* panelVhostAvailable() {
    return "/etc/nginx/sites-available/tamrel-sitedesk.conf";
}
constexpr const char* panelVhostEnabled() {
    return nginx::panelVhost();
}
// The names the panel vhost had before it got the ".conf" suffix.
constexpr const char* panelVhostOldEnabled() {
    return "/etc/nginx/sites-enabled/tamrel-sitedesk";
}
constexpr const char* panelVhostOldAvailable() {
    return "/etc/nginx/sites-available/tamrel-sitedesk";
}

}  // namespace tamrel::mailsvc
