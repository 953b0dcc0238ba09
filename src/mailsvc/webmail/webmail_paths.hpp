#pragma once

#include <string>
#include <string_view>

#include "certdns/certs/certbot_chain.hpp"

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
    return "/etc/nginx/sites-enabled/tamrel-sitedesk.conf";
}
// The names the panel vhost had before it got the ".conf" suffix.
constexpr const char* panelVhostOldEnabled() {
    return "/etc/nginx/sites-enabled/tamrel-sitedesk";
}
constexpr const char* panelVhostOldAvailable() {
    return "/etc/nginx/sites-available/tamrel-sitedesk";
}

// The certbot lineage of `host`: "/etc/letsencrypt/live/<host>/fullchain.pem" and its key.
inline std::string liveChain(std::string_view host) {
    return std::string(certdns::letsEncryptLive).append(host).append("/fullchain.pem");
}
inline std::string liveKey(std::string_view host) {
    return std::string(certdns::letsEncryptLive).append(host).append("/privkey.pem");
}

}  // namespace tamrel::mailsvc
