// What a server with roles installs by itself: the role packages and site tools at start (the
// recording apt-get, the real package database), wp-cli, Composer's installer and the imapsync
// script from an HTTPS origin on loopback that this test serves, each used only once its digest
// matched; the PHP modules through the real phpenmod; and PowerDNS set up at start and by
// apply-roles, then started by hand on the written pdns.conf to show its API takes the key.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/wait/wait_until.hpp"
#include "mail/imports/imapsync_pin.hpp"
#include "roles/role_tables.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/https_origin.hpp"
#include "support/sha256_hex.hpp"

namespace tamrel::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* agentEnv = "/etc/tamrel/agent.env";
constexpr const char* aptLog = "/run/sandbox/apt-get.log";
constexpr const char* aptHang = "/run/sandbox/apt-get.hang";
constexpr const char* pdnsConf = "/etc/powerdns/pdns.conf";
const std::string originDir = "/tmp/tool-origin";
const std::string imapsyncProgram(mail::kImapsyncProgram);

// Stand-ins for the real tools, served as the downloads.
const std::string wpCliFile = "#!/bin/sh\necho 'WP-CLI 2.11.0'\n";
const std::string imapsyncFile = "#!/bin/sh\necho imapsync\n";
// Composer's installer: writes the program where it is told and notes where it ran from.
const std::string composerInstaller =
    "<?php\n"
    "foreach ($argv as $a) {\n"
    "  if (str_starts_with($a, '--install-dir=')) $dir = substr($a, 14);\n"
    "  if (str_starts_with($a, '--filename=')) $name = substr($a, 11);\n"
    "}\n"
    "file_put_contents(\"$dir/$name\", \"#!/bin/sh\\necho Composer\\n\");\n"
    "chmod(\"$dir/$name\", 0755);\n"
    "file_put_contents('/run/sandbox/composer-installer.ran', __FILE__);\n";

// /usr/bin is read-only in the sandbox; imapsync installs there. An overlay of the test's own
// makes it writable (the sandbox's systemctl stays over the real one) and lets a test take a
// program off the search path.
void makeUsrBinWritable() {
    static bool done = false;
    if (done) return;
    shell(
        "mkdir -p /tmp/usr-bin/up /tmp/usr-bin/work && "
        "mount -t overlay usr-bin -o lowerdir=/usr/bin,upperdir=/tmp/usr-bin/up,"
        "workdir=/tmp/usr-bin/work /usr/bin && "
        "mount --bind /run/sandbox/bin/systemctl /usr/bin/systemctl");
    done = true;
}

// The origin with the three downloads; its address once served.
const std::string& toolOrigin() {
    static const std::string served = [] {
        put(originDir + "/wp-cli-2.11.0.phar", wpCliFile);
        put(originDir + "/imapsync/imapsync/" + std::string(mail::kImapsyncRevision) + "/imapsync",
            imapsyncFile);
        put(originDir + "/installer", composerInstaller);
        put(originDir + "/installer.sig", sha384Hex(composerInstaller) + "\n");
        return serveHttpsOrigin(originDir);
    }();
    return served;
}

AgentOptions toolAgent(const std::string& roles) {
    const std::string& base = toolOrigin();
    AgentOptions options;
    options.env = {{"SERVER_ROLES", roles},
                   {"WPCLI_URL", base + "/wp-cli-2.11.0.phar"},
                   {"WPCLI_SHA256", sha256Hex(wpCliFile)},
                   {"IMAPSYNC_ORIGIN", base},
                   {"IMAPSYNC_SHA256", sha256Hex(imapsyncFile)},
                   {"COMPOSER_INSTALLER_URL", base + "/installer"},
                   {"COMPOSER_INSTALLER_SIG_URL", base + "/installer.sig"}};
    return options;
}

std::vector<std::string> aptCalls() {
    std::vector<std::string> calls;
    std::istringstream lines(fileText(aptLog));
    for (std::string line; std::getline(lines, line);)
        calls.push_back(line.substr(line.find('\t') + 1));
    return calls;
}

bool installedByDpkg(const std::string& package) {
    return runShell("dpkg-query -W -f='${Status}' " + package + " 2>/dev/null")
               .output.find("install ok installed") != std::string::npos;
}

// The value of the first `key` line of the agent's environment file.
std::string agentEnvValue(const std::string& key) {
    std::istringstream lines(fileText(agentEnv));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    }
    return "";
}

