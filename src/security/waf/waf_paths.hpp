#pragma once

namespace tamrel::security::waf {

// The ModSecurity module's own settings, shipped by its package; its presence means the module
// is installed. Read by nginx through the global rule file, never written by the agent.
constexpr const char* modsecuritySettingsFile() {
    return "/etc/nginx/modsecurity.conf";
}

// The global rule file every site with the firewall on loads after its own exclusion file.
constexpr const char* modsecurityIncludesFile() {
    return "/etc/nginx/modsecurity_includes.conf";
}

// The audit log the module's settings name; read here, rotated by auditLogrotateFile().
constexpr const char* modsecAuditLog() {
    return "/var/log/nginx/modsec_audit.log";
}

// The rotation of the audit log, and the nginx package's rotation of the other nginx logs.
constexpr const char* auditLogrotateFile() {
    return "/etc/logrotate.d/tamrel-modsec-audit";
}
constexpr const char* nginxLogrotateFile() {
    return "/etc/logrotate.d/nginx";
}

}  // namespace tamrel::security::waf
