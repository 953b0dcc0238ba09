#pragma once

// The real PowerDNS Authoritative server inside a host test's sandbox: SQLite backend, the HTTP
// API on 127.0.0.1:8081 with a key, DNS on 127.0.0.1:53; pdnsutil reads the same configuration.
// The server caches no keys or metadata, so a change pdnsutil makes shows in the API at once.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/run.hpp"
#include "core/json/json.hpp"
#include "core/wait/wait_until.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"

namespace tamrel::test {

using namespace std::chrono_literals;

inline constexpr const char* pdnsKey = "pdns-test-key";
inline constexpr const char* pdnsApi = "http://127.0.0.1:8081";

// The test's PowerDNS settings lie in a folder of their own, read by its pdns_server and by this
// pdnsutil, whatever the agent's start made of /etc/powerdns/pdns.conf.
inline constexpr const char* pdnsutil = "pdnsutil --config-dir=/etc/powerdns/test";

// Starts pdns_server with an empty zone database and waits until its API answers.
inline void startPowerDNS() {
    shell(
        "rm -f /var/lib/powerdns/pdns.sqlite3 && "
        "sqlite3 /var/lib/powerdns/pdns.sqlite3 "
        "</usr/share/pdns-backend-sqlite3/schema/schema.sqlite3.sql && "
        "chown pdns: /var/lib/powerdns/pdns.sqlite3 && "
        "mkdir -p /etc/powerdns/test && "
        "printf "
        "'launch=gsqlite3\\ngsqlite3-database=/var/lib/powerdns/"
        "pdns.sqlite3\\ngsqlite3-dnssec=yes\\n"
        "dnssec-key-cache-ttl=0\\nzone-metadata-cache-ttl=0\\ncache-ttl=0\\n"
        "local-address=127.0.0.1\\nlocal-port=53\\napi=yes\\napi-key=pdns-test-key\\n"
        "webserver=yes\\nwebserver-address=127.0.0.1\\nwebserver-port=8081\\n"
        "webserver-allow-from=127.0.0.0/8\\nprimary=yes\\n' >/etc/powerdns/test/pdns.conf && "
        "install -d -o pdns /run/pdns && "
        "{ pdns_server --config-dir=/etc/powerdns/test --daemon=no --guardian=no --disable-syslog "
        "--write-pid=no --setuid=pdns "
        "--setgid=pdns </dev/null >/var/log/pdns.test.log 2>&1 & }");
    HttpClient api(pdnsApi);
    ASSERT_TRUE(wait::until(60s, [&] {
        return api.send({.path = "/api/v1/servers/localhost/zones",
                         .headers = {std::string("X-API-Key: ") + pdnsKey}})
                   .status == 200;
    })) << runShell("tail -n 20 /var/log/pdns.test.log").output;
}

// A GET of the PowerDNS API itself, past the agent, as JSON.
inline Json pdnsGet(const std::string& path) {
    HttpClient api(pdnsApi);
    HttpResponse r = api.send({.path = path, .headers = {std::string("X-API-Key: ") + pdnsKey}});
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    return r.json();
}

// The names of the zones PowerDNS holds, in its order.
inline std::vector<std::string> pdnsZoneNames() {
    std::vector<std::string> names;
    for (const Json& z : pdnsGet("/api/v1/servers/localhost/zones")) names.push_back(z["name"]);
    return names;
}

// What dig reads from PowerDNS for `name` and `type`: the answer's records, one per line.
inline std::string dig(const std::string& name, const std::string& type) {
    auto run =
        exec::run({"dig", "@127.0.0.1", "-p", "53", "+short", "+time=5", "+tries=3", name, type});
    EXPECT_TRUE(run && run->ok()) << (run ? run->err : run.error().text());
    return run ? run->out : "";
}

}  // namespace tamrel::test
