// The ModSecurity set-up on the sandbox's real nginx module package: the global rule file, the
// audit log's rotation beside the nginx package's own (judged by logrotate when it is installed),
// written only when they differ; and POST /api/v1/system/ensure-modsecurity through the running
// agent, with apt-get as the sandbox's recording fake.
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "security/waf/modsecurity_setup.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/site_pages.hpp"
#include "support/stdout_capture.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace waf = security::waf;

constexpr const char* includesFile = "/etc/nginx/modsecurity_includes.conf";
constexpr const char* auditRotation = "/etc/logrotate.d/tamrel-modsec-audit";
constexpr const char* nginxRotation = "/etc/logrotate.d/nginx";
constexpr const char* aptLog = "/run/sandbox/apt-get.log";

// The nginx package's rotation file as Debian ships it (the glob block, shortened).
constexpr const char* packagedNginxRotation =
    "/var/log/nginx/*.log {\n\tdaily\n\tmissingok\n\trotate 14\n\tcompress\n\tdelaycompress\n"
    "\tnotifempty\n\tcreate 0640 www-data adm\n\tsharedscripts\n}\n";

// The "msg" of every log line in `out`.
std::vector<std::string> messages(const std::string& out) {
    std::vector<std::string> msgs;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (auto event = Json::parse(line, nullptr, false); event.is_object()) {
            msgs.push_back(event.value("msg", ""));
        }
    }
    return msgs;
}

std::vector<std::string> setUpLogged() {
    StdoutCapture capture;
    waf::SetupModSecurityConfig();
    return messages(capture.text());
}

// Inode and modification time: a file rewritten aside changes both.
std::string identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "missing";
    return std::to_string(st.st_ino) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

void resetHost() {
    shell(std::string("rm -rf /etc/nginx/modsec.d ") + includesFile + " " + auditRotation);
    shell(std::string("cat >") + nginxRotation + " <<'EOF'\n" + packagedNginxRotation + "EOF");
}

// logrotate's dry run over both rotation files, with the audit log present so that the nginx
// package's glob would name it too.
CommandResult logrotateDryRun() {
    return runShell(std::string("touch /var/log/nginx/modsec_audit.log /var/log/nginx/access.log "
                                "&& logrotate -d -s /tmp/logrotate.state ") +
                    nginxRotation + " " + auditRotation + " 2>&1");
}

TEST(ModSecuritySetup, WritesItsFilesOnceAndNothingWhileTheyHold) {
    resetHost();
    EXPECT_THAT(setUpLogged(),
                ElementsAre("nginx logrotate config patched to exclude modsec_audit.log (avoids "
                            "duplicate-entry conflict)",
                            "modsec audit log logrotate config written (copytruncate)",
                            "modsecurity_includes.conf written (SecRuleEngine On, curated CRS "
                            "includes)"));
    EXPECT_EQ(fileText(includesFile),
              "# ModSecurity includes — managed by tamrel Sitedesk, DO NOT EDIT MANUALLY\n"
              "include modsecurity.conf\n"
              "SecRuleEngine On\n"
              "include /etc/modsecurity/crs/crs-setup.conf\n"
              "SecAction \"id:900230,phase:1,pass,nolog,setvar:'tx.allowed_http_versions=HTTP/1.0 "
              "HTTP/1.1 HTTP/2 HTTP/2.0 HTTP/3 HTTP/3.0'\"\n"
              "include /usr/share/modsecurity-crs/rules/*.conf\n");
    EXPECT_EQ(fileText(auditRotation),
              "/var/log/nginx/modsec_audit.log {\n    daily\n    missingok\n    rotate 14\n"
              "    compress\n    delaycompress\n    notifempty\n    copytruncate\n}\n");
    EXPECT_THAT(fileText(nginxRotation),
                ::testing::StartsWith("/var/log/nginx/access.log /var/log/nginx/error.log {\n"));
    EXPECT_EQ(modeOf(includesFile), 0644u);
    EXPECT_EQ(modeOf(auditRotation), 0644u);
    EXPECT_EQ(modeOf("/etc/nginx/modsec.d"), 0755u);

    // Everything in place: no write, no line, and the exclusion directory is not made again.
    const std::vector<std::string> files = {includesFile, auditRotation, nginxRotation};
    std::vector<std::string> before;
    for (const std::string& f : files) before.push_back(identity(f));
    shell("rmdir /etc/nginx/modsec.d");
    EXPECT_THAT(setUpLogged(), IsEmpty());
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(identity(files[i]), before[i]) << files[i];
    EXPECT_FALSE(exists("/etc/nginx/modsec.d"));

    // One byte off (no final line feed) is rewritten whole, keeping the file's own mode.
    std::string text = fileText(includesFile);
    shell(std::string("printf '%s' '") + text.substr(0, text.size() - 1) + "' >" + includesFile +
          " && chmod 0640 " + includesFile);
    EXPECT_THAT(setUpLogged(), ElementsAre("modsecurity_includes.conf written (SecRuleEngine On, "
                                           "curated CRS includes)"));
    EXPECT_EQ(fileText(includesFile), text);
    EXPECT_EQ(modeOf(includesFile), 0640u);
    EXPECT_TRUE(exists("/etc/nginx/modsec.d"));
}

