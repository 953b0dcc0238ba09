#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/host/os_release.hpp"
#include "security/audit/audit_check.hpp"
#include "security/audit/audit_probes.hpp"

namespace tamrel::security {

// The software and service findings, in their order: PHP and Debian end of life, the component
// inventory, the ProFTPD chroot, mail TLS, MariaDB's listening address, nginx TLS, DNSSEC and the
// disk quota. Each but the last only where its tool or file is present.
AuditFindings softwareChecks(AuditProbes& probes);

using AuditClock = std::chrono::system_clock;

// ProFTPD's main configuration followed, for each of its drop-ins in sorted order, by a newline
// and the drop-in's text; a file that cannot be read counts as empty.
std::string proftpdConfigText();

// "php_eol_version" for the installed branches in their listed order; none without a branch.
std::optional<SecurityAuditCheck> phpEOLCheck(const std::vector<std::string>& branches,
                                              AuditClock::time_point now);

// "os_eol" for a Debian host; none for another system.
std::optional<SecurityAuditCheck> osEOLCheck(const host::OSRelease& release,
                                             AuditClock::time_point now);

// "component_inventory" from (name, version) pairs; none when no version is known.
std::optional<SecurityAuditCheck> componentInventoryCheck(
    const std::vector<std::pair<std::string, std::string>>& versions);

// "proftpd_chroot" from ProFTPD's configuration texts joined.
SecurityAuditCheck proftpdChrootCheck(std::string_view config);

// "mail_tls" from Postfix's smtpd_tls_security_level.
SecurityAuditCheck mailTLSCheck(std::string_view level);

// "mariadb_local_bind" from "SELECT @@global.skip_networking, @@global.bind_address" output.
SecurityAuditCheck mariadbBindCheck(std::string_view output);

// "nginx_tls" from nginx's configuration dump: one per "ssl_certificate " line.
SecurityAuditCheck nginxTLSCheck(std::string_view dump);

// True when the zone (one trailing "." ignored) is a field of a line of pdnsutil's key listing
// (its fields also taken without one trailing ".").
bool zoneHasDNSSECKey(std::string_view keyListing, std::string_view zone);

// "powerdns_dnssec" from pdnsutil's zone list and key listing; none without a zone.
std::optional<SecurityAuditCheck> dnssecCheck(std::string_view zoneList, std::string_view keys);

// Whether repquota's report for "/" shows user quotas in force.
bool quotaActiveFrom(std::string_view report);

// "disk_quota".
SecurityAuditCheck diskQuotaCheck(bool active);

}  // namespace tamrel::security