// pdns.conf as PowerDNS gets it from the agent.
std::string expectedPdnsConf(const std::string& key, const std::string& addresses) {
    return "launch=gsqlite3\n"
           "gsqlite3-database=/var/lib/powerdns/pdns.sqlite3\n"
           "gsqlite3-dnssec=yes\n"
           "webserver=yes\n"
           "webserver-address=127.0.0.1\n"
           "webserver-port=8081\n"
           "webserver-allow-from=127.0.0.1\n"
           "api=yes\n"
           "api-key=" +
           key +
           "\n"
           "local-address=" +
           addresses +
           "\n"
           "local-port=53\n"
           "primary=yes\n";
}

class InstallerSuite : public AgentSuite {
  protected:
    // The agent's log lines about the tools and packages, first: a long start's whole output is
    // cut short where a failure is reported.
    static std::string installerLines() {
        std::string lines;
        for (const Json& line : agent->logs()) {
            const std::string text = line.dump();
            for (const char* word : {"wp-cli", "omposer", "tool", "ackage", "ownload"}) {
                if (text.find(word) != std::string::npos) {
                    lines += text + "\n";
                    break;
                }
            }
        }
        return lines;
    }

    static HttpResponse apply(const std::string& roles) {
        HttpClient patient(agent->baseUrl(), agent->token(), std::chrono::minutes(10));
        return patient.post("/api/v1/agent/apply-roles", Json{{"roles", roles}});
    }

    // No log line so far holds `secret`.
    static void expectNotLogged(const std::string& secret) {
        for (const Json& line : agent->logs()) EXPECT_THAT(line.dump(), Not(HasSubstr(secret)));
    }

    // The web role's packages this host lacks.
    static const std::vector<std::string>& missingWeb() {
        static const std::vector<std::string> missing = [] {
            std::vector<std::string> out;
            for (const std::string& p : roles::rolePackages().at("web")) {
                if (!installedByDpkg(p)) out.push_back(p);
            }
            return out;
        }();
        return missing;
    }
};

class ToolsAtStartTest : public InstallerSuite {
  protected:
    static void SetUpTestSuite() {
        makeUsrBinWritable();
        // Composer and sshpass off the search path; a local user's file where the installer
        // used to be kept.
        shell("rm -f /usr/bin/composer /usr/bin/sshpass /usr/local/bin/wp /usr/local/bin/composer");
        ASSERT_TRUE(fs::writeFileAtomic(plantedPath, planted, 0666));
        shell(std::string("chown nobody ") + plantedPath);
        ASSERT_FALSE(missingWeb().empty()) << "this host has every package of the web role";
        // The one package run of the role packages holds until a test lets it go.
        ASSERT_TRUE(fs::writeFileAtomic(aptHang, missingWeb().front() + "\n", 0644));
        shell("mkdir -p /etc/tamrel");
        ASSERT_TRUE(fs::writeFileAtomic(agentEnv, "SERVER_ROLES=web\n", 0600));
        startAgent(toolAgent("web"));
    }

    static constexpr const char* plantedPath = "/tmp/composer-setup.php";
    static inline const std::string planted =
        "<?php file_put_contents('/run/sandbox/planted-ran', 'ran');\n";
};

TEST_F(ToolsAtStartTest, SiteToolsComeVerifiedAndTheInstallerRunsOnlyFromAPrivateDirectory) {
    auto wp = agent->waitForLog("wp-cli installed globally", 180s);
    ASSERT_TRUE(wp) << installerLines() << agent->output();
    EXPECT_EQ((*wp)["version"], "WP-CLI 2.11.0");
    EXPECT_EQ(fileText("/usr/local/bin/wp"), wpCliFile);
    EXPECT_EQ(modeOf("/usr/local/bin/wp"), 0755);

    ASSERT_TRUE(agent->waitForLog("PHP Composer installed globally", 180s))
        << installerLines() << agent->output();
    EXPECT_EQ(runShell("/usr/local/bin/composer").output, "Composer\n");
    const std::string ranFrom = fileText("/run/sandbox/composer-installer.ran");
    EXPECT_TRUE(ranFrom.starts_with("/tmp/tamrel-composer-")) << ranFrom;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(ranFrom).parent_path()));
    EXPECT_EQ(fileText(plantedPath), planted);
    EXPECT_FALSE(std::filesystem::exists("/run/sandbox/planted-ran"));

    // Of the five commands only sshpass is missing: its package alone, after the index.
    auto missing = agent->waitForLog("missing system packages detected — run apply-roles to fix");
    ASSERT_TRUE(missing);
    EXPECT_EQ((*missing)["packages"], "sshpass");
    auto installed = agent->waitForLog("auto-installed missing package", 180s);
    ASSERT_TRUE(installed);
    EXPECT_EQ((*installed)["pkg"], "sshpass");
    std::vector<std::string> calls = aptCalls();
    EXPECT_THAT(calls, Contains("update -qq"));
    EXPECT_THAT(calls, Contains("install -y -qq sshpass"));
}

