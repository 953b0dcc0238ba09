/*
 * Gathers what the settings page shows into one ServerSettings, calling a command or a helper for
 * each value. Nothing is cached here, so each call reads the host afresh.
 */
#include "hostadmin/server_settings/server_settings_view.hpp"

#include "core/dovecot/dovecot_version.hpp"
#include "core/exec/checked_run.hpp"
#include "core/mariadb/mariadb_version.hpp"
#include "core/net/host_addresses.hpp"
#include "core/nginx/nginx_version.hpp"
#include "core/php/php_versions.hpp"
#include "core/postfix/postfix_version.hpp"
#include "core/powerdns/powerdns_version.hpp"
#include "hostadmin/server_settings/host_identity.hpp"

namespace tamrel::hostadmin {

ServerSettings readServerSettings() {
    // One detection yields both addresses, which are moved out separately below.
    net::PublicIPs ips = net::detectPublicIPs();
    // Braced initialisers run in order, so the readings follow one another. The names must keep
    // the order of the struct's declaration, and a member left out would still compile and keep
    // its default.
    return ServerSettings{
        .Hostname = exec::runChecked({"hostname", "-f"}).outputOrWarn(),
        .Timezone = exec::runChecked({"timedatectl", "show", "--property=Timezone", "--value"})
                        .outputOrWarn(),
        .Kernel = exec::runChecked({"uname", "-r"}).outputOrWarn(),
        .OS = parseOSName(),
        .PHPVersions = php::detectPHPVersions(),
        .NginxVersion = nginx::version(),
        .MariaDBVersion = host::parseMariaDBVersion(),
        .PostfixVersion = postfix::versionText(),
        .DovecotVersion = dovecot::versionText(),
        .PowerDNSVersion = host::parsePowerDNSVersion(),
        .RebootRequired = rebootRequired(),
        .RebootRequiredPkgs = rebootRequiredPkgs(),
        .IPv4 = std::move(ips.ipv4),
        .IPv6 = std::move(ips.ipv6),
    };
}

}  // namespace tamrel::hostadmin
