// The security audit through the API on a host the test prepares: the real sshd and nginx dumps,
// nft, fail2ban with polling jails, postconf, mariadbd, pdnsutil on the SQLite backend, the
// sandbox's apt-cache policy, ProFTPD files, certificates made by openssl, customers with their
// pools, temporary directories and web roots, and the sandbox's repquota. sshd and nginx are
// reached through counting wrappers, so the test sees that each dump is taken once per audit.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/nginx/nginx_version.hpp"
#include "core/powerdns/powerdns_version.hpp"
#include "core/sshd/sshd_paths.hpp"
#include "host/certdns/dns/powerdns.hpp"
#include "host/security/security_fixture.hpp"
#include "startup/ssh/ssh_hardening.hpp"
#include "support/agent_suite.hpp"
#include "support/database_servers.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* wrapDir = "/tmp/auditwrap";
constexpr const char* dumpLog = "/tmp/auditwrap/dumps";
constexpr const char* quotaReport = "/run/sandbox/quota/report";
constexpr const char* autoUpgrades = "/etc/apt/apt.conf.d/20auto-upgrades";
constexpr const char* originsFile = "/etc/apt/apt.conf.d/50unattended-upgrades";
constexpr const char* securityList =
    "/var/lib/apt/lists/deb.debian.org_debian-security_dists_bookworm-security_main_binary-amd64_"
    "Packages";
constexpr const char* clientOverride = "/etc/mysql/conf.d/zz-audit-test.cnf";

// A self-signed certificate and key at `dir`/cert.pem and `dir`/key.pem.
void makeCertificate(const std::string& dir, const std::string& name) {
    shell("mkdir -p " + dir +
          " && openssl req -x509 -newkey ec -pkeyopt "
          "ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=" +
          name + " -keyout " + dir + "/key.pem -out " + dir + "/cert.pem 2>/dev/null");
}

void prepareSSH() {
    // Root's login in the old spelling, which the dump prints as it is; two outdated algorithms.
    prepareSSHServerConfig();
    shell(
        "printf 'Port 2222\\nPermitRootLogin without-password\\nPasswordAuthentication no\\n"
        "Ciphers aes128-cbc,aes256-ctr\\nMACs hmac-sha1,hmac-sha2-256\\n' > "
        "/etc/ssh/sshd_config.d/tamrel.conf");
}

void prepareNginx() {
    // Two HTTPS server blocks; the panel's own vhost with the frame header; one vhost that shows
    // the version although nginx.conf hides it. Let's Encrypt holds one leaf-only chain.
    makeCertificate("/etc/letsencrypt/live/leaf.test", "leaf.test");
    makeCertificate("/etc/letsencrypt/live/full.test", "full.test");
    shell(
        "cd /etc/letsencrypt/live && cp leaf.test/cert.pem leaf.test/fullchain.pem && "
        "cat full.test/cert.pem full.test/cert.pem > full.test/fullchain.pem && "
        "rm -rf /etc/nginx/sites-enabled/* /etc/nginx/conf.d/* && "
        "printf 'events {}\\nhttp {\\n    server_tokens off;\\n    include "
        "/etc/nginx/conf.d/*.conf;\\n    include /etc/nginx/sites-enabled/*;\\n}\\n' > "
        "/etc/nginx/nginx.conf && "
        "printf 'server {\\n    listen 127.0.0.1:8443 ssl;\\n    server_name panel.test;\\n    "
        "ssl_certificate /etc/letsencrypt/live/full.test/fullchain.pem;\\n    "
        "ssl_certificate_key /etc/letsencrypt/live/full.test/key.pem;\\n    add_header "
        "X-Frame-Options SAMEORIGIN always;\\n}\\n' > "
        "/etc/nginx/sites-enabled/tamrel-sitedesk.conf && "
        "printf 'server {\\n    listen 127.0.0.1:8444 ssl;\\n    server_name leaf.test;\\n    "
        "server_tokens build;\\n    ssl_certificate "
        "/etc/letsencrypt/live/leaf.test/fullchain.pem;\\n    ssl_certificate_key "
        "/etc/letsencrypt/live/leaf.test/key.pem;\\n}\\n' > "
        "/etc/nginx/sites-enabled/leaf.test.conf");
}

