// nginx started at the end of the start-up run when it is down: only with a configuration that
// passes the real "nginx -t", never touched while it runs.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "startup/nginx/nginx_heal.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* vhost = "/etc/nginx/sites-enabled/heal.test.conf";

std::string answer() {
    return runShell("curl -s http://127.0.0.1:8301/").output;
}

std::string healLogged() {
    ::testing::internal::CaptureStdout();
    startup::healNginxIfDown();
    return ::testing::internal::GetCapturedStdout();
}

TEST(NginxHeal, StartsAStoppedNginxOnlyWithAValidConfigurationAndLeavesARunningOneAlone) {
    shell("rm -f /etc/nginx/sites-enabled/*");
    ASSERT_TRUE(fs::writeFileAtomic(vhost,
                                    "server {\n    listen 127.0.0.1:8301;\n"
                                    "    return 200 \"healed\\n\";\n}\n",
                                    0644));

    // Invalid: stays stopped, and the log carries nginx's own words.
    ASSERT_TRUE(
        fs::writeFileAtomic("/etc/nginx/conf.d/broken.conf", "no_such_directive on;\n", 0644));
    size_t before = systemctlCalls().size();
    std::string log = healLogged();
    EXPECT_THAT(callsSince(before), Not(Contains("start nginx")));
    EXPECT_THAT(log, HasSubstr("hardening: nginx is down and config still invalid"));
    EXPECT_THAT(log, HasSubstr("no_such_directive"));
    EXPECT_NE(runShell("systemctl is-active --quiet nginx").status, 0);

    // Valid: started, and it serves.
    shell("rm /etc/nginx/conf.d/broken.conf");
    before = systemctlCalls().size();
    log = healLogged();
    EXPECT_THAT(callsSince(before), Contains("start nginx"));
    EXPECT_THAT(log, HasSubstr("hardening: nginx was down but config is valid"));
    EXPECT_EQ(answer(), "healed\n");

    // Running: only asked.
    before = systemctlCalls().size();
    healLogged();
    EXPECT_THAT(callsSince(before), ElementsAre("is-active --quiet nginx"));
    shell("systemctl stop nginx");
}

}  // namespace
}  // namespace tamrel::test
