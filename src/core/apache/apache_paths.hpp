#pragma once

#include <string>
#include <string_view>

namespace tamrel::apache {

// Apache's vhost directories, Debian's layout: the vhosts, and the links that enable them.
constexpr const char* sitesAvailableDir() {
    return "/etc/apache2/sites-available";
}
constexpr const char* sitesEnabledDir() {
    return "/etc/apache2/sites-enabled";
}

// A site's vhost "<name>.conf" in sitesAvailableDir(), and the link that enables it.
inline std::string siteConf(std::string_view name) {
    return std::string(sitesAvailableDir()).append("/").append(name).append(".conf");
}
inline std::string enabledSiteConf(std::string_view name) {
    return std::string(sitesEnabledDir()).append("/").append(name).append(".conf");
}

// The addresses and ports Apache listens on.
constexpr const char* portsConf() {
    return "/etc/apache2/ports.conf";
}
// Where the links of the enabled modules lie.
constexpr const char* modsEnabledDir() {
    return "/etc/apache2/mods-enabled";
}

// Present while `module` is enabled: the link to its load file.
inline std::string enabledModuleLoad(std::string_view module) {
    return std::string(modsEnabledDir()).append("/").append(module).append(".load");
}

// The backend vhosts' guard, included by each at vhost level: the check of the secret nginx adds
// and what PHP-FPM is never passed.
constexpr const char* backendGuardConf() {
    return "/etc/apache2/tamrel-backend-guard.conf";
}
// What a .htaccess may do, included by each backend vhost's document-root section.
constexpr const char* htaccessRulesConf() {
    return "/etc/apache2/tamrel-htaccess.conf";
}
// The script of the Lua hook that an older guard ran; removed wherever it is found.
constexpr const char* legacyHandlerGuardScript() {
    return "/etc/apache2/tamrel-handler-guard.lua";
}
// The tree itself; a host without it has no Apache.
constexpr const char* configDir() {
    return "/etc/apache2";
}

}  // namespace tamrel::apache
