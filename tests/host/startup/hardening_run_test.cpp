// The start-up hardening run as a whole: the steps after the per-customer pass run without a web
// root, the Rspamd and Dovecot blocks keep to their own conditions, and a host whose nginx
// configuration is broken still gets the later steps and an agent that answers.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/paths/sysctl_paths.hpp"
#include "mailsvc/gateway/gateway_texts.hpp"
#include "mailsvc/restricted_lists/restricted_list_rule.hpp"
#include "runtimes/phpfpm/customer_fpm_assets.hpp"
#include "startup/hardening_migration.hpp"
#include "startup/rspamd/mail_blocks.hpp"
#include "startup/host/sysctl_hardening.hpp"
#include "support/agent_process.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string fpmTemplateUnit(runtimes::fpmTemplateUnitPath());

TEST(HardeningRun, WithoutAWebRootTheLaterStepsStillRun) {
    stdfs::remove_all("/var/www/customers");
    stdfs::remove(fpmTemplateUnit);
    Config cfg;

    ::testing::internal::CaptureStdout();
    startup::RunHardeningMigration(cfg);
    std::string log = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(fileText(fpmTemplateUnit), runtimes::fpmTemplateUnitText()) << log;
    EXPECT_FALSE(stdfs::exists("/var/www/customers"));
    // The Rspamd steps: its settings and the closed-list rule with its map.
    EXPECT_EQ(fileText("/etc/rspamd/local.d/settings.conf"), mailsvc::rspamdSettingsText());
    EXPECT_EQ(fileText("/etc/rspamd/rspamd.local.lua"),
              "\n\n" + std::string(mailsvc::restrictedListRuleBlock()))
        << log;
    EXPECT_TRUE(stdfs::exists("/etc/rspamd/tamrel_restricted_lists.map"));
}

TEST(HardeningRun, RspamdIsReloadedOnlyWhenActiveAndItsFilesChanged) {
    Config cfg;
    stdfs::remove_all("/etc/rspamd/local.d");
    size_t before = systemctlCalls().size();
    startup::runRspamdBlock(cfg);  // no /etc/rspamd/local.d: nothing at all
    EXPECT_THAT(callsSince(before), IsEmpty());

    stdfs::create_directories("/etc/rspamd/local.d");
    shell("systemctl stop rspamd");
    before = systemctlCalls().size();
    startup::runRspamdBlock(cfg);
    EXPECT_THAT(callsSince(before), Not(Contains("reload rspamd")));
    EXPECT_EQ(fileText("/etc/rspamd/local.d/settings.conf"), mailsvc::rspamdSettingsText());

    shell("systemctl start rspamd");
    before = systemctlCalls().size();
    startup::runRspamdBlock(cfg);
    EXPECT_THAT(callsSince(before), Not(Contains("reload rspamd"))) << "nothing changed";

    shell("echo '# edited' >>/etc/rspamd/local.d/settings.conf");
    before = systemctlCalls().size();
    startup::runRspamdBlock(cfg);
    EXPECT_THAT(callsSince(before), Contains("reload rspamd"));
    EXPECT_EQ(fileText("/etc/rspamd/local.d/settings.conf"), mailsvc::rspamdSettingsText());
}

TEST(HardeningRun, DovecotIsRestartedOnlyWhenInactive) {
    Config cfg;
    cfg.serverRoles = "web";
    stdfs::remove("/etc/dovecot/dovecot.conf");
    shell("printf '[Service]\\nExecStart=/bin/true\\n' >/etc/systemd/system/dovecot.service");
    size_t before = systemctlCalls().size();
    startup::runDovecotBlock(cfg);  // no dovecot.conf: nothing at all
    EXPECT_THAT(callsSince(before), IsEmpty());

    shell("mkdir -p /etc/dovecot && echo '!include conf.d/*.conf' >/etc/dovecot/dovecot.conf");
    shell("systemctl stop dovecot");
    before = systemctlCalls().size();
    startup::runDovecotBlock(cfg);
    EXPECT_THAT(callsSince(before), Contains("restart dovecot"));

    shell("systemctl start dovecot");
    before = systemctlCalls().size();
    startup::runDovecotBlock(cfg);
    EXPECT_THAT(callsSince(before), Not(Contains("restart dovecot")));
}

TEST(HardeningRun, ABrokenNginxConfigurationDoesNotStopTheStart) {
    stdfs::remove(fpmTemplateUnit);
    // Without the tuning file and the kernel drop-in, the start writes them and tests and
    // applies what it wrote.
    stdfs::remove(nginx::perfTuningConf());
    stdfs::remove(sysctl::hardeningConf());
    shell(
        "printf 'server {\\n    listen 8081;\\n    no_such_directive on;\\n}\\n' "
        ">/etc/nginx/sites-enabled/broken.conf");
    ASSERT_NE(runShell("nginx -t").status, 0);
    shell("rm -f /etc/ssl/certs/ssl-cert-snakeoil.pem /etc/ssl/private/ssl-cert-snakeoil.key");

    // The sandbox shares the machine's kernel settings: the start writes its kernel drop-in but
    // applies it only through the recording sysctl.
    const std::string kptrRestrict = fileText("/proc/sys/kernel/kptr_restrict");

    AgentProcess agent;
    ASSERT_TRUE(agent.start());
    // The steps that test nginx say so, with nginx's own words; the later ones still run.
    auto refused = agent.waitForLog("nginx perf tuning: nginx -t failed, not reloading");
    ASSERT_TRUE(refused) << agent.output();
    EXPECT_EQ((*refused)["level"], "ERROR");
    EXPECT_NE((*refused)["output"].get<std::string>().find("no_such_directive"), std::string::npos);
    EXPECT_EQ(fileText(fpmTemplateUnit), runtimes::fpmTemplateUnitText()) << agent.output();
    // The snake-oil pair the vhosts fall back to is made beside the start-up directories.
    EXPECT_TRUE(stdfs::exists("/etc/ssl/certs/ssl-cert-snakeoil.pem")) << agent.output();
    EXPECT_TRUE(stdfs::exists("/etc/ssl/private/ssl-cert-snakeoil.key"));

    EXPECT_EQ(fileText(sysctl::hardeningConf()), startup::sysctlHardeningText);
    EXPECT_THAT(fileText("/run/sandbox/sysctl.log"), ::testing::HasSubstr("\t--system\n"));
    EXPECT_EQ(fileText("/proc/sys/kernel/kptr_restrict"), kptrRestrict);

    HttpClient client(agent.baseUrl(), agent.token());
    EXPECT_EQ(client.send({.path = "/health", .withToken = false}).status, 200);
    EXPECT_EQ(client.get("/api/v1/system/version").status, 200);
}

}  // namespace
}  // namespace tamrel::test