void prepareCustomers() {
    // web1 is set up right; web2's /tmp belongs to root and its web root is open to others;
    // web3 has no /tmp directory. Pools: web1's sets both limits, web2's neither, www.conf is
    // never examined.
    shell(
        "mount -t tmpfs -o mode=0755 tmpfs /var/www/customers 2>/dev/null || { mkdir -p "
        "/var/www/customers && mount -t tmpfs -o mode=0755 tmpfs /var/www/customers; } && "
        "for u in web1 web2 web3; do id $u >/dev/null 2>&1 || useradd -M -d /var/www/customers/$u "
        "$u; mkdir -p /var/www/customers/$u; done && chmod 0710 /var/www/customers/web1 && "
        "chmod 0751 /var/www/customers/web2 && chmod 0700 /var/www/customers/web3 && "
        "install -d -m 0700 -o web1 /tmp/web1 && install -d -m 0700 /tmp/web2 && "
        "mount -t tmpfs tmpfs /etc/php && mkdir -p /etc/php/5.5 /etc/php/9.0 /etc/php/tools "
        "/etc/php/7.4/fpm/pool.d && printf '[web1]\\nphp_admin_value[open_basedir] = "
        "/var/www/customers/web1\\nphp_admin_value[disable_functions] = exec\\n' > "
        "/etc/php/7.4/fpm/pool.d/web1.conf && printf '[web2]\\nuser = web2\\n' > "
        "/etc/php/7.4/fpm/pool.d/web2.conf && printf '[www]\\n' > "
        "/etc/php/7.4/fpm/pool.d/www.conf");
    // Panel secrets: one readable by its group.
    shell(
        "install -d -m 0755 /etc/tamrel && install -m 0640 /dev/null /etc/tamrel/api.env && "
        "install -m 0600 /dev/null /etc/tamrel/zz-agent.env");
}