TEST(ModSecuritySetup, WithoutTheModuleWritesNothing) {
    resetHost();
    shell("mv /etc/nginx/modsecurity.conf /etc/nginx/modsecurity.conf.away");
    EXPECT_THAT(setUpLogged(), ElementsAre("modsecurity.conf not found — skipping WAF setup "
                                           "(libnginx-mod-http-modsecurity not installed?)"));
    shell("mv /etc/nginx/modsecurity.conf.away /etc/nginx/modsecurity.conf");
    EXPECT_FALSE(exists(includesFile));
    EXPECT_FALSE(exists(auditRotation));
    EXPECT_EQ(fileText(nginxRotation), packagedNginxRotation);
}

TEST(ModSecuritySetup, RotationFilesAsTheyCome) {
    // Without the nginx package's rotation file the audit log still gets its own, silently.
    resetHost();
    shell(std::string("rm ") + nginxRotation);
    std::vector<std::string> logged = setUpLogged();
    EXPECT_THAT(logged, Not(::testing::Contains(HasSubstr("nginx logrotate"))));
    EXPECT_TRUE(exists(auditRotation));
    EXPECT_FALSE(exists(nginxRotation));

    // A rotation file laid out otherwise is left as it is.
    const std::string own = "/var/log/nginx/access.log {\n\tweekly\n}\n";
    shell(std::string("printf '%s' '") + own + "' >" + nginxRotation);
    std::string before = identity(nginxRotation);
    setUpLogged();
    EXPECT_EQ(identity(nginxRotation), before);

    // A global rule file that cannot be read is neither replaced nor reported as written.
    shell(std::string("rm -f ") + includesFile + " && mkdir " + includesFile);
    EXPECT_THAT(setUpLogged(), ElementsAre("cannot read modsecurity_includes.conf"));
    shell(std::string("rmdir ") + includesFile);
}

TEST(ModSecuritySetup, LogrotateAcceptsBothRotationFilesOnlyAfterThePatch) {
    if (runShell("command -v logrotate").status != 0) {
        GTEST_SKIP() << "logrotate is not installed (scripts/bootstrap --test installs it)";
    }
    resetHost();
    setUpLogged();
    CommandResult dry = logrotateDryRun();
    EXPECT_EQ(dry.status, 0) << dry.output;
    EXPECT_THAT(dry.output, Not(HasSubstr("duplicate"))) << dry.output;

    shell(std::string("cat >") + nginxRotation + " <<'EOF'\n" + packagedNginxRotation + "EOF");
    dry = logrotateDryRun();
    EXPECT_THAT(dry.output, HasSubstr("duplicate log entry")) << dry.output;
}

// POST /api/v1/system/ensure-modsecurity through the running agent.
class EnsureModSecurityRoute : public AgentSuite {
  protected:
    void SetUp() override { shell(std::string("rm -f /run/sandbox/apt-get.fail ") + aptLog); }
    void TearDown() override {
        shell(
            "test -e /etc/nginx/modsecurity.conf || "
            "mv /etc/nginx/modsecurity.conf.away /etc/nginx/modsecurity.conf");
    }

    static std::vector<std::string> aptCalls() {
        std::vector<std::string> calls;
        std::istringstream log(fileText(aptLog));
        for (std::string line; std::getline(log, line);) {
            calls.push_back(line.substr(line.find('\t') + 1));
        }
        return calls;
    }
};

TEST_F(EnsureModSecurityRoute, InstalledModuleRunsOnlyTheSetUp) {
    shell(std::string("rm -f ") + includesFile);
    HttpResponse r = client->post("/api/v1/system/ensure-modsecurity");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"data":{"modsecurity":"installed"},"error":null,"message":"OK"})");
    EXPECT_THAT(aptCalls(), IsEmpty());
    EXPECT_EQ(fileText(includesFile), waf::modsecurityIncludesText());
}

TEST_F(EnsureModSecurityRoute, MissingModuleIsInstalledAndAFailedInstallAnswers500) {
    shell("mv /etc/nginx/modsecurity.conf /etc/nginx/modsecurity.conf.away");
    // The fake installs nothing: the set-up then only logs its skip line.
    HttpResponse r = client->post("/api/v1/system/ensure-modsecurity");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_THAT(aptCalls(), ElementsAre("update -qq",
                                        "install -y -qq libnginx-mod-http-modsecurity "
                                        "modsecurity-crs"));
    EXPECT_TRUE(
        agent->waitForLog("modsecurity.conf not found — skipping WAF setup "
                          "(libnginx-mod-http-modsecurity not installed?)"));

    shell("printf 'libnginx-mod-http-modsecurity\\nmodsecurity-crs\\n' >/run/sandbox/apt-get.fail");
    r = client->post("/api/v1/system/ensure-modsecurity");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["data"], nullptr);
    EXPECT_EQ(r.json()["message"], "ModSecurity-Installation fehlgeschlagen");
    EXPECT_EQ(r.json()["error"],
              "apt install modsecurity: exit status 100: E: Unable to locate package "
              "libnginx-mod-http-modsecurity\nE: Unable to locate package modsecurity-crs\n");
    auto logged = agent->waitForLog("waf: ensure-modsecurity failed");
    ASSERT_TRUE(logged);
    EXPECT_EQ((*logged)["level"], "ERROR");
}

}  // namespace
}  // namespace tamrel::test
