// Roundcube's password self-service on a host whose panel keeps its settings somewhere other
// than the default file: the driver is pointed at the panel that the configured file names.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "mailsvc/webmail/webmail_startup_steps.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(RoundcubePassword, DriverAddressComesFromTheConfiguredPanelSettings) {
    // Roundcube's plugins live under /usr/share, read-only in the sandbox: a layer to write on.
    shell(
        "mkdir -p /tmp/share/upper /tmp/share/work && mount -t overlay share -o "
        "lowerdir=/usr/share,upperdir=/tmp/share/upper,workdir=/tmp/share/work /usr/share");
    put("/etc/roundcube/config.inc.php", "<?php\n$config = [];\n");
    std::filesystem::create_directories("/usr/share/roundcube/plugins/password/drivers");
    put("/etc/tamrel/api.env", "PANEL_BASE_URL=https://default.example.test\n");
    put("/srv/panel/panel.env", "DB_USER=panel\nPANEL_BASE_URL=\"https://panel.example.test/\"\n");
    Config cfg;
    cfg.panelConfigPath = "/srv/panel/panel.env";

    mailsvc::ensureRoundcubePassword(cfg);

    const std::string config = fileText("/etc/roundcube/config.inc.php");
    EXPECT_THAT(config, HasSubstr("\"https://panel.example.test/api/v1/webmail/change-password\""));
    EXPECT_THAT(config, Not(HasSubstr("default.example.test")));
    EXPECT_THAT(fileText("/usr/share/roundcube/plugins/password/drivers/tamrel.php"),
                HasSubstr("<?php"));
}

}  // namespace
}  // namespace tamrel::test