void prepareServices() {
    // ProFTPD offers TLS without requiring it and chroots through a drop-in.
    shell(
        "mkdir -p /etc/proftpd/conf.d && printf 'ServerName audit\\nTLSEngine on\\n' > "
        "/etc/proftpd/proftpd.conf && rm -f /etc/proftpd/conf.d/* && printf 'DefaultRoot ~\\n' > "
        "/etc/proftpd/conf.d/tamrel.conf");
    // Debian 9 is older than every release the agent knows; PHP 5.5 and 7.4 ended long ago.
    shell("rm -f /etc/os-release && printf 'ID=debian\\nVERSION_ID=\"9\"\\n' > /etc/os-release");
    // APT: the security suite alone, its origin allowed, the periodic run on.
    shell(
        std::string("rm -rf /etc/apt/sources.list.d/* /var/lib/apt/lists && mkdir -p "
                    "/var/lib/apt/lists/partial && echo 'deb http://deb.debian.org/debian-security "
                    "bookworm-security main' > /etc/apt/sources.list && touch ") +
        securityList +
        " && printf 'Unattended-Upgrade::Origins-Pattern {\\n "
        "\"origin=Debian,codename=${distro_codename}-security\";\\n};\\n' > " +
        originsFile +
        " && printf 'APT::Periodic::Update-Package-Lists \"1\";\\n"
        "APT::Periodic::Unattended-Upgrade \"1\";\\n' > " +
        autoUpgrades + " && systemctl start unattended-upgrades");
    // fail2ban runs sshd and postfix-sasl on small log files, with nftables for its bans; the
    // other jails the agent's start-up writes are switched off, as the sandbox has no journal.
    std::ofstream jails("/etc/fail2ban/jail.d/zz-audit.local");
    jails << "[DEFAULT]\nbackend = polling\n";
    for (const char* jail : {"sshd", "postfix-sasl"}) {
        jails << "[" << jail
              << "]\nenabled = true\nbackend = polling\nlogpath = /var/log/f2b-audit/" << jail
              << ".log\n";
    }
    for (const char* jail : {"postfix", "dovecot", "proftpd", "tamrel-wp-login"}) {
        jails << "[" << jail << "]\nenabled = false\n";
    }
    jails.close();
    shell(
        "mkdir -p /var/log/f2b-audit /run/sandbox/units /run/sandbox/quota && touch "
        "/var/log/f2b-audit/sshd.log /var/log/f2b-audit/postfix-sasl.log "
        "/run/sandbox/units/fail2ban.real && systemctl start fail2ban");
    // MariaDB, one customer account with rights on every database, and PowerDNS with one signed
    // and one unsigned zone.
    startMariaDB();
    mysqlRoot(
        "CREATE USER IF NOT EXISTS 'shop'@'%' IDENTIFIED BY 'x'; GRANT SELECT ON *.* TO "
        "'shop'@'%'");
    startPowerDNS();
    shell(fmt::format(
        "{0} create-zone signed.test ns1.signed.test >/dev/null && {0} secure-zone signed.test "
        ">/dev/null && {0} create-zone plain.test ns1.plain.test >/dev/null",
        pdnsutil));
    // Quotas are active on /.
    std::ofstream(quotaReport)
        << "*** Report for user quotas on device /dev/sda1\n"
           "Block grace time: 7days; Inode grace time: 7days\n"
           "                        Block limits                File limits\n"
           "User            used    soft    hard  grace    used  soft  hard  "
           "grace\nroot      --  1000       0       0            10     0     0\n";
}

// The ids of an audit's findings in their order.
std::vector<std::string> idsOf(const Json& findings) {
    std::vector<std::string> ids;
    for (const Json& f : findings) ids.push_back(f["check"]);
    return ids;
}

// The finding with the id, or null.
Json findingOf(const Json& findings, const std::string& id) {
    for (const Json& f : findings) {
        if (f["check"] == id) return f;
    }
    return nullptr;
}

Json finding(const std::string& id, const std::string& status, const std::string& message,
             const std::string& fix = "") {
    return {{"check", id}, {"status", status}, {"message", message}, {"fix_action", fix}};
}

class SecurityAuditTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        prepareSSH();
        prepareNginx();
        prepareServices();
        // sshd and nginx through wrappers that log their dumps; the firewall seeded by the agent
        // is loaded by the nftables unit from the file the agent saves.
        for (const char* tool : {"sshd", "nginx"}) {
            shell(std::string("mkdir -p ") + wrapDir +
                  " && printf '#!/bin/sh\\n[ \"$1\" = -T ] && "
                  "echo " +
                  tool + " >> " + dumpLog + "\\nexec /usr/sbin/" + tool + " \"$@\"\\n' > " +
                  wrapDir + "/" + tool + " && chmod 755 " + wrapDir + "/" + tool);
        }
        // Customers' directories come after the agent's start-up, which owns /etc/tamrel.
        startAgent({.env = {{"PATH", std::string(wrapDir) + ":" + std::getenv("PATH")}}});
        // The agent's start drops weak MACs in a drop-in of its own; the prepared host keeps the
        // two outdated algorithms it was given.
        shell(std::string("rm -f ") + sshd::sshdCryptoDropInPath);
        // The start's mail repairs offer TLS; the prepared host's Postfix offers none.
        shell("postconf -e smtpd_tls_security_level=");
        prepareCustomers();
        shell("systemctl start nftables");
    }

    static Json audit() {
        HttpResponse r = client->get("/api/v1/security/audit");
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["error"], nullptr);
        EXPECT_EQ(r.json()["message"], "OK");
        return r.json()["data"];
    }
};

