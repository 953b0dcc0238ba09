/*
 * Holds the fixed table that maps a log type's short name to where its lines are read, and lists
 * those names for error texts. A type exists for callers only if it has an entry here.
 */
#include "hostadmin/system_logs/system_log_sources.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

namespace tamrel::hostadmin {

const std::map<std::string, logSpec, std::less<>>& systemLogSpecs() {
    // Built on the first call and never changed, so references into it stay valid. std::less<>
    // allows a lookup by string_view. The "syslog" entry names no unit, so its fallback reads the
    // whole journal.
    static const std::map<std::string, logSpec, std::less<>> sources{
        {"nginx-access", {"file", "", "/var/log/nginx/access.log"}},
        {"nginx-error", {"file", "", "/var/log/nginx/error.log"}},
        {"syslog", {"file_or_journald", "", "/var/log/syslog"}},
        {"auth", {"file_or_journald", "ssh.service", "/var/log/auth.log"}},
        {"roundcube", {"file", "", "/var/log/roundcube/errors.log"}},
        {"sogo", {"file", "", "/var/log/sogo/sogo.log"}},
        // Postfix runs and logs as its instance unit; "postfix.service" only starts it and
        // holds nothing but its own start and stop lines.
        {"mail", {"journald_multi", "postfix@-.service,postfix.service", ""}},
        {"dovecot", {"journald", "dovecot.service", ""}},
        {"rspamd", {"journald", "rspamd.service", ""}},
        {"fail2ban", {"journald", "fail2ban.service", ""}},
        {"proftpd", {"journald", "proftpd.service", ""}},
        {"panel", {"journald_multi", "tamrel-api.service,tamrel-sitedesk.service", ""}},
    };
    return sources;
}

std::string systemLogTypeNames() {
    std::vector<std::string_view> names;
    // The views point at the static map's keys; its order makes the list alphabetical.
    for (const auto& [name, source] : systemLogSpecs()) names.push_back(name);
    return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace tamrel::hostadmin