TEST_F(ToolsAtStartTest, MissingRolePackagesGoInOneRunAndTheWebPiecesFollow) {
    ASSERT_TRUE(agent->waitForLog("installing missing role packages", 180s))
        << installerLines() << agent->output();
    // While the run holds, the nginx pieces go, as on a host whose nginx arrives with this run.
    const std::string logFormat = "/etc/nginx/conf.d/tamrel-log.conf";
    shell("rm -f " + logFormat + " " + nginx::perfTuningConf());
    std::filesystem::remove(aptHang);

    auto done = agent->waitForLog("missing role packages installed", 180s);
    ASSERT_TRUE(done) << installerLines() << agent->output();
    std::vector<std::string> runs;
    for (const std::string& call : aptCalls()) {
        if (call.starts_with("-y install ")) runs.push_back(call.substr(11));
    }
    ASSERT_EQ(runs.size(), 1u);
    std::set<std::string> named;
    std::istringstream words(runs.front());
    for (std::string w; words >> w;) named.insert(w);
    EXPECT_EQ(named, std::set<std::string>(missingWeb().begin(), missingWeb().end()));
    EXPECT_TRUE(wait::until(180s, [&] {
        return std::filesystem::exists(logFormat) &&
               std::filesystem::exists(nginx::perfTuningConf());
    }));
}

TEST_F(ToolsAtStartTest, ApplyRolesEnablesModulesRefetchesABrokenWpAndInstallsImapsync) {
    ASSERT_TRUE(agent->waitForLog("wp-cli installed globally", 180s));
    ASSERT_TRUE(agent->waitForLog("PHP Composer installed globally", 180s));
    std::filesystem::remove(aptHang);
    shell("phpdismod -v 8.2 -s cli mbstring");
    ASSERT_FALSE(std::filesystem::exists("/etc/php/8.2/cli/conf.d/20-mbstring.ini"));
    ASSERT_TRUE(fs::writeFileAtomic("/usr/local/bin/wp", "#!/bin/sh\n", 0755));
    const size_t logged = agent->logs().size();

    auto applied = apply("web");
    ASSERT_EQ(applied.status, 200) << applied.body;
    std::vector<Json> logs = agent->logs();
    std::vector<Json> since(logs.begin() + static_cast<long>(logged), logs.end());
    auto count = [&](std::string_view msg) {
        return std::ranges::count_if(since, [&](const Json& l) { return l["msg"] == msg; });
    };

    // The branch present (8.2) only, once.
    EXPECT_TRUE(std::filesystem::exists("/etc/php/8.2/cli/conf.d/20-mbstring.ini"));
    EXPECT_EQ(count("PHP modules enabled"), 1);
    EXPECT_EQ(fileText("/usr/local/bin/wp"), wpCliFile);
    EXPECT_EQ(count("wp-cli installed globally"), 1);
    EXPECT_EQ(count("installing PHP Composer globally"), 0) << "composer is on the search path";

    EXPECT_EQ(fileText(imapsyncProgram), imapsyncFile);
    EXPECT_EQ(modeOf(imapsyncProgram), 0755);
    EXPECT_EQ(count("imapsync installed"), 1);
    EXPECT_THAT(aptCalls(),
                Contains("-o DPkg::Lock::Timeout=120 install -y libauthen-ntlm-perl libcgi-pm-perl "
                         "libcrypt-openssl-rsa-perl libdata-uniqid-perl libencode-imaputf7-perl "
                         "libfile-copy-recursive-perl libio-socket-inet6-perl "
                         "libio-socket-ssl-perl libio-tee-perl libhtml-parser-perl "
                         "libjson-webtoken-perl libmail-imapclient-perl "
                         "libparse-recdescent-perl libreadonly-perl libregexp-common-perl "
                         "libsys-meminfo-perl libterm-readkey-perl libunicode-string-perl "
                         "libfile-tail-perl liburi-perl libwww-perl make"));
    EXPECT_EQ(count("apply-roles: set-up step not built yet, skipped"), 0);

    // Found on the search path now: not fetched again, whatever the roles.
    ASSERT_EQ(apply("backup").status, 200);
    logs = agent->logs();
    EXPECT_EQ(
        std::ranges::count_if(
            logs, [](const Json& l) { return l["msg"] == "installing imapsync from GitHub…"; }),
        1);
}