TEST_F(SecurityAuditTest, APreparedHostGivesEveryFindingInOrder) {
    shell(std::string("rm -f ") + dumpLog);
    Json findings = audit();
    EXPECT_EQ(fileText(dumpLog), "sshd\nnginx\n") << "each dump once per audit";

    EXPECT_THAT(idsOf(findings),
                ::testing::ElementsAre(
                    "ssh_root_login", "ssh_password_auth", "ssh_port", "firewall_active",
                    "fail2ban_active", "fail2ban_ssh_jail", "fail2ban_service_jails",
                    "unattended_upgrades", "php_eol_version", "os_eol", "component_inventory",
                    "proftpd_chroot", "mail_tls", "mariadb_local_bind", "nginx_tls",
                    "powerdns_dnssec", "disk_quota", "php_open_basedir", "php_disable_functions",
                    "tmp_isolation", "webroot_perm", "panel_secrets_perm", "mariadb_grants",
                    "ftp_tls", "ssl_chain", "clickjacking_header", "ssh_crypto", "server_banner"));
    std::vector<Json> expected = {
        finding("ssh_root_login", "warn",
                "SSH root login is set to \"prohibit-password\" \u2014 consider disabling "
                "completely",
                "ssh"),
        finding("ssh_password_auth", "pass", "SSH password authentication is disabled (key-only)",
                "ssh"),
        finding("ssh_port", "pass", "SSH runs on non-standard port 2222", "ssh"),
        finding("firewall_active", "pass", "nftables firewall is active and its ruleset is loaded",
                "firewall"),
        finding("fail2ban_active", "pass", "fail2ban is active", "fail2ban"),
        finding("fail2ban_ssh_jail", "pass", "fail2ban SSH jail (sshd) is active", "fail2ban"),
        finding("fail2ban_service_jails", "warn",
                "fail2ban has no jail for: FTP \u2014 brute-force there is unprotected"),
        finding("unattended_upgrades", "pass",
                "Automatic security upgrades are active and pulling from the Debian security "
                "repository"),
        finding("php_eol_version", "fail",
                "PHP 5.5, 7.4 is end-of-life and no longer receives security updates", "php"),
        finding("os_eol", "fail",
                "Debian 9 is older than every release this build knows about \u2014 it has long "
                "stopped receiving security updates"),
        nullptr,  // component_inventory: the host's versions, below
        finding("proftpd_chroot", "pass",
                "FTP/SFTP users are chrooted to their home directory (DefaultRoot ~)"),
        finding("mail_tls", "warn",
                "Postfix does not enforce TLS (smtpd_tls_security_level=\"\") \u2014 mail may "
                "transit in the clear"),
        finding("mariadb_local_bind", "pass",
                "MariaDB is not reachable over the network (socket / loopback only)"),
        finding("nginx_tls", "pass",
                "nginx serves HTTPS on 2 virtual host(s) with a TLS certificate"),
        finding("powerdns_dnssec", "pass",
                "DNSSEC signed on 1 of 2 DNS zone(s) \u2014 DNSSEC is optional per zone"),
        finding("disk_quota", "pass",
                "Festplatten-Quota auf / aktiv \u2014 per-Kunde Disk- und Inode-Limits werden "
                "durchgesetzt"),
        finding("php_open_basedir", "fail",
                "open_basedir fehlt in 1 von 2 Kunden-PHP-Pools (web2.conf) \u2014 betroffene "
                "Sites können auf Dateien anderer Kunden zugreifen",
                "php"),
        finding("php_disable_functions", "fail",
                "disable_functions fehlt in 1 von 2 Kunden-PHP-Pools (web2.conf) \u2014 PHP kann "
                "dort Systembefehle ausführen",
                "php"),
        finding("tmp_isolation", "fail",
                "2 von 3 Kunden-/tmp-Verzeichnissen sind falsch (web2 (0700), web3 (fehlt)) "
                "\u2014 erwartet 0700 mit dem Kunden als Besitzer; Sessions und Uploads können "
                "dort zwischen Kunden sichtbar werden"),
        finding("webroot_perm", "fail",
                "1 von 3 Kunden-Webroots sind für andere Nutzer zugänglich (web2 (0751)) \u2014 "
                "erwartet 0710 user:www-data"),
        finding("panel_secrets_perm", "fail",
                "Panel-Secrets sind zu weit lesbar (api.env (0640)) \u2014 erwartet 0600 "
                "root:root; enthalten JWT_SECRET, DB_PASSWORD und AGENT_TOKEN"),
        finding("mariadb_grants", "fail",
                "1 Datenbankkonto/-konten haben serverweite Rechte (shop@%) \u2014 diese können "
                "die Datenbanken aller anderen Kunden lesen"),
        finding("ftp_tls", "warn",
                "ProFTPD bietet TLS an, erzwingt es aber nicht (TLSRequired fehlt) \u2014 Clients "
                "können weiterhin unverschlüsselt anmelden",
                "ftp"),
        finding("ssl_chain", "warn",
                "1 von 2 Zertifikaten liefern nur das Endzertifikat ohne Zwischenzertifikat "
                "(leaf.test) \u2014 Browser verzeihen das meist, Mail-Clients und API-Aufrufe "
                "nicht",
                "ssl"),
        finding("clickjacking_header", "pass",
                "Clickjacking-Schutz im Panel-Vhost aktiv (X-Frame-Options) \u2014 die Oberfläche "
                "kann nicht in fremde Seiten eingebettet werden"),
        finding("ssh_crypto", "warn",
                "SSH bietet 2 veraltete Verfahren an (aes128-cbc (Cipher), hmac-sha1 (MAC)) "
                "\u2014 in Schwachstellen-Scans regelmäßig als Finding",
                "ssh"),
        finding("server_banner", "warn",
                "Mindestens ein Vhost setzt server_tokens explizit auf on \u2014 dort sendet nginx "
                "seine Versionsnummer, auch wenn global off gesetzt ist"),
    };
    ASSERT_EQ(findings.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        if (!expected[i].is_null()) EXPECT_EQ(findings[i], expected[i]);
    }
    const std::string inventory = findings[10]["message"];
    EXPECT_THAT(inventory, StartsWith("Core services receive security support via the OS "
                                      "lifecycle + automatic updates: nginx " +
                                      nginx::version() + ", MariaDB "));
    EXPECT_THAT(inventory, HasSubstr("PowerDNS " + host::parsePowerDNSVersion()));
}

