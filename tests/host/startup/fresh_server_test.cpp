// A fresh web server: the sandbox as it starts, with nothing of ours laid down (no log format, no
// micro-cache zone, no snake-oil pair, no web root, no FPM template unit). The agent started with
// SERVER_ROLES=web must serve new sites at once, and a second start must change nothing.
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/fs/read_file.hpp"
#include "core/host/dpkg_installed.hpp"
#include "core/text/trim_space.hpp"
#include "core/wait/wait_until.hpp"
#include "startup/vhosts/nginx_server_header.hpp"
#include "support/agent_process.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"
#include "support/site_pages.hpp"

namespace tamrel::test {
namespace {

// What the first start and the sites write, and what a second start could touch.
const std::vector<std::string> watchedRoots = {
    "/etc/nginx",     "/etc/php",        "/etc/systemd/system",
    "/etc/tamrel",    "/etc/ssl",        "/etc/apt/apt.conf.d",
    "/usr/local/bin", "/var/lib/tamrel", "/var/www/customers",
    "/tmp/webone",    "/tmp/secure",     "/var/cache/nginx",
    "/etc/fail2ban",  "/etc/proftpd",    "/var/log/tamrel",
    "/usr/local/sbin"};

// hostState with each entry's owner and group.
std::map<std::string, std::string> stateWithOwners() {
    std::map<std::string, std::string> state = hostState(watchedRoots);
    for (auto& [path, what] : state) {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        what = fmt::format("{}:{} {}", st.st_uid, st.st_gid, what);
    }
    return state;
}

AgentOptions webServer() {
    AgentOptions options;
    options.env["SERVER_ROLES"] = "web";
    return options;
}

void stop(AgentProcess& agent) {
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.waitExit(), 0) << agent.output();
}

std::string certFingerprint(const std::string& pem) {
    return runShell("openssl x509 -noout -fingerprint -sha256 -in " + pem).output;
}

// Summaries some steps log on every start, also when they changed nothing.
const std::set<std::string> everyStartLines = {
    "starting tamrel management-agent", "HTTPS agent listening",
    "cert chain audit: all served certificates include an intermediate",
    "slice migration: complete", "subid migration: ensured subordinate ranges",
    "failed-services-watch: daily timer enabled", "mail quota configured",
    // Test agents leave SOGo's set-up to the groupware tests.
    "sogo webmail: start-up set-up switched off (TAMREL_SOGO_STARTUP)",
    // The sandbox cannot reach the country database's source, so every start tries again.
    "geoip country db: download failed, Countries panel will stay empty",
    // Nor the vendors' key servers, whose keys every start fetches afresh.
    "upstream-repos: key fetch failed",
    // Nor a mirror with php8.3-fpm, so every start adds the PHP repository, whose key server
    // it cannot reach either.
    "hardening: Orvek PHP repository missing — installing",
    "hardening: Orvek GPG key download failed",
    // The site tools are missing on the test host, and neither wp-cli's pinned file nor
    // Composer's published digest is in reach.
    "external tool missing — installing", "installing wp-cli globally", "failed to download wp-cli",
    "installing PHP Composer globally", "failed to read composer installer digest",
    // Roundcube is installed on the test host, and no panel environment names the panel's address.
    "ensureRoundcubePassword: PANEL_BASE_URL unknown — skipping webmail password self-service",
    // No authorized key on the test host: password logins stay, and every start says so.
    "ensureSSHPasswordAuthHardening: password auth left ENABLED — no authorized_keys found for "
    "root or any user; add an SSH key then restart the agent to harden (box stays "
    "password-accessible until then)"};

// The service actions every start repeats: the slices of step 57, and the failed-services
// digest, whose units are rewritten, reloaded and enabled at every start. Everything else may
// only ask.
bool repeatedOrAsking(const std::string& call) {
    static const std::set<std::string> questions = {
        "is-active", "is-enabled", "cat", "list-unit-files", "show", "is-failed", "status"};
    std::string verb = call.substr(0, call.find(' '));
    return questions.contains(verb) || (verb == "start" && call.ends_with(".slice")) ||
           call == "daemon-reload" || call == "enable --now tamrel-failed-services-watch.timer";
}

TEST(FreshServer, WebRoleServesNewSitesAndASecondStartChangesNothing) {
    ASSERT_FALSE(std::filesystem::exists("/etc/ssl/certs/ssl-cert-snakeoil.pem"));
    ASSERT_FALSE(std::filesystem::exists("/var/www/customers"));
    // /run/sshd: the running ssh unit's runtime directory, which "sshd -t" needs.
    shell(
        "mkdir -p /run/systemd/system /run/sshd && systemctl start nginx && systemctl start "
        "php8.2-fpm");

    AgentProcess first;
    ASSERT_TRUE(first.start(webServer()));
    HttpClient client(first.baseUrl(), first.token(), std::chrono::seconds(120));

    // A PHP site, served by the customer's own PHP-FPM master: the worker's parent is that
    // master. The customer's name is one no checkout folder under /tmp is likely to bear: the
    // sandbox binds the checkout at its own path.
    HttpResponse created = client.post("/api/v1/sites", siteBody("webone", "webone.test"));
    ASSERT_EQ(created.status, 201) << created.body << first.output();
    shell(
        "printf '%s' '<?php echo posix_getpwuid(posix_geteuid())[\"name\"], \" \", "
        "posix_getppid();' >/var/www/customers/webone/public_html/who.php && "
        "chown webone:webone /var/www/customers/webone/public_html/who.php");
    waitForSite("webone.test");
    const std::string master(
        text::trimSpace(fs::readFile("/run/tamrel/webone/php-fpm.pid").value_or("")));
    EXPECT_FALSE(master.empty());
    EXPECT_EQ(page("webone.test", "/who.php"), "webone " + master);
    EXPECT_FALSE(
        first.waitForLog("fpm: per-customer migration on provision failed (stayed on shared)",
                         std::chrono::milliseconds(0)));

    // A site with the HTTPS flag and no certificate of its own: the snake-oil pair serves it.
    Json secure = siteBody("secure", "secure.test");
    secure["redirect_http_to_https"] = true;
    created = client.post("/api/v1/sites", secure);
    ASSERT_EQ(created.status, 201) << created.body;
    // nginx reloads in the background: the site is there once it answers over HTTPS.
    auto httpsPage = [] {
        return runShell("curl -sk --resolve secure.test:443:127.0.0.1 https://secure.test/").output;
    };
    EXPECT_TRUE(wait::until(std::chrono::seconds(30), [&] {
        return httpsPage().find("Willkommen!") != std::string::npos;
    })) << httpsPage();
    EXPECT_TRUE(wait::until(std::chrono::seconds(30), [] {
        return statusOf("secure.test", "/") == "301";
    })) << statusOf("secure.test", "/");
    waitForOldNginxWorkersToStopAccepting();
    EXPECT_EQ(runShell("openssl s_client -connect 127.0.0.1:443 -servername secure.test "
                       "</dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256")
                  .output,
              certFingerprint("/etc/ssl/certs/ssl-cert-snakeoil.pem"));

    // fail2ban guards the platform's services and the sites' WordPress logins, and ProFTPD loads
    // its TLS module.
    CommandResult jails = runShell("fail2ban-client -d");
    EXPECT_EQ(jails.status, 0) << jails.output;
    for (const char* jail :
         {"sshd", "proftpd", "postfix-sasl", "postfix", "dovecot", "tamrel-wp-login"}) {
        EXPECT_NE(jails.output.find(fmt::format("['add', '{}', ", jail)), std::string::npos)
            << jail << "\n"
            << jails.output;
    }
    EXPECT_NE(jails.output.find("['set', 'tamrel-wp-login', 'maxretry', 8]"), std::string::npos)
        << jails.output;
    EXPECT_NE(fileText("/etc/proftpd/modules.conf").find("\nLoadModule mod_tls.c\n"),
              std::string::npos);
    EXPECT_EQ(runShell("proftpd -t").status, 0);
    const int port = first.port();
    stop(first);

    // The second start, on the same port (where the autoconfiguration vhost sends mail clients):
    // every file keeps its bytes, mode, owner and link target, no backup is written, and no step
    // logs a change.
    const auto before = stateWithOwners();
    const size_t callsBefore = systemctlCalls().size();
    AgentProcess second;
    AgentOptions samePort = webServer();
    samePort.port = port;
    ASSERT_TRUE(second.start(samePort));
    const auto after = stateWithOwners();
    EXPECT_TRUE(changedPaths(before, after).empty())
        << ::testing::PrintToString(changedPaths(before, after));
    for (const Json& line : second.logs()) {
        if (line.value("level", "") == "DEBUG") continue;
        const std::string msg = line.value("msg", "");
        // Without the headers-more module on the test host, the recorded install leaves a
        // drop-in nginx refuses, so every start tries again.
        if (msg == "ensureNginxServerHeaderHidden: nginx -t failed, reverting" &&
            !host::isDpkgInstalled(startup::headersMorePackage)) {
            continue;
        }
        EXPECT_TRUE(everyStartLines.contains(msg)) << line.dump();
    }
    for (const std::string& call : callsSince(callsBefore)) {
        EXPECT_TRUE(repeatedOrAsking(call)) << call;
    }
    EXPECT_EQ(page("webone.test", "/who.php").substr(0, 7), "webone ");
    stop(second);
}

}  // namespace
}  // namespace tamrel::test
