#pragma once

// The host-wide web server pieces the site vhosts reference: the snakeoil pair, the log format
// "veltrax", the include of sites-enabled narrowed to "*.conf" (set-aside vhosts stay unloaded)
// and the FastCGI cache zone "tamrel_fcgi" with its key, laid down by the agent's own start-up
// steps, the ModSecurity includes with the Core Rule Set among them; beside them the ACME webroot.

#include <string>

#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "core/fs/atomic_write.hpp"
#include "security/waf/modsecurity_setup.hpp"
#include "startup/vhosts/nginx_log_format.hpp"
#include "startup/nginx/nginx_perf_tuning.hpp"
#include "startup/nginx/nginx_strict_include.hpp"
#include "startup/certs/snakeoil_pair.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {

inline void setUpWebGlobals() {
    // The agent's own start-up step: the global rule file with the Core Rule Set, the audit log's
    // rotation and the directory of the per-site exclusion files.
    security::waf::SetupModSecurityConfig();
    ASSERT_EQ(runShell("test -d /etc/nginx/modsec.d").status, 0);
    const std::string script = "mkdir -p /var/lib/tamrel/acme-webroot";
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
