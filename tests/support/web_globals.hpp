#pragma once

// The host-wide web server pieces the site vhosts reference: the snakeoil pair, the log format
// "veltrax", the include of sites-enabled narrowed to "*.conf" (set-aside vhosts stay unloaded)
// and the FastCGI cache zone "tamrel_fcgi" with its key, laid down by the agent's own start-up
// steps; beside them the ModSecurity includes with the Core Rule Set and the ACME
// webroot.

#include <string>

#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "core/fs/atomic_write.hpp"
#include "startup/nginx_log_format.hpp"
#include "startup/nginx_perf_tuning.hpp"
#include "startup/nginx_strict_include.hpp"
#include "startup/snakeoil_pair.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {

inline void setUpWebGlobals() {
    const std::string script = R"(set -e
mkdir -p /var/lib/tamrel/acme-webroot /etc/nginx/modsec.d
cat >/etc/nginx/modsecurity_includes.conf <<'X'
Include /etc/nginx/modsecurity.conf
SecRuleEngine On
Include /etc/modsecurity/crs/crs-setup.conf
Include /etc/modsecurity/crs/REQUEST-900-EXCLUSION-RULES-BEFORE-CRS.conf
Include /usr/share/modsecurity-crs/rules/*.conf
Include /etc/modsecurity/crs/RESPONSE-999-EXCLUSION-RULES-AFTER-CRS.conf
X
)";
    CommandResult r = runShell(script);
    ASSERT_EQ(r.status, 0) << r.output;
    startup::ensureSnakeoilPair();
    ASSERT_EQ(runShell("test -s /etc/ssl/private/ssl-cert-snakeoil.key").status, 0);
    startup::ensureNginxLogFormat();
    startup::ensureNginxStrictInclude();
    startup::RunNginxPerfTuning(Config{});
}

// The two include files every site vhost names by their exact names, as site creation writes
// them.
inline void writeCustomerIncludes(const std::string& user) {
    for (const char* dir :
         {"errordocs.d", "custom.d", "wordpress.d", "prestashop.d", "htpasswd.d"}) {
        runShell(std::string("mkdir -p /etc/nginx/") + dir);
    }
    ASSERT_TRUE(
        fs::writeFileAtomic("/etc/nginx/errordocs.d/" + user + ".conf", "# errordocs\n", 0600));
    ASSERT_TRUE(fs::writeFileAtomic("/etc/nginx/custom.d/" + user + ".conf", "# custom\n", 0600));
}

}  // namespace tamrel::test
