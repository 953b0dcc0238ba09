// The host-wide AppArmor mode, the start-up profile sync and the status through the running
// agent. The sandbox has no AppArmor kernel: a tmpfs over /sys/kernel/security holds the kernel's
// profile list, which the sandbox's apparmor_parser keeps for every "-r" after the real parser
// has checked the profile text (tests/sandbox/bin/apparmor_parser).
#include <sys/mount.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/text/split.hpp"
#include "security/apparmor/apparmor_sync.hpp"
#include "sites/accounts/apparmor_profile.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/stdout_capture.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kernelList = "/sys/kernel/security/apparmor/profiles";
constexpr const char* parserLog = "/run/sandbox/apparmor_parser.log";

std::vector<std::string> parserLoads() {
    std::vector<std::string> loads;
    const std::string log = fileText(parserLog);
    for (std::string_view line : text::splitFields(log, "\n")) {
        loads.emplace_back(line);
    }
    return loads;
}

std::string profileOf(const std::string& user, const std::string& mode) {
    return sites::BuildAppArmorProfile(user, "/var/www/customers/" + user, "/tmp/" + user, "8.2",
                                       mode);
}

void giveKernelAppArmor() {
    shell("mountpoint -q /sys/kernel/security || mount -t tmpfs tmpfs /sys/kernel/security");
    shell("mkdir -p /sys/kernel/security/apparmor");
}

class AppArmorMode : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        giveKernelAppArmor();
        ASSERT_TRUE(fs::writeFileAtomic(kernelList,
                                        "/usr/sbin/mariadbd (complain)\n"
                                        "veltrax-old (enforce)\n"
                                        "man_filter (unconfined)\n",
                                        0644));
        shell("touch " + std::string(parserLog));
        shell("mkdir -p /var/www/customers /etc/php/8.2/fpm/pool.d");
        // alice and bob have a shared pool; carol has none; ghost has no account; a directory
        // with a dot and a plain file are no customers at all.
        for (const char* user : {"alice", "bob", "carol"}) {
            shell(
                fmt::format("useradd -M -d /var/www/customers/{0} -s /usr/sbin/nologin {0} && "
                            "mkdir -p /var/www/customers/{0}",
                            user));
        }
        for (const char* user : {"alice", "bob"}) {
            shell(fmt::format("printf '[{0}]\\nuser = {0}\\n' >/etc/php/8.2/fpm/pool.d/{0}.conf",
                              user));
        }
        shell(
            "mkdir -p /var/www/customers/ghost /var/www/customers/dot.dir && "
            "touch /var/www/customers/plainfile");
        startAgent();
        // A legacy profile the switch must leave alone, laid down after the start, whose
        // migration of legacy names would rename it.
        shell("printf 'profile veltrax-old flags=(enforce) {\\n}\\n' >/etc/apparmor.d/veltrax-old");
    }
};

// The agent's start-up run wrote and loaded the two customers' profiles in the persisted mode
// (complain without a mode file) and counted the rest; a second run changes nothing.
TEST_F(AppArmorMode, StartUpSyncCreatesOnceAndThenSkips) {
    EXPECT_EQ(parserLoads(), (std::vector<std::string>{"/etc/apparmor.d/tamrel-alice",
                                                       "/etc/apparmor.d/tamrel-bob"}));
    EXPECT_EQ(fileText("/etc/apparmor.d/tamrel-alice"), profileOf("alice", "complain"));
    EXPECT_EQ(modeOf("/etc/apparmor.d/tamrel-bob"), 0644u);
    EXPECT_FALSE(std::filesystem::exists("/etc/apparmor.d/tamrel-carol"));
    EXPECT_FALSE(std::filesystem::exists("/etc/apparmor.d/tamrel-ghost"));
    std::optional<Json> sync = agent->waitForLog("apparmor: profile sync complete");
    ASSERT_TRUE(sync);
    EXPECT_EQ((*sync)["created"], 2);
    EXPECT_EQ((*sync)["refreshed"], 0);
    EXPECT_EQ((*sync)["reloaded"], 0);
    EXPECT_EQ((*sync)["failed"], 0);
    EXPECT_EQ((*sync)["skipped"], 2);
    EXPECT_EQ((*sync)["mode"], "complain");

    Config cfg;
    {
        StdoutCapture out;
        security::apparmor::ensureAppArmorProfiles(cfg);
        EXPECT_THAT(out.text(), Not(HasSubstr("profile sync complete")));
    }
    EXPECT_EQ(parserLoads().size(), 2u);

    // An emptied file is written again and counts as created; a profile the kernel lost is
    // loaded again without a write; a stale text is refreshed.
    shell(": >/etc/apparmor.d/tamrel-alice");
    shell("sed -i '/^tamrel-bob /d' " + std::string(kernelList));
    StdoutCapture out;
    security::apparmor::ensureAppArmorProfiles(cfg);
    out.restore();
    EXPECT_THAT(out.text(), HasSubstr(R"("created":1,"refreshed":0,"reloaded":1,"failed":0)"));
    EXPECT_EQ(fileText("/etc/apparmor.d/tamrel-alice"), profileOf("alice", "complain"));
    EXPECT_THAT(fileText(kernelList), HasSubstr("tamrel-bob (complain)\n"));

    shell("echo '# edited' >>/etc/apparmor.d/tamrel-bob");
    StdoutCapture again;
    security::apparmor::ensureAppArmorProfiles(cfg);
    again.restore();
    EXPECT_THAT(again.text(), HasSubstr(R"("created":0,"refreshed":1,"reloaded":0)"));
    EXPECT_EQ(fileText("/etc/apparmor.d/tamrel-bob"), profileOf("bob", "complain"));
}

