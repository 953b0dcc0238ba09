/*
 * Checks, without touching the disk, how an install request becomes a plan. A table of sub-path
 * spellings runs through psPlanInstall, and the plan's sub-path then goes on to psNginxDropinPath,
 * so directory and drop-in are compared from one result.
 */
#include <gtest/gtest.h>

#include "prestashop/installation/ps_install_plan.hpp"
#include "prestashop/installation/ps_nginx_dropin.hpp"

namespace tamrel::prestashop {
namespace {

TEST(PSInstallPlan, TheSubPathNamesDirectoryAndDropinAlike) {
    const struct {
        const char* psPath;
        const char* installDir;
        const char* dropin;
    } cases[] = {
        {"", "/c/alice/public_html", "/etc/nginx/prestashop.d/alice/root.conf"},
        {"//", "/c/alice/public_html", "/etc/nginx/prestashop.d/alice/root.conf"},
        {"/shop/", "/c/alice/public_html/shop", "/etc/nginx/prestashop.d/alice/shop.conf"},
        {"shop", "/c/alice/public_html/shop", "/etc/nginx/prestashop.d/alice/shop.conf"},
        {"/shop//de", "/c/alice/public_html/shop/de", "/etc/nginx/prestashop.d/alice/shop_de.conf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.psPath);
        // The doubled and trailing slashes here must not show up in installDir.
        PSInstallRequest req{.linuxUsername = "alice",
                             .documentRoot = "/c/alice//public_html/",
                             .psPath = c.psPath,
                             .domain = "alice.test",
                             .dbName = "alice_ps"};
        auto plan = psPlanInstall("/c", req);
        ASSERT_TRUE(std::holds_alternative<PSInstallPlan>(plan));
        const auto& p = std::get<PSInstallPlan>(plan);
        EXPECT_EQ(p.installDir, c.installDir);
        // A slash inside the sub-path becomes an underscore: "/shop//de" gives shop/de and
        // shop_de.conf.
        EXPECT_EQ(psNginxDropinPath("alice", p.subPath), c.dropin);
        // The request set neither field, so these are defaults.
        EXPECT_EQ(req.version, "8.2.1");
        EXPECT_EQ(req.adminFirst, "Admin");
    }
    EXPECT_EQ(summarizeErrorOutput(" \n\n"), "unbekannter Fehler");
    // Trailing blank lines are skipped and the chosen line is trimmed.
    EXPECT_EQ(summarizeErrorOutput("first\n  last one  \n\n"), "last one");
}

}  // namespace
}  // namespace tamrel::prestashop