// A DNS server: PowerDNS set up by the start-up run and by apply-roles. The imapsync digest
// setting is wrong here.
class PowerDNSSetupTest : public InstallerSuite {
  protected:
    static void SetUpTestSuite() {
        makeUsrBinWritable();
        shell(std::string("rm -f /usr/local/bin/wp ") + imapsyncProgram + " " + aptHang);
        shell("mkdir -p /etc/tamrel");
        ASSERT_TRUE(fs::writeFileAtomic(agentEnv, "SERVER_ROLES=dns\n", 0600));
        // PowerDNS as its package leaves it: the settings of Debian's pdns.conf, no database.
        ASSERT_TRUE(fs::writeFileAtomic(
            pdnsConf, "include-dir=/etc/powerdns/pdns.d\nlaunch=\nsecurity-poll-suffix=\n", 0640));
        shell("chown root:pdns /etc/powerdns/pdns.conf && rm -f /var/lib/powerdns/pdns.sqlite3");
        ASSERT_THAT(fileText(pdnsConf), Not(HasSubstr("gsqlite3")));
        AgentOptions options = toolAgent("dns");
        options.env["IMAPSYNC_SHA256"] = sha256Hex("another file");
        startAgent(options);
    }

    static void startPdnsServer() {
        shell(
            "install -d -o pdns /run/pdns && "
            "{ pdns_server --daemon=no --guardian=no --disable-syslog --write-pid=no "
            "--setuid=pdns --setgid=pdns </dev/null >/var/log/pdns.role-test.log 2>&1 & }");
    }

    static int zonesStatus(const std::string& key) {
        HttpClient api("http://127.0.0.1:8081");
        return api
            .send({.path = "/api/v1/servers/localhost/zones", .headers = {"X-API-Key: " + key}})
            .status;
    }
};

TEST_F(PowerDNSSetupTest, StartSetsUpPowerDNSWhoseApiTakesTheRecordedKey) {
    for (const char* msg :
         {"ensureDNSConfigured: PowerDNS config absent — applying (self-heal)",
          "PowerDNS SQLite database created", "pdns restarted after unbound port fix"}) {
        EXPECT_TRUE(agent->waitForLog(msg)) << msg;
    }
    auto fallback =
        agent->waitForLog("could not detect public IP for PowerDNS, falling back to 127.0.0.1");
    ASSERT_TRUE(fallback);
    EXPECT_EQ((*fallback)["level"], "WARN");
    auto configured = agent->waitForLog("PowerDNS configured");
    ASSERT_TRUE(configured);
    EXPECT_EQ((*configured)["local_address"], "127.0.0.1");
    EXPECT_EQ((*configured)["api_key_set"], true);

    const std::string key = agentEnvValue("PDNS_API_KEY");
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_EQ(agentEnvValue("PDNS_API_URL"), "http://localhost:8081");
    EXPECT_EQ(fileText(pdnsConf), expectedPdnsConf(key, "127.0.0.1"));
    EXPECT_EQ(modeOf(pdnsConf), 0640);
    EXPECT_EQ(runShell(std::string("stat -c %U:%G ") + pdnsConf).output, "root:pdns\n");
    EXPECT_EQ(fileText("/etc/systemd/resolved.conf.d/no-stub.conf"),
              "[Resolve]\nDNSStubListener=no\n");
    std::vector<std::string> calls = systemctlCalls();
    for (const char* call : {"restart systemd-resolved", "enable --now pdns", "restart pdns"}) {
        EXPECT_THAT(calls, Contains(call));
    }
    expectNotLogged(key);

    startPdnsServer();
    ASSERT_TRUE(wait::until(60s, [&] { return zonesStatus(key) == 200; }))
        << runShell("tail -n 20 /var/log/pdns.role-test.log").output;
    EXPECT_EQ(zonesStatus(std::string(32, '0')), 401);
}