TEST_F(AppArmorMode, SwitchRewritesReloadsAndPersistsLast) {
    size_t before = parserLoads().size();
    HttpResponse r = client->post("/api/v1/apparmor/mode", Json{{"mode", "enforce"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"mode", "enforce"}}));
    EXPECT_EQ(fileText("/etc/apparmor.d/tamrel-alice"), profileOf("alice", "enforce"));
    EXPECT_EQ(fileText("/etc/apparmor.d/tamrel-bob"), profileOf("bob", "enforce"));
    EXPECT_EQ(fileText("/etc/apparmor.d/veltrax-old"),
              "profile veltrax-old flags=(enforce) {\n}\n");
    std::vector<std::string> loads = parserLoads();
    EXPECT_EQ(
        std::vector<std::string>(loads.begin() + before, loads.end()),
        (std::vector<std::string>{"/etc/apparmor.d/tamrel-alice", "/etc/apparmor.d/tamrel-bob"}));
    EXPECT_EQ(fileText(sites::appArmorModePath), "enforce");
    EXPECT_EQ(modeOf(sites::appArmorModePath), 0600u);

    Json status = client->get("/api/v1/apparmor/status").json();
    EXPECT_EQ(status["available"], true);
    EXPECT_EQ(status["current_mode"], "enforce");
    EXPECT_EQ(status["total"], 5);
    EXPECT_EQ(status["enforced"], 3);
    EXPECT_EQ(status["veltrax_profiles"], 3);
    EXPECT_EQ(status["veltrax_enforced"], 3);
    EXPECT_EQ(status["loaded_veltrax"], (Json{"veltrax-old", "tamrel-alice", "tamrel-bob"}));
    EXPECT_TRUE(status.contains("kernel_version"));

    // A profile that fails to reload keeps its new text; the mode is stored all the same.
    shell("echo tamrel-bob >/run/sandbox/apparmor_parser.fail");
    r = client->post("/api/v1/apparmor/mode", Json{{"mode", "complain"}});
    shell("rm /run/sandbox/apparmor_parser.fail");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json(), (Json{{"error", "1 of 2 profiles failed to switch to complain mode"}}));
    EXPECT_EQ(fileText(sites::appArmorModePath), "complain");
    EXPECT_EQ(fileText("/etc/apparmor.d/tamrel-bob"), profileOf("bob", "complain"));
    EXPECT_THAT(fileText(kernelList), HasSubstr("tamrel-bob (enforce)"));
}

TEST_F(AppArmorMode, BadModesChangeNothing) {
    std::string modeFile = fileText(sites::appArmorModePath);
    size_t loads = parserLoads().size();
    for (const Json& body :
         {Json{{"mode", "Enforce"}}, Json{{"mode", ""}}, Json::object(), Json{{"mode", 1}}}) {
        HttpResponse r = client->post("/api/v1/apparmor/mode", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.json(), (Json{{"error", "mode must be 'complain' or 'enforce'"}}));
    }
    EXPECT_EQ(fileText(sites::appArmorModePath), modeFile);
    EXPECT_EQ(parserLoads().size(), loads);
    EXPECT_EQ(client->get("/api/v1/apparmor/denials").body, R"({"data":[]})");
}

// Last: takes the kernel list away.
TEST_F(AppArmorMode, WithoutAppArmorStatusIsUnavailableAndSwitchRefused) {
    shell("umount /sys/kernel/security");
    Json status = client->get("/api/v1/apparmor/status").json();
    EXPECT_EQ(status, (Json{{"available", false},
                            {"current_mode", "complain"},
                            {"total", 0},
                            {"enforced", 0},
                            {"complain", 0},
                            {"unconfined", 0},
                            {"veltrax_profiles", 0},
                            {"veltrax_enforced", 0},
                            {"veltrax_complain", 0}}));
    HttpResponse r = client->post("/api/v1/apparmor/mode", Json{{"mode", "enforce"}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json(), (Json{{"error", "apparmor kernel module not available"}}));
    EXPECT_EQ(fileText(sites::appArmorModePath), "complain");
}

}  // namespace
}  // namespace tamrel::test
