// DNS-01 through the running agent with the real certbot and its RFC 2136 plugin: PowerDNS takes
// the TSIG-signed updates and pebble, resolving through it, validates them.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/pebble.hpp"
#include "support/site_pages.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// PowerDNS on 127.0.0.1:53 with the zone dns.test open to updates signed with the key "acme.";
// returns the key's secret. Its settings lie in a folder of their own, whatever the agent's start
// made of /etc/powerdns/pdns.conf.
std::string startUpdatablePowerDNS() {
    // The old database is deleted first because the schema can only be loaded into an empty one.
    // Updates are accepted from loopback addresses, and for this zone they must be signed with the
    // key. The server runs in its own session with its streams redirected, so that the shell
    // command can return while it keeps running.
    shell(
        "rm -f /var/lib/powerdns/pdns.sqlite3 && mkdir -p /var/lib/powerdns /etc/powerdns/test && "
        "sqlite3 /var/lib/powerdns/pdns.sqlite3 "
        "< /usr/share/pdns-backend-sqlite3/schema/schema.sqlite3.sql && "
        "chown -R pdns: /var/lib/powerdns && "
        "printf 'launch=gsqlite3\\ngsqlite3-database=/var/lib/powerdns/pdns.sqlite3\\n"
        "local-address=127.0.0.1\\nlocal-port=53\\ndnsupdate=yes\\n"
        "allow-dnsupdate-from=127.0.0.0/8\\n' > /etc/powerdns/test/pdns.conf && "
        "pdnsutil=\"pdnsutil --config-dir=/etc/powerdns/test\" && "
        "$pdnsutil create-zone dns.test ns1.dns.test >/dev/null && "
        "$pdnsutil add-record dns.test ns1 A 127.0.0.1 >/dev/null && "
        "$pdnsutil add-record dns.test @ A 127.0.0.1 >/dev/null && "
        "$pdnsutil generate-tsig-key acme. hmac-sha256 >/dev/null && "
        "$pdnsutil set-meta dns.test TSIG-ALLOW-DNSUPDATE acme. >/dev/null && "
        "install -d -o pdns /run/pdns && "
        "(setsid pdns_server --config-dir=/etc/powerdns/test --daemon=no --guardian=no "
        "--disable-syslog --write-pid=no --setuid=pdns --setgid=pdns </dev/null >/run/pdns.log "
        "2>&1 &)");
    // configure=False ignores the system's resolver settings, so the answer can only come from the
    // server just started.
    EXPECT_TRUE(wait::until(30s, [] {
        return runShell(
                   "/usr/bin/python3 -c \"import dns.resolver as r; x=r.Resolver(configure=False); "
                   "x.nameservers=['127.0.0.1']; x.resolve('dns.test','A')\"")
                   .status == 0;
    })) << fileText("/run/pdns.log");
    // "acme. hmac-sha256 SECRET"
    const std::string line =
        runShell("pdnsutil --config-dir=/etc/powerdns/test list-tsig-keys | grep '^acme'").output;
    // In "acme. hmac-sha256 SECRET\n" the last space is at 17 and the last character before the
    // newline at 23, so 23 - 17 = 6 characters are taken from position 18. Empty output gives an
    // empty string: npos + 1 wraps to 0 and the length is npos - npos = 0.
    return line.substr(line.rfind(' ') + 1, line.find_last_not_of("\n") - line.rfind(' '));
}

class CertbotDNS01 : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // PowerDNS has to answer before pebble starts, since pebble resolves the challenge names
        // through it. The secret is kept for the request the test sends.
        secret = startUpdatablePowerDNS();
        startPebble("127.0.0.1:53");
        startAgent({.env = {{"REQUESTS_CA_BUNDLE", pebbleCABundle}}});
    }
    static inline std::string secret;
};

TEST_F(CertbotDNS01, RFC2136IssuesTheLineageAndKeepsTheCredentialsPrivate) {
    // The start-up helper reports problems without stopping the suite, so a missing key is caught
    // here and not as an obscure certbot error.
    ASSERT_FALSE(secret.empty());
    // The plugin alone waits 30 seconds for the records to spread, so the request needs a long
    // timeout.
    HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(600));
    HttpResponse r = slow.post("/api/v1/ssl/obtain", Json{{"domain", "dns.test"},
                                                          {"email", "admin@dns.test"},
                                                          {"validation_method", "dns-rfc2136"},
                                                          {"dns_credentials",
                                                           {{"server", "127.0.0.1"},
                                                            {"name", "acme."},
                                                            {"secret", secret},
                                                            {"algorithm", "hmac-sha256"}}}});
    ASSERT_EQ(r.status, 200) << r.body << fileText("/var/log/letsencrypt/letsencrypt.log");
    EXPECT_EQ(r.json()["message"], "SSL certificate obtained successfully");
    EXPECT_TRUE(exists("/etc/letsencrypt/live/dns.test/fullchain.pem"));
    // The file holds the TSIG secret, so nobody but its owner may read it.
    EXPECT_EQ(modeOf("/etc/tamrel/acme/dns-dns.test.ini"), 0600u);
    // The credentials reach certbot as the path of that file, which keeps the secret off the
    // command line.
    EXPECT_THAT(certbotCalls().back(),
                HasSubstr("--dns-rfc2136 --dns-rfc2136-credentials "
                          "/etc/tamrel/acme/dns-dns.test.ini --dns-rfc2136-propagation-seconds 30 "
                          "-d dns.test"));
}

}  // namespace
}  // namespace tamrel::test