TEST_F(PowerDNSSetupTest, LaterRunsKeepKeyAndDatabaseAndListenOnTheHostsAddresses) {
    ASSERT_TRUE(agent->waitForLog("PowerDNS configured"));
    const std::string key = agentEnvValue("PDNS_API_KEY");
    ASSERT_FALSE(key.empty());
    const std::string db = "/var/lib/powerdns/pdns.sqlite3";
    shell("sqlite3 " + db + " \"insert into domains (name, type) values ('kept.test', 'NATIVE')\"");

    // An IPv4 address, then an IPv6 one too, on an interface of the sandbox's own.
    shell(
        "ip link add tv0 type veth peer name tv1 && ip addr add 192.0.2.53/24 dev tv0 && "
        "ip link set tv0 up && ip link set tv1 up");
    ASSERT_EQ(apply("dns").status, 200);
    EXPECT_EQ(fileText(pdnsConf), expectedPdnsConf(key, "192.0.2.53"));

    shell("ip -6 addr add 2001:db8::53/64 dev tv0 nodad");
    ASSERT_EQ(apply("dns").status, 200);
    const std::string both = expectedPdnsConf(key, "192.0.2.53, 2001:db8::53");
    EXPECT_EQ(fileText(pdnsConf), both);
    ASSERT_EQ(apply("dns").status, 200);
    EXPECT_EQ(fileText(pdnsConf), both);
    EXPECT_EQ(modeOf(pdnsConf), 0640);
    EXPECT_EQ(agentEnvValue("PDNS_API_KEY"), key);

    EXPECT_EQ(runShell("sqlite3 " + db + " \"select name from domains\"").output, "kept.test\n");
    EXPECT_EQ(std::ranges::count_if(
                  agent->logs(),
                  [](const Json& l) { return l["msg"] == "PowerDNS SQLite database created"; }),
              1);
    expectNotLogged(key);

    // The imapsync download did not match: nothing installed, nothing left beside it.
    auto refused = agent->waitForLog("imapsync install failed (non-fatal)");
    ASSERT_TRUE(refused);
    EXPECT_THAT((*refused)["error"].get<std::string>(), HasSubstr("sha256 mismatch"));
    EXPECT_FALSE(std::filesystem::exists(imapsyncProgram));
    EXPECT_EQ(runShell("ls /usr/bin | grep -c tamrel-new").output, "0\n");
    // Neither does a dns server get the site tools.
    for (const Json& l : agent->logs()) EXPECT_NE(l["msg"], "external tool missing — installing");
    EXPECT_FALSE(std::filesystem::exists("/usr/local/bin/wp"));
}

// A package run that never ends, and a digest setting left empty.
class StuckInstallTest : public InstallerSuite {
  protected:
    static void SetUpTestSuite() {
        shell("rm -f /usr/local/bin/wp");
        ASSERT_FALSE(missingWeb().empty());
        ASSERT_TRUE(fs::writeFileAtomic(aptHang, missingWeb().front() + "\n", 0644));
        ASSERT_TRUE(fs::writeFileAtomic(agentEnv, "SERVER_ROLES=web\n", 0600));
        AgentOptions options = toolAgent("web");
        options.env["PACKAGE_INSTALL_TIMEOUT_SECONDS"] = "3";
        options.env["WPCLI_SHA256"] = "";
        startAgent(options);
    }
};

TEST_F(StuckInstallTest, APackageRunIsStoppedAtItsDeadlineAndNoDigestMeansNoDownload) {
    auto stopped = agent->waitForLog("failed to install missing role packages", 180s);
    ASSERT_TRUE(stopped) << agent->output();
    EXPECT_EQ((*stopped)["level"], "ERROR");
    EXPECT_THAT((*stopped)["error"].get<std::string>(), HasSubstr("timed out"));

    auto skipped = agent->waitForLog("wp-cli not installed: no digest configured", 180s);
    ASSERT_TRUE(skipped);
    EXPECT_EQ((*skipped)["setting"], "WPCLI_SHA256");
    EXPECT_FALSE(std::filesystem::exists("/usr/local/bin/wp"));
    for (const Json& l : agent->logs()) EXPECT_NE(l["msg"], "missing role packages installed");
}

}  // namespace
}  // namespace tamrel::test