TEST_F(SecurityAuditTest, TheFirewallMustRunWithARuleset) {
    shell("nft flush ruleset");
    EXPECT_EQ(findingOf(audit(), "firewall_active"),
              finding("firewall_active", "fail",
                      "nftables is running but its ruleset is empty \u2014 the service reports "
                      "active because it loaded once, the server is currently unprotected",
                      "firewall"));
    shell("systemctl stop nftables");
    EXPECT_EQ(findingOf(audit(), "firewall_active")["message"],
              "nftables firewall is not active \u2014 server is unprotected");
    shell("systemctl start nftables");
}

TEST_F(SecurityAuditTest, StoppedFail2banHidesItsJailFindings) {
    shell("systemctl stop fail2ban");
    Json findings = audit();
    EXPECT_EQ(
        findingOf(findings, "fail2ban_active"),
        finding("fail2ban_active", "fail",
                "fail2ban is not running \u2014 brute-force protection is disabled", "fail2ban"));
    EXPECT_EQ(findingOf(findings, "fail2ban_ssh_jail"), nullptr);
    EXPECT_EQ(findingOf(findings, "fail2ban_service_jails"), nullptr);
    shell("systemctl start fail2ban");
}

TEST_F(SecurityAuditTest, UpdatesNeedTheServiceTheSuiteTheOriginsAndTheTrigger) {
    auto updates = [] { return findingOf(audit(), "unattended_upgrades"); };
    shell(std::string("sed -i 's/Unattended-Upgrade \"1\"/Unattended-Upgrade \"0\"/' ") +
          autoUpgrades);
    EXPECT_THAT(updates()["message"].get<std::string>(),
                StartsWith("unattended-upgrades is installed but the periodic trigger"));
    shell(std::string("sed -i 's/-security/-updates/' ") + originsFile);
    EXPECT_THAT(updates()["message"].get<std::string>(), HasSubstr("Allowed-Origins"));
    shell(std::string("mv ") + securityList + " /tmp/security-list");
    EXPECT_EQ(updates()["status"], "fail");
    EXPECT_THAT(updates()["message"].get<std::string>(), HasSubstr("(<codename>-security)"));
    shell("systemctl stop unattended-upgrades");
    EXPECT_EQ(updates(),
              finding("unattended_upgrades", "warn",
                      "Unattended security upgrades are disabled (service not active)", "updates"));
    shell(std::string("mv /tmp/security-list ") + securityList +
          " && sed -i 's/-updates/-security/' " + originsFile +
          " && sed -i 's/Unattended-Upgrade \"0\"/Unattended-Upgrade \"1\"/' " + autoUpgrades +
          " && systemctl start unattended-upgrades");
}

