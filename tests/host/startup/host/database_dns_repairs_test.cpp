// Database, DNS and resolver repairs at start: PowerDNS's configuration kept private and on the
// agent's key (checked against a real pdns_server), the stuck resolver unit masked, autoremoved
// MariaDB provider plugins reinstalled through the recording apt-get and apt-mark (the automatic
// marks read from APT's extended_states), and a stopped
// PostgreSQL 15 cluster started for real.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "certdns/dns/pdns_conf_repairs.hpp"
#include "core/config/config.hpp"
#include "core/host/group_id.hpp"
#include "core/wait/wait_until.hpp"
#include "databases/postgres_heal.hpp"
#include "databases/provider_plugins_heal.hpp"
#include "startup/host/resolver_unit.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"
#include "support/stdout_capture.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* pdnsConf = "/etc/powerdns/pdns.conf";

// The arguments of each call a recording fake logged ("SECONDS.NANOS<TAB>ARGS").
std::vector<std::string> recorded(const std::string& log) {
    // Splits the log at newlines and drops each line's time up to the first tab, so
    // "12.5<TAB>manual foo" becomes "manual foo". An empty log gives an empty list.
    std::vector<std::string> calls;
    std::string text = fileText(log);
    for (size_t start = 0; start < text.size();) {
        // On a last line without a newline, end is npos: substr then takes the rest of the text,
        // and the step below sets start to text.size(), which ends the loop.
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        // A line without a tab is kept whole, because npos + 1 wraps to 0.
        calls.push_back(line.substr(line.find('\t') + 1));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return calls;
}

// The two settings the key sync depends on: a role that includes DNS and a key to write. Tests
// change a copy to take one of them away.
Config dnsServer() {
    Config cfg;
    cfg.serverRoles = "dns";
    cfg.pdnsApiKey = "agent-key";
    return cfg;
}

// A world-readable file goes from 0644 to 0640 and to the group pdns, so the server's group can
// still read it once others cannot.
TEST(PdnsConf, OnlyAFileOthersCanReadIsTightened) {
    put(pdnsConf, "launch=gsqlite3\n", 0644);
    certdns::fixPdnsConfPermissions();
    EXPECT_EQ(modeOf(pdnsConf), 0640);
    EXPECT_EQ(ownerOf(pdnsConf), 0u);
    EXPECT_EQ(groupOf(pdnsConf), host::groupId("pdns"));

    // 0600 already shuts others out, so the repair must neither widen the mode nor hand the file
    // to the pdns group: it stays 0600 with group 0.
    put(pdnsConf, "launch=gsqlite3\n", 0600);
    certdns::fixPdnsConfPermissions();
    EXPECT_EQ(modeOf(pdnsConf), 0600);
    EXPECT_EQ(groupOf(pdnsConf), 0u);
}

TEST(PdnsConf, KeyLinesFollowTheAgentsKeyOnlyWhereThereIsOne) {
    // With no api-key line in the file there is nothing to bring into step, and the sync must not
    // add one, even though the agent has a key.
    const std::string noKey = "launch=gsqlite3\napi=yes\n";
    put(pdnsConf, noKey, 0640);
    size_t before = systemctlCalls().size();
    certdns::ensurePDNSAPIKeySync(dnsServer());
    EXPECT_EQ(fileText(pdnsConf), noKey);

    const std::string foreign = "launch=gsqlite3\n  api-key=old-key\napi=yes\n";
    put(pdnsConf, foreign, 0640);
    // The same key under a role without DNS: the differing old key has to survive, which shows
    // that the role decides and not just the presence of a key.
    Config mailOnly = dnsServer();
    mailOnly.serverRoles = "mail_gateway";
    certdns::ensurePDNSAPIKeySync(mailOnly);
    EXPECT_EQ(fileText(pdnsConf), foreign);
    EXPECT_THAT(callsSince(before), IsEmpty());

    certdns::ensurePDNSAPIKeySync(dnsServer());
    // The line is replaced where it stands, between launch and api, and loses its two leading
    // spaces. The other lines keep their text and order.
    EXPECT_EQ(fileText(pdnsConf), "launch=gsqlite3\napi-key=agent-key\napi=yes\n");
    EXPECT_EQ(modeOf(pdnsConf), 0640);
    EXPECT_EQ(groupOf(pdnsConf), host::groupId("pdns"));
    // The count in "before" dates from the start of the test, so this one restart is the only call
    // of all three syncs.
    EXPECT_THAT(callsSince(before), ElementsAre("restart pdns"));

    // With the keys equal, a further sync must neither touch the directory nor restart the server;
    // otherwise each agent start would interrupt DNS.
    before = systemctlCalls().size();
    auto state = hostState({"/etc/powerdns"});
    certdns::ensurePDNSAPIKeySync(dnsServer());
    EXPECT_EQ(hostState({"/etc/powerdns"}), state);
    EXPECT_THAT(callsSince(before), IsEmpty());
}

TEST(PdnsConf, TheZoneAPIAcceptsTheAgentsKeyAfterTheSync) {
    // The database is built anew because the schema cannot be loaded over existing tables. It must
    // belong to pdns, as the server gives up root through --setuid and --setgid.
    shell(
        "rm -f /var/lib/powerdns/pdns.sqlite3 /etc/powerdns/pdns.d/* && "
        "sqlite3 /var/lib/powerdns/pdns.sqlite3 "
        "</usr/share/pdns-backend-sqlite3/schema/schema.sqlite3.sql && "
        "chown pdns: /var/lib/powerdns/pdns.sqlite3 && install -d -o pdns /run/pdns");
    // Mode 0644 and the old key give both repairs below something to do before the server reads
    // the file.
    put(pdnsConf,
        "launch=gsqlite3\ngsqlite3-database=/var/lib/powerdns/pdns.sqlite3\n"
        "local-address=127.0.0.1\nlocal-port=5300\napi=yes\napi-key=old-key\nwebserver=yes\n"
        "webserver-address=127.0.0.1\nwebserver-port=8081\nwebserver-allow-from=127.0.0.0/8\n",
        0644);
    certdns::fixPdnsConfPermissions();
    certdns::ensurePDNSAPIKeySync(dnsServer());
    // The fake systemctl only records the restart; the server is started here with the file.
    shell(
        "{ pdns_server --daemon=no --guardian=no --disable-syslog --write-pid=no --setuid=pdns "
        "--setgid=pdns </dev/null >/var/log/pdns.test.log 2>&1 & }");
    // This client gets no agent token, since PowerDNS checks its own X-API-Key header, which
    // statusWith sets for each request.
    HttpClient api("http://127.0.0.1:8081");
    auto statusWith = [&](const std::string& key) {
        return api
            .send({.path = "/api/v1/servers/localhost/zones", .headers = {"X-API-Key: " + key}})
            .status;
    };
    // The server starts in the background, so the first requests may find no listener; polling for
    // up to 60 seconds covers that.
    ASSERT_TRUE(wait::until(60s, [&] { return statusWith("agent-key") == 200; }))
        << runShell("tail -n 20 /var/log/pdns.test.log").output;
    // Without this check, a server that accepted any key would pass too.
    EXPECT_EQ(statusWith("old-key"), 401);
    shell("pkill -x pdns_server || true");
}

TEST(ResolverUnit, MaskedOnlyWhenFailedUnderARunningSystemd) {
    // The unit is marked failed, but /run/systemd/system, the directory that shows systemd is
    // running, is gone. Not even the is-failed question may be asked.
    shell("touch /run/sandbox/units/unbound-resolvconf.failed && rm -rf /run/systemd/system");
    size_t before = systemctlCalls().size();
    startup::ensureUnboundResolvconfSuppressed();
    EXPECT_THAT(callsSince(before), IsEmpty());

    shell("mkdir -p /run/systemd/system && rm /run/sandbox/units/unbound-resolvconf.failed");
    startup::ensureUnboundResolvconfSuppressed();
    EXPECT_THAT(callsSince(before), ElementsAre("is-failed unbound-resolvconf.service"));

    // Now both conditions hold. The calls must come in this order: the question, then the mask
    // that keeps the unit from starting again, then the reset that clears its failed state.
    shell("touch /run/sandbox/units/unbound-resolvconf.failed");
    before = systemctlCalls().size();
    startup::ensureUnboundResolvconfSuppressed();
    EXPECT_THAT(callsSince(before), ElementsAre("is-failed unbound-resolvconf.service",
                                                "mask unbound-resolvconf.service",
                                                "reset-failed unbound-resolvconf.service"));
    shell("rm -rf /run/systemd/system /run/sandbox/units/unbound-resolvconf.failed");
}

TEST(ProviderPlugins, PluginNamesComeFromTheLoadLineElseTheFileName) {
    // The load line wins over the file name: provider_a.cnf yields "xyz", not "a". With no load
    // line the name is what stands between "provider_" and ".cnf", which may be empty.
    EXPECT_EQ(databases::providerPluginName("provider_a.cnf",
                                            "[mariadb]\nplugin-load-add = provider_xyz\n"),
              "xyz");
    EXPECT_EQ(databases::providerPluginName("provider_lzma.cnf", ""), "lzma");
    EXPECT_EQ(databases::providerPluginName("provider_.cnf", "# nothing\n"), "");
}

TEST(ProviderPlugins, AMissingLibraryIsReinstalledMarkedManualAndMariaDBStarted) {
    const std::string dropIn = "/etc/mysql/mariadb.conf.d/provider_xyz.cnf";
    put(dropIn, "[mariadb]\nplugin_load_add = provider_xyz\n");
    // APT's own record of automatic installs; the agent reads it rather than running apt-mark.
    put("/var/lib/apt/extended_states",
        "Package: libfoo\nArchitecture: amd64\nAuto-Installed: 1\n\n"
        "Package: mariadb-plugin-provider-xyz\nArchitecture: amd64\nAuto-Installed: 1\n\n"
        "Package: mariadb-server\nArchitecture: amd64\nAuto-Installed: 0\n");
    // recorded() reads a whole log rather than the calls since a point, so entries left by earlier
    // tests must go first.
    shell("rm -f /run/sandbox/apt-get.log /run/sandbox/apt-mark.log");
    size_t before = systemctlCalls().size();

    databases::healMariaDBProviderPlugins();

    // The exact argument list matters: the lock timeout lets apt-get wait up to 120 seconds for
    // another package run to finish instead of failing at once.
    EXPECT_THAT(recorded("/run/sandbox/apt-get.log"),
                ElementsAre("install -y --no-install-recommends -o DPkg::Lock::Timeout=120 "
                            "mariadb-plugin-provider-xyz"));
    // libfoo is marked automatic as well but is no provider plugin, so it must not appear here.
    EXPECT_THAT(recorded("/run/sandbox/apt-mark.log"),
                ElementsAre("manual mariadb-plugin-provider-xyz"));
    EXPECT_THAT(callsSince(before), Contains("start mariadb"));

    // A failed install is logged at Error, and MariaDB is still brought up.
    put("/run/sandbox/apt-get.fail", "mariadb-plugin-provider-xyz\n");
    // The first heal started MariaDB; it is stopped again so that the second heal has a reason to
    // start it.
    shell("systemctl stop mariadb");
    before = systemctlCalls().size();
    StdoutCapture out;
    databases::healMariaDBProviderPlugins();
    out.restore();
    EXPECT_THAT(
        out.text(),
        HasSubstr(R"("level":"ERROR","msg":"hardening: MariaDB provider reinstall failed)"));
    EXPECT_THAT(callsSince(before), Contains("start mariadb"));
    // A drop-in left behind would still name the absent xyz library, and the next test expects no
    // install at all.
    shell("rm -f /run/sandbox/apt-get.fail " + dropIn + " && systemctl stop mariadb");
}

TEST(ProviderPlugins, PresentLibrariesOnlyGetTheManualMark) {
    if (!fs::readFile("/usr/lib/mysql/plugin/provider_lz4.so")) {
        GTEST_SKIP() << "mariadb-plugin-provider-lz4 is not installed (scripts/bootstrap --test)";
    }
    // An existing drop-in stays as it is; the copy to /tmp merely tests for it, and its failure
    // leads to the printf that writes one.
    shell(
        "cp /etc/mysql/mariadb.conf.d/provider_lz4.cnf /tmp/ 2>/dev/null || "
        "printf '[mariadb]\\nplugin_load_add = provider_lz4\\n' "
        ">/etc/mysql/mariadb.conf.d/provider_lz4.cnf");
    put("/var/lib/apt/extended_states",
        "Package: mariadb-plugin-provider-lz4\nArchitecture: amd64\nAuto-Installed: 1\n");
    shell("rm -f /run/sandbox/apt-get.log /run/sandbox/apt-mark.log");
    size_t before = systemctlCalls().size();

    databases::healMariaDBProviderPlugins();

    EXPECT_THAT(recorded("/run/sandbox/apt-get.log"), IsEmpty());
    EXPECT_THAT(recorded("/run/sandbox/apt-mark.log"),
                ElementsAre("manual mariadb-plugin-provider-lz4"));
    // Stricter than "not started": no systemctl call may name mariadb, not even to ask for its
    // state.
    EXPECT_THAT(callsSince(before), Not(Contains(HasSubstr("mariadb"))));
}

TEST(PostgreSQLHeal, AStoppedClusterIsStartedAndNoClusterMeansNothing) {
    // Moving the configuration directory aside makes the host look as if it had no cluster; the
    // heal must then make no systemctl call.
    shell("mv /etc/postgresql /tmp/postgresql.aside");
    size_t before = systemctlCalls().size();
    databases::healPostgreSQLIfDown();
    EXPECT_THAT(callsSince(before), IsEmpty());
    shell("mv /tmp/postgresql.aside /etc/postgresql");

    // The cluster has to be down here, or the heal would have nothing to start and the next checks
    // would prove nothing.
    ASSERT_NE(runShell("pg_isready -q").status, 0);
    databases::healPostgreSQLIfDown();
    EXPECT_THAT(callsSince(before), ElementsAre("start postgresql"));
    // Asked once, without polling: the cluster must already accept connections when the heal
    // returns.
    EXPECT_EQ(runShell("pg_isready -q").status, 0);

    before = systemctlCalls().size();
    databases::healPostgreSQLIfDown();
    EXPECT_THAT(callsSince(before), IsEmpty());
    // Leaves the cluster stopped, the state this test itself requires at its beginning.
    shell("pg_ctlcluster 15 main stop");
}

}  // namespace
}  // namespace tamrel::test
