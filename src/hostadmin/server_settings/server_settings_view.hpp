#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::hostadmin {

// What GET /api/v1/server/settings answers about the host.
struct ServerSettings {
    std::string Hostname;
    std::string Timezone;
    std::string Kernel;
    std::string OS;
    std::vector<std::string> PHPVersions;
    std::string NginxVersion;
    std::string MariaDBVersion;
    std::string PostfixVersion;
    std::string DovecotVersion;
    std::string PowerDNSVersion;
    bool RebootRequired = false;
    std::vector<std::string> RebootRequiredPkgs;
    std::string IPv4;
    std::string IPv6;

    static constexpr auto fields() {
        using S = ServerSettings;
        return std::tuple{field("hostname", &S::Hostname).domain(),
                          field("timezone", &S::Timezone),
                          field("kernel", &S::Kernel),
                          field("os", &S::OS),
                          field("php_versions", &S::PHPVersions),
                          field("nginx_version", &S::NginxVersion),
                          field("mariadb_version", &S::MariaDBVersion),
                          field("postfix_version", &S::PostfixVersion),
                          field("dovecot_version", &S::DovecotVersion),
                          field("powerdns_version", &S::PowerDNSVersion),
                          field("reboot_required", &S::RebootRequired),
                          field("reboot_required_pkgs", &S::RebootRequiredPkgs),
                          field("ipv4", &S::IPv4),
                          field("ipv6", &S::IPv6)};
    }
};

// Who and what the host is, each value read on its own; one that cannot be read is empty (a
// failing command is logged as a warning). Never fails.
ServerSettings readServerSettings();

}  // namespace tamrel::hostadmin
