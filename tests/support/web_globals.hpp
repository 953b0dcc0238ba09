#pragma once

// The host-wide web server pieces the site vhosts reference, set up the way the agent's start-up
// steps set them up on a server: the log format "veltrax", the FastCGI cache zone "tamrel_fcgi",
// the snakeoil pair, the ModSecurity includes with the Core Rule Set, the ACME webroot.

#include <string>

#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {

inline void setUpWebGlobals() {
    const std::string script = R"(set -e
make-ssl-cert generate-default-snakeoil
mkdir -p /var/cache/nginx/tamrel-fcgi /var/lib/tamrel/acme-webroot /etc/nginx/modsec.d
cat >/etc/nginx/conf.d/tamrel-log.conf <<'X'
log_format veltrax '$remote_addr - $remote_user [$time_local] "$request" $status $body_bytes_sent "$http_referer" "$http_user_agent" $request_length';
X
cat >/etc/nginx/conf.d/00-tamrel-perf.conf <<'X'
fastcgi_cache_path /var/cache/nginx/tamrel-fcgi levels=1:2 keys_zone=tamrel_fcgi:100m max_size=2g inactive=60m;
fastcgi_cache_key "$scheme$request_method$host$request_uri$cookie_pll_language$cookie_wp_lang$cookie_lang$cookie_language";
X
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