TEST_F(SecurityAuditTest, AClientThatCannotLogInLeavesTheGrantsUnknown) {
    std::ofstream(clientOverride) << "[client]\nuser=tamrel_audit_nobody\n";
    Json findings = audit();
    shell(std::string("rm -f ") + clientOverride);
    EXPECT_EQ(findingOf(findings, "mariadb_grants"),
              finding("mariadb_grants", "warn",
                      "Datenbankrechte konnten nicht geprüft werden \u2014 die Abfrage an MariaDB "
                      "schlug fehl. Das ist keine Entwarnung: der Zustand ist unbekannt."));
    EXPECT_EQ(findingOf(findings, "mariadb_local_bind"), nullptr);
}

TEST_F(SecurityAuditTest, FailedDumpsAndMissingFilesChangeWhatIsChecked) {
    // nginx refuses its configuration: no HTTPS count, and the banner is read from the files.
    // No quota report: the warning. sshd refuses its configuration: the files decide the SSH
    // findings and the algorithms are not checked.
    shell(
        "echo 'broken;' > /etc/nginx/conf.d/zz-broken.conf && mv " + std::string(quotaReport) +
        " /tmp/quota-report && echo 'NoSuchDirective yes' > /etc/ssh/sshd_config.d/00-broken.conf");
    Json findings = audit();
    shell(
        "rm -f /etc/nginx/conf.d/zz-broken.conf /etc/ssh/sshd_config.d/00-broken.conf && mv "
        "/tmp/quota-report " +
        std::string(quotaReport));
    EXPECT_EQ(findingOf(findings, "nginx_tls"), nullptr);
    EXPECT_EQ(findingOf(findings, "ssh_crypto"), nullptr);
    EXPECT_EQ(findingOf(findings, "server_banner")["status"], "pass")
        << "the files hold only nginx.conf's server_tokens off";
    EXPECT_EQ(findingOf(findings, "ssh_port")["message"], "SSH runs on non-standard port 2222");
    EXPECT_EQ(findingOf(findings, "ssh_root_login")["status"], "warn");
    EXPECT_THAT(findingOf(findings, "disk_quota")["message"].get<std::string>(),
                StartsWith("Festplatten-Quota auf / NICHT aktiv"));
    EXPECT_EQ(findingOf(findings, "disk_quota")["status"], "warn");
}

}  // namespace
}  // namespace tamrel::test
