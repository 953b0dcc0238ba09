/*
 * Checks how the security audit turns facts into findings. Each check receives what was already
 * read, such as config text, command output, file modes or a time, and answers with a status, a
 * message and sometimes a fix action. The inputs are literals and the time is passed in, so the
 * results do not depend on the machine or the day. A check with nothing to judge gives no finding
 * at all, which the tests keep apart from a pass.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "security/audit/access_checks.hpp"
#include "security/audit/audit_check.hpp"
#include "security/audit/eol_dates.hpp"
#include "security/audit/hardening_checks.hpp"
#include "security/audit/isolation_checks.hpp"
#include "security/audit/software_checks.hpp"

namespace tamrel::security {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;

// Noon by default, so a case dated on a boundary day is already past that day's midnight.
AuditClock::time_point at(year_month_day day, hours h = hours(12)) {
    return sys_days(day) + h;
}

// Gives a missing finding a word of its own, so a comparison can tell it from a pass without
// dereferencing an empty optional.
std::string statusOf(const std::optional<SecurityAuditCheck>& c) {
    return c ? c->Status : "none";
}

TEST(AuditLists, AreCappedWithAMarkerAndModesShowNineBits) {
    std::vector<std::string> seven = {"a", "b", "c", "d", "e", "f", "g"};
    // Seven entries with a cap of 5 show five names and count the remaining 2. A list exactly at
    // its cap gets no marker, as the next line shows.
    EXPECT_EQ(capList(seven, 5), "a, b, c, d, e, \u2026 +2 weitere");
    EXPECT_EQ(capList({"a", "b"}, 2), "a, b");
    EXPECT_EQ(capList({}, 5), "");
    // Type and sticky bits are masked off: 040755 is shown as 0755 and 01777 as 0777.
    EXPECT_EQ(modeEntry("web1", 040755), "web1 (0755)");
    EXPECT_EQ(modeEntry("x", 01777), "x (0777)");
}

// The findings keep a fixed order, root login, password login, port, and the tests index into it.
// The settings are given in another order, with the port first.
TEST(AccessChecks, SSHSettingsGiveThreeFindings) {
    AuditFindings weak = sshAccessChecks({"22", "yes", "yes"});
    ASSERT_EQ(weak.size(), 3u);
    EXPECT_EQ(weak[0], (SecurityAuditCheck{
                           "ssh_root_login", "fail",
                           "SSH root login is enabled \u2014 this is a security risk", "ssh"}));
    EXPECT_EQ(weak[1].Status, "warn");
    EXPECT_EQ(weak[2].Message,
              "SSH runs on default port 22 \u2014 consider changing to a non-standard port");

    // The dump's old spelling reaches the check as the new one.
    SSHSettings fromDump = effectiveSSHSettings(
        SSHDirectiveReader("permitrootlogin without-password\npasswordauthentication no\nport "
                           "2222",
                           "", ""));
    // prohibit-password still lets root in with a key, so it ranks between yes, which fails, and
    // no, which passes.
    AuditFindings strong = sshAccessChecks(fromDump);
    EXPECT_EQ(strong[0].Status, "warn");
    EXPECT_EQ(
        strong[0].Message,
        "SSH root login is set to \"prohibit-password\" \u2014 consider disabling completely");
    EXPECT_EQ(strong[1].Message, "SSH password authentication is disabled (key-only)");
    EXPECT_EQ(strong[2], (SecurityAuditCheck{"ssh_port", "pass",
                                             "SSH runs on non-standard port 2222", "ssh"}));
    EXPECT_EQ(sshAccessChecks({"22", "no", "no"})[0].Status, "pass");
}

// An active unit alone proves little, since it can run with no rules loaded; the check therefore
// wants a chain too.
TEST(AccessChecks, FirewallNeedsTheUnitAndAChain) {
    EXPECT_TRUE(rulesetHasChain("table inet filter {\n\tchain input {\n\t}\n}"));
    // A chain line needs a name after the keyword; neither a bare "chain" nor the word "chains"
    // will do.
    EXPECT_FALSE(rulesetHasChain("table inet filter {\n}\n  chain \nchains"));
    EXPECT_EQ(firewallCheck(true, true).Status, "pass");
    EXPECT_THAT(firewallCheck(true, false).Message, HasSubstr("ruleset is empty"));
    // The inactive unit decides first, even when a chain is present.
    EXPECT_EQ(firewallCheck(false, true).Message,
              "nftables firewall is not active \u2014 server is unprotected");
}

TEST(AccessChecks, Fail2banJailsAreLookedForOnlyWhileItRuns) {
    // The jail names are passed although the service is stopped, to show that they are not looked
    // at: one finding comes back instead of three.
    AuditFindings stopped = fail2banChecks(false, true, "postfix proftpd");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].Check, "fail2ban_active");
    EXPECT_EQ(stopped[0].Status, "fail");

    // postfix-sasl covers mail, so only FTP is missing. The mail and FTP jails share one finding,
    // which names just the services left uncovered.
    AuditFindings partial = fail2banChecks(
        true, true, "Status\n|- Number of jail:\t2\n`- Jail list:\tsshd, postfix-sasl");
    ASSERT_EQ(partial.size(), 3u);
    EXPECT_EQ(partial[1].Status, "pass");
    EXPECT_EQ(partial[2], (SecurityAuditCheck{"fail2ban_service_jails", "warn",
                                              "fail2ban has no jail for: FTP \u2014 brute-force "
                                              "there is unprotected",
                                              ""}));
    EXPECT_THAT(fail2banChecks(true, false, "")[2].Message, HasSubstr("for: mail, FTP \u2014"));
    EXPECT_EQ(fail2banChecks(true, false, "")[1].Message, "fail2ban SSH jail is not active");
    // Other daemons count as well: dovecot stands for mail and pure-ftpd for FTP.
    EXPECT_EQ(fail2banChecks(true, true, "dovecot, pure-ftpd")[2].Status, "pass");
}

TEST(AccessChecks, UnattendedUpgradesTakeTheFirstConditionThatHolds) {
    // Spaces and tabs may stand between key and value. The package list setting is also "1" but is
    // not what turns the upgrades on.
    EXPECT_TRUE(
        periodicTriggerOn("APT::Periodic::Update-Package-Lists \"1\";\n"
                          "APT::Periodic::Unattended-Upgrade\t \"1\";\n"));
    EXPECT_FALSE(periodicTriggerOn("APT::Periodic::Unattended-Upgrade \"0\";"));
    struct Case {
        UpdateFacts facts;
        std::string status;
        std::string start;
        std::string fix;
    };
    // Each row except the passing one has a single false fact, so a wrong answer points to one
    // condition. The second and third facts give a fail rather than a warning: the service runs
    // there, but its setup falls short.
    const std::vector<Case> cases = {
        {{false, true, true, true}, "warn", "Unattended security upgrades are disabled", "updates"},
        {{true, false, false, true}, "fail", "unattended-upgrades runs but the Debian", "updates"},
        {{true, true, false, true}, "fail", "unattended-upgrades runs but its Allowed", "updates"},
        {{true, true, true, true}, "pass", "Automatic security upgrades are active", ""},
        {{true, true, true, false}, "warn", "unattended-upgrades is installed but the", "updates"},
    };
    for (const Case& c : cases) {
        SecurityAuditCheck check = unattendedUpgradesCheck(c.facts);
        EXPECT_EQ(check.Status, c.status) << c.start;
        // Only the start is compared, so the rest of a message can be reworded without touching
        // this table.
        EXPECT_TRUE(check.Message.starts_with(c.start)) << check.Message;
        EXPECT_EQ(check.FixAction, c.fix) << c.start;
    }
}

TEST(EOLDates, SixMonthsBackRollsOverAndVersionsOrder) {
    // June has no 31st, so six months before 31 December rolls over to 1 July instead of stopping
    // at 30 June. The warning period for PHP 8.1 below starts from this.
    EXPECT_EQ(monthsBefore(sys_days(2025y / 12 / 31), 6), sys_days(2025y / 7 / 1));
    EXPECT_EQ(monthsBefore(sys_days(2028y / 6 / 30), 6), sys_days(2027y / 12 / 30));
    // The minor number counts in hundredths, 8 + 2/100 = 8.02. Read as a plain decimal, 8.10 would
    // equal 8.1 and sort below 8.9; this way it is 8.10 against 8.09.
    EXPECT_EQ(phpVersionOrder(" 8.2 "), 8.02);
    EXPECT_EQ(phpVersionOrder("5.6"), 5.06);
    // A version without two numeric parts has no order at all, which is what lets entries such as
    // "tools" be passed over.
    EXPECT_FALSE(phpVersionOrder("8"));
    EXPECT_FALSE(phpVersionOrder("8.x"));
    // Below the oldest known entry means long out of support. An unknown newer version such as 9.0
    // must not fall into that group.
    EXPECT_TRUE(phpVersionBelowKnown("5.5"));
    EXPECT_FALSE(phpVersionBelowKnown("5.6"));
    EXPECT_FALSE(phpVersionBelowKnown("9.0"));
    EXPECT_TRUE(debianVersionBelowKnown(" 9 "));
    EXPECT_FALSE(debianVersionBelowKnown("10"));
    // Debian releases are whole numbers here, so 9.1 does not parse and is not called too old,
    // although 9 is.
    EXPECT_FALSE(debianVersionBelowKnown("9.1"));
}

TEST(SoftwareChecks, PHPBranchesAgainstTheEndOfLifeTable) {
    struct Case {
        std::vector<std::string> branches;
        AuditClock::time_point now;
        std::string message;  // empty: passes
    };
    // PHP 8.1 ends on 2025-12-31. On 30 June it passes, from the rollover date on it is
    // approaching its end, and at noon of the last day it already counts as ended. PHP 5.5 is
    // judged ended because it lies below the known versions, while 9.0 and tools give no
    // complaint.
    const std::vector<Case> cases = {
        {{"7.4", "8.3"},
         at(2026y / 3 / 1),
         "PHP 7.4 is end-of-life and no longer receives security updates"},
        {{"8.1", "8.3"},
         at(2025y / 7 / 2),
         "PHP 8.1 is approaching end-of-life \u2014 plan an upgrade"},
        {{"8.1", "8.3"},
         at(2025y / 12 / 30),
         "PHP 8.1 is approaching end-of-life \u2014 plan an upgrade"},
        {{"8.1", "8.3"},
         at(2025y / 12 / 31),
         "PHP 8.1 is end-of-life and no longer receives security updates"},
        {{"8.1", "8.3"}, at(2025y / 6 / 30), ""},
        {{"5.5", "9.0", "tools"},
         at(2025y / 1 / 1),
         "PHP 5.5 is end-of-life and no longer receives security updates"},
        {{"9.0", "tools"}, at(2025y / 1 / 1), ""},
    };
    for (const Case& c : cases) {
        auto check = phpEOLCheck(c.branches, c.now);
        // Checked before the dereferences below; a case without a finding would otherwise read an
        // empty optional.
        ASSERT_TRUE(check);
        EXPECT_EQ(check->Message, c.message.empty()
                                      ? "All installed PHP versions still receive security updates"
                                      : c.message);
        EXPECT_EQ(check->FixAction, c.message.empty() ? "" : "php");
    }
    // With no PHP installed there is no finding, not even a pass.
    EXPECT_FALSE(phpEOLCheck({}, at(2025y / 1 / 1)));
}

TEST(SoftwareChecks, DebianReleaseAgainstTheEndOfLifeTable) {
    struct Case {
        host::OSRelease release;
        AuditClock::time_point now;
        std::string status;
        std::string message;
    };
    // Debian 12 is supported until 2028-06. On 2028-01-01 less than six months remain, so it
    // warns, and on 2028-07-01 the date has passed. A release missing from the table fails if it
    // is older than the known ones and passes, with a message saying so, if it is not.
    const std::vector<Case> cases = {
        {{"debian", "12"},
         at(2026y / 1 / 1),
         "pass",
         "Debian 12 receives security updates until 2028-06"},
        {{"debian", "12"},
         at(2028y / 1 / 1),
         "warn",
         "Debian 12 is approaching end-of-life (2028-06) \u2014 plan an upgrade"},
        {{"debian", "12"},
         at(2028y / 7 / 1),
         "fail",
         "Debian 12 is end-of-life (support ended 2028-06) \u2014 no more security support"},
        {{"debian", "9"},
         at(2026y / 1 / 1),
         "fail",
         "Debian 9 is older than every release this build knows about \u2014 it has long stopped "
         "receiving security updates"},
        {{"debian", "14"},
         at(2026y / 1 / 1),
         "pass",
         "Debian 14 is newer than this panel build knows about \u2014 presumed supported, but the "
         "end-of-life date could not be verified"},
        {{"debian", ""},
         at(2026y / 1 / 1),
         "pass",
         "Debian  is newer than this panel build knows about \u2014 presumed supported, but the "
         "end-of-life date could not be verified"},
    };
    for (const Case& c : cases) {
        auto check = osEOLCheck(c.release, c.now);
        ASSERT_TRUE(check);
        EXPECT_EQ(check->Status, c.status) << c.message;
        EXPECT_EQ(check->Message, c.message);
    }
    // Only Debian is judged; the same number under another system's name gives no finding.
    EXPECT_FALSE(osEOLCheck({"ubuntu", "12"}, at(2026y / 1 / 1)));
}

TEST(SoftwareChecks, ServiceSettings) {
    // Components with a blank version are dropped, and if none remains there is no finding. In the
    // next case MariaDB is left out for the same reason.
    EXPECT_FALSE(componentInventoryCheck({{"nginx", ""}, {"rspamd", " "}}));
    EXPECT_EQ(componentInventoryCheck({{"nginx", "1.22.1"}, {"MariaDB", ""}, {"ProFTPD", "1.3.8"}})
                  ->Message,
              "Core services receive security support via the OS lifecycle + automatic updates: "
              "nginx 1.22.1, ProFTPD 1.3.8");

    // Directive names match in any letter case and after leading spaces. The value has to start at
    // the home directory: a commented line does not count, and a fixed path like /srv only warns.
    EXPECT_EQ(proftpdChrootCheck("ServerName x\n  defaultroot\t~ !adm\n").Status, "pass");
    EXPECT_EQ(proftpdChrootCheck("# DefaultRoot ~\nDefaultRoot /srv").Status, "warn");

    // Opportunistic TLS (may) is enough to pass; an empty level means no TLS is offered and warns.
    EXPECT_EQ(mailTLSCheck("may").Status, "pass");
    EXPECT_EQ(mailTLSCheck("").Message,
              "Postfix does not enforce TLS (smtpd_tls_security_level=\"\") \u2014 mail may "
              "transit in the clear");

    // A 1 in the first column passes whatever address follows. With 0 the address decides, and a
    // loopback one passes.
    EXPECT_EQ(mariadbBindCheck("1\t0.0.0.0").Status, "pass");
    EXPECT_EQ(mariadbBindCheck("0\t::1").Status, "pass");
    EXPECT_EQ(mariadbBindCheck("0\t0.0.0.0").Message,
              "MariaDB listens on \"0.0.0.0\" \u2014 verify the firewall blocks 3306 from outside");
    // A row without an address cannot show a local bind, so it warns instead of passing.
    EXPECT_EQ(mariadbBindCheck("0").Status, "warn");

    // Only ssl_certificate lines are counted. The key directive begins with the same letters and
    // must not be, or this text would give 3.
    EXPECT_EQ(nginxTLSCheck("  ssl_certificate /a;\n ssl_certificate_key /k;\n# x\n"
                            "\tssl_certificate /b;")
                  .Message,
              "nginx serves HTTPS on 2 virtual host(s) with a TLS certificate");
    EXPECT_EQ(nginxTLSCheck("ssl_certificate_key /k;").Status, "warn");
}

TEST(SoftwareChecks, DNSSECAndQuota) {
    const std::string keys =
        "Zone                          Type Size    Algorithm    ID   Location    Keytag\n"
        "signed.test                   CSK  256     ECDSAP256SHA256 1 cryptokeys  12345\n"
        "other.test.                   CSK  256     ECDSAP256SHA256 2 cryptokeys  2345\n";
    // The final dot is ignored on both sides: signed.test. finds the entry without one, and
    // other.test the entry with one.
    EXPECT_TRUE(zoneHasDNSSECKey(keys, "signed.test."));
    EXPECT_TRUE(zoneHasDNSSECKey(keys, "other.test"));
    EXPECT_FALSE(zoneHasDNSSECKey(keys, "plain.test"));
    // Nothing is left of this name once spaces and the dot are gone, and an empty name must not
    // match some row.
    EXPECT_FALSE(zoneHasDNSSECKey(keys, " . "));
    // The bracketed log line is not a zone, so three zones remain, of which signed.test and
    // other.test have a key.
    EXPECT_EQ(dnssecCheck("[warning] x\nsigned.test.\nplain.test\nother.test\n", keys)->Message,
              "DNSSEC signed on 2 of 3 DNS zone(s) \u2014 DNSSEC is optional per zone");
    EXPECT_FALSE(dnssecCheck("[error] cannot\n\n", keys));

    EXPECT_TRUE(
        quotaActiveFrom("*** Report for user quotas on device /dev/sda1\n"
                        "                        Block limits                File limits\n"
                        "User            used    soft    hard  grace    used  soft  hard"));
    // The word User alone is not enough, since error output can hold it too; the report's column
    // header is needed.
    EXPECT_FALSE(
        quotaActiveFrom("repquota: Quota file not found or has wrong format.\n"
                        "No Quota Enabled\nUser "));
    EXPECT_FALSE(quotaActiveFrom(""));
    EXPECT_EQ(diskQuotaCheck(true).Status, "pass");
    EXPECT_THAT(diskQuotaCheck(false).Message,
                HasSubstr("quotaon (siehe Dokumentation: Admin \u2192 Festplatten-Quota)."));
}

TEST(IsolationChecks, PoolsTmpDirsWebRootsAndSecrets) {
    // a.conf has both settings, one in capitals and after a space, so letter case and indentation
    // do not matter. In b.conf the only setting is commented out, which makes it the one pool
    // named in both findings.
    AuditFindings pools = phpPoolHardeningChecks(
        {{"a.conf", "php_admin_value[open_basedir] = /x\n PHP_ADMIN_VALUE[disable_functions]=exec"},
         {"b.conf", ";php_admin_value[open_basedir] = /x\n"}});
    ASSERT_EQ(pools.size(), 2u);
    EXPECT_EQ(pools[0].Message,
              "open_basedir fehlt in 1 von 2 Kunden-PHP-Pools (b.conf) \u2014 betroffene Sites "
              "können auf Dateien anderer Kunden zugreifen");
    EXPECT_EQ(pools[1].Status, "fail");
    EXPECT_THAT(pools[1].Message, HasSubstr("in 1 von 2 Kunden-PHP-Pools (b.conf)"));
    // Without customer pools there is nothing to report, neither a pass nor a failure.
    EXPECT_TRUE(phpPoolHardeningChecks({}).empty());

    // web1 has the right mode but its last flag is false, so a wrong owner alone is enough. web2
    // does not exist and web4 is open to all. Only web3 is right, which makes 3 of 4.
    auto tmp = tmpIsolationCheck({{"web1", true, true, 040700, false},
                                  {"web2", false},
                                  {"web3", true, true, 040700, true},
                                  {"web4", true, true, 041777, true}});
    EXPECT_EQ(tmp->Message,
              "3 von 4 Kunden-/tmp-Verzeichnissen sind falsch (web1 (0700), web2 (fehlt), web4 "
              "(0777)) \u2014 erwartet 0700 mit dem Kunden als Besitzer; Sessions und Uploads "
              "können dort zwischen Kunden sichtbar werden");
    // The same mode without the directory bit passes too, as only the permission bits are
    // compared.
    EXPECT_EQ(statusOf(tmpIsolationCheck({{"web3", true, true, 0700, true}})), "pass");
    EXPECT_EQ(statusOf(tmpIsolationCheck({})), "none");

    // 0751 gives others the execute bit, which is enough to enter the directory. The entry without
    // a mode counts among the 3 but is not reported as open.
    auto roots = webrootPermCheck({{"a", 0751}, {"b", 0710}, {"c", std::nullopt}});
    EXPECT_EQ(roots->Message,
              "1 von 3 Kunden-Webroots sind für andere Nutzer zugänglich (a (0751)) \u2014 "
              "erwartet 0710 user:www-data");
    EXPECT_EQ(statusOf(webrootPermCheck({{"b", 0710}})), "pass");

    // Group read alone, 0640, is already too much for a secrets file; the correct agent.env is not
    // named.
    auto secrets = panelSecretsCheck({{"api.env", 0640}, {"agent.env", 0600}});
    EXPECT_EQ(secrets->Message,
              "Panel-Secrets sind zu weit lesbar (api.env (0640)) \u2014 erwartet 0600 root:root; "
              "enthalten JWT_SECRET, DB_PASSWORD und AGENT_TOKEN");
    EXPECT_EQ(panelSecretsCheck({{"agent.env", 0600}})->Message,
              "Panel-Secrets (1 Datei(en) in /etc/tamrel) sind root-only \u2014 JWT_SECRET, "
              "DB_PASSWORD und AGENT_TOKEN für Kunden-PHP unlesbar");
    EXPECT_EQ(statusOf(panelSecretsCheck({})), "none");
}

TEST(IsolationChecks, GrantsFailureIsAWarningNeverAPass) {
    // Grants that could not be read say nothing about the accounts, so the answer is a warning and
    // not a pass.
    EXPECT_EQ(mariadbGrantsCheck(std::unexpected(Error("mysql query: exit status 1"))).Status,
              "warn");
    // Output with only a line break means no account was listed, the good case, unlike a failed
    // query.
    EXPECT_EQ(mariadbGrantsCheck(std::string("\n")).Status, "pass");
    EXPECT_EQ(mariadbGrantsCheck(std::string("shop@% \nblog@localhost\n")).Message,
              "2 Datenbankkonto/-konten haben serverweite Rechte (shop@%, blog@localhost) \u2014 "
              "diese können die Datenbanken aller anderen Kunden lesen");
}

TEST(HardeningChecks, TLSChainsHeadersAlgorithmsAndBanner) {
    // An empty configuration means there is no FTP server to judge.
    EXPECT_FALSE(ftpTLSCheck(""));
    // ctrl protects the login channel and is enough to pass. TLS offered but not required warns,
    // and TLS switched off fails; the commented TLSRequired there changes nothing.
    EXPECT_EQ(ftpTLSCheck("<IfModule mod_tls.c>\n  TLSEngine on\n  TLSRequired  ctrl\n")->Status,
              "pass");
    EXPECT_EQ(ftpTLSCheck("TLSEngine on\nTLSRequired off\n")->FixAction, "ftp");
    EXPECT_EQ(ftpTLSCheck("TLSEngine on\nTLSRequired off\n")->Status, "warn");
    EXPECT_EQ(ftpTLSCheck("TLSEngine off\n#TLSRequired on\n")->Status, "fail");

    std::vector<ChainFile> chains;
    // Makes seven entries, a to g, with a single certificate each. With full.test, whose chain
    // holds two, that gives 7 of 8, and the list shows five names and +2.
    for (char c = 'a'; c < 'h'; ++c) chains.push_back({std::string(1, c) + ".test", 1});
    chains.push_back({"full.test", 2});
    EXPECT_EQ(sslChainCheck(chains)->Message,
              "7 von 8 Zertifikaten liefern nur das Endzertifikat ohne Zwischenzertifikat "
              "(a.test, b.test, c.test, d.test, e.test, \u2026 +2 weitere) \u2014 Browser "
              "verzeihen das meist, Mail-Clients und API-Aufrufe nicht");
    EXPECT_EQ(sslChainCheck({{"full.test", 3}})->Status, "pass");
    EXPECT_FALSE(sslChainCheck({}));

    EXPECT_FALSE(clickjackingCheck(""));
    EXPECT_EQ(clickjackingCheck("server {\n}\n")->Status, "warn");
    EXPECT_THAT(clickjackingCheck("  add_header X-Frame-Options SAMEORIGIN always;")->Message,
                HasSubstr("aktiv (X-Frame-Options)"));
    // When both headers are set, the message names the Content-Security-Policy one, even though
    // X-Frame-Options stands first.
    EXPECT_THAT(clickjackingCheck("add_header X-Frame-Options DENY;\nadd_header "
                                  "Content-Security-Policy \"frame-ancestors 'none'\";")
                    ->Message,
                HasSubstr("aktiv (Content-Security-Policy: frame-ancestors)"));

    // Blank output means the settings could not be seen, so no finding is made rather than a pass.
    EXPECT_FALSE(sshCryptoCheck(" \n"));
    EXPECT_EQ(sshCryptoCheck("ciphers chacha20-poly1305@openssh.com\nmacs hmac-sha2-256")->Status,
              "pass");
    // Six weak entries: three ciphers, two MACs and the SHA-1 key exchange. Names are lowered and
    // grouped, so 3DES-CBC becomes 3des-cbc and arcfour256 shows as arcfour. This list is capped
    // at 4, hence +2.
    auto weak = sshCryptoCheck(
        "ciphers aes128-cbc,3DES-CBC,arcfour256\nmacs hmac-sha1-etm@openssh.com,hmac-md5\n"
        "kexalgorithms diffie-hellman-group14-sha1");
    EXPECT_EQ(weak->Message,
              "SSH bietet 6 veraltete Verfahren an (3des-cbc (Cipher), aes128-cbc (Cipher), "
              "arcfour (Cipher), hmac-md5 (MAC), \u2026 +2 weitere) \u2014 in "
              "Schwachstellen-Scans regelmäßig als Finding");
    EXPECT_EQ(weak->FixAction, "ssh");

    // Any value other than off counts as showing the version, build included, and one such line
    // outweighs the global off.
    EXPECT_EQ(serverBannerCheck("server_tokens off;\nserver {\n  server_tokens build;\n}").Message,
              "Mindestens ein Vhost setzt server_tokens explizit auf on \u2014 dort sendet nginx "
              "seine Versionsnummer, auch wenn global off gesetzt ist");
    // Indentation and a space before the semicolon are accepted. In the next case the directive is
    // commented out, so it is treated as not set.
    EXPECT_EQ(serverBannerCheck("\tserver_tokens off ;").Status, "pass");
    EXPECT_THAT(serverBannerCheck("# server_tokens off;").Message,
                HasSubstr("server_tokens ist nicht off"));
}

}  // namespace
}  // namespace tamrel::security
