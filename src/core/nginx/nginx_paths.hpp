#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"

namespace tamrel::nginx {

// Every path of nginx's configuration tree the agent reads or writes: Debian's layout and the
// agent's own files in it. Only the directory of the site vhosts is configurable
// (NGINX_CONFIG_DIR); everything else is where Debian's nginx.conf and the agent's includes
// expect it.

// nginx's prefix: a relative path in its configuration is read below it.
constexpr const char* configDir() {
    return "/etc/nginx";
}
constexpr const char* mainConf() {
    return "/etc/nginx/nginx.conf";
}
// The text nginx.conf held before the agent's latest change of it.
constexpr const char* mainConfBackup() {
    return "/etc/nginx/nginx.conf.tamrel-bak";
}

// Debian's enabled sites, which nginx.conf includes; the default of NGINX_CONFIG_DIR, and where
// the panel, redirect, staging and autoconfiguration vhosts live whatever the setting.
constexpr const char* sitesEnabledDir() {
    return "/etc/nginx/sites-enabled";
}
constexpr const char* sitesAvailableDir() {
    return "/etc/nginx/sites-available";
}
constexpr const char* confDir() {
    return "/etc/nginx/conf.d";
}
constexpr const char* modsecDir() {
    return "/etc/nginx/modsec.d";
}
// The header with the Apache backend's secret that the proxy vhosts add to what they pass on;
// root alone reads it.
constexpr const char* apacheBackendSecretConf() {
    return "/etc/nginx/tamrel-apache-backend.conf";
}

// The directory the site vhosts "<user>-<domain>.conf" are written to: NGINX_CONFIG_DIR.
inline const std::string& siteVhostDir(const Config& cfg) {
    return cfg.nginxConfigDir;
}

// The directories of enabled vhosts: `sitesEnabled` (sitesEnabledDir() unless given), then
// siteVhostDir(cfg) when it is another directory.
std::vector<std::string> enabledVhostDirs(const Config& cfg,
                                          std::string_view sitesEnabled = sitesEnabledDir());

// The glob nginx.conf includes the enabled sites with, "*.conf" files only.
constexpr const char* sitesEnabledGlob() {
    return "/etc/nginx/sites-enabled/*.conf";
}
constexpr const char* confDGlob() {
    return "/etc/nginx/conf.d/*.conf";
}

// The per-customer include directories a site vhost names.
constexpr const char* htpasswdDir() {
    return "/etc/nginx/htpasswd.d";
}
constexpr const char* errorDocsDir() {
    return "/etc/nginx/errordocs.d";
}
constexpr const char* wordpressDir() {
    return "/etc/nginx/wordpress.d";
}
constexpr const char* prestashopDir() {
    return "/etc/nginx/prestashop.d";
}
constexpr const char* customDirectivesDir() {
    return "/etc/nginx/custom.d";
}

// The panel's own vhost.
constexpr const char* panelVhost() {
    return "/etc/nginx/sites-enabled/tamrel-sitedesk.conf";
}

// The agent's files in conf.d.
constexpr const char* panelSSLConf() {
    return "/etc/nginx/conf.d/panel-ssl.conf";
}
constexpr const char* globalsConf() {
    return "/etc/nginx/conf.d/tamrel-globals.conf";
}
constexpr const char* perfTuningConf() {
    return "/etc/nginx/conf.d/00-tamrel-perf.conf";
}
constexpr const char* serverHeaderConf() {
    return "/etc/nginx/conf.d/00-tamrel-server-header.conf";
}
constexpr const char* trafficLogConf() {
    return "/etc/nginx/conf.d/tamrel-log.conf";
}
constexpr const char* http3Conf() {
    return "/etc/nginx/conf.d/http3.conf";
}
// Includes sitesEnabledGlob() when nginx.conf itself does not.
constexpr const char* sitesEnabledIncludeConf() {
    return "/etc/nginx/conf.d/zz-tamrel-sites-enabled.conf";
}

}  // namespace tamrel::nginx
