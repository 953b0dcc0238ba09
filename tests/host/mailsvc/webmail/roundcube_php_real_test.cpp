// Roundcube's own PHP run against what the start-up steps write into Debian's Roundcube: its
// configuration loads with the ManageSieve and password plugins switched on, the ManageSieve
// plugin's client stores and activates the shared script on the Dovecot of the mail storage
// set-up (port 4190), and the password driver posts the change to the panel and reports the
// panel's verdict.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "core/wait/wait_until.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mail_storage.hpp"
#include "mailsvc/webmail/webmail_startup_steps.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/mail_servers.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;

// Chosen at run time in the suite's set-up; being global, it can be read by the wait lambda there
// without a capture.
int panelPort = 0;

// Runs `body` after Roundcube's command-line set-up, with its configuration at hand as $config.
CommandResult roundcubePHP(const std::string& body) {
    // Each call overwrites the same script, so calls must not overlap. INSTALL_PATH is defined
    // first because the require line builds its path from it.
    put("/tmp/run.php",
        "<?php\ndefine('INSTALL_PATH', '/var/lib/roundcube/');\n"
        "require_once INSTALL_PATH . 'program/include/clisetup.php';\n"
        "$config = rcube::get_instance()->config;\n" +
            body);
    // PHP's own errors go to stderr, apart from the lines the body echoes.
    return runShell("php -d display_errors=stderr /tmp/run.php");
}

class RoundcubePHP : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Roundcube's plugins live under /usr/share, read-only in the sandbox: a layer to write on.
        shell(
            "mkdir -p /tmp/share/upper /tmp/share/work && mount -t overlay share -o "
            "lowerdir=/usr/share,upperdir=/tmp/share/upper,workdir=/tmp/share/work /usr/share");
        startMailServers();
        mail::configureMailStorage();
        // The command's output ends in a newline, which has to be cut off or it would split the
        // user's line in two; the fields after the hash stay empty.
        const std::string hash = runShell("doveadm pw -s SHA512-CRYPT -p 'Sieve pass'").output;
        put(mail::dovecotUsersFile, "ann@a.test:" + hash.substr(0, hash.find('\n')) + "::::::\n");

        // The panel: records each request's body and refuses a wrong current password.
        panelPort = freePort();
        // Appends one line per request, the URI, a space and the raw body, so a later request does
        // not erase an earlier one. The old password alone decides the answer: "right" gives 200,
        // anything else 403.
        put("/tmp/panel/router.php",
            "<?php\n$body = file_get_contents('php://input');\n"
            "file_put_contents('/tmp/panel/requests', $_SERVER['REQUEST_URI'] . ' ' . $body . "
            "\"\\n\", FILE_APPEND);\n"
            "http_response_code(json_decode($body)->old_password === 'right' ? 200 : 403);\n");
        // Runs in the background in a session of its own with its streams redirected, so the shell
        // can return while the server goes on serving.
        shell("setsid php -S 127.0.0.1:" + std::to_string(panelPort) +
              " /tmp/panel/router.php </dev/null >/tmp/panel/log 2>&1 &");
        // ss prints no header with -H, so any output line means the port is listening. Without the
        // wait the driver's first post could find no server.
        ASSERT_TRUE(wait::until(std::chrono::seconds(60), [] {
            return runShell("ss -Hln 'sport = :" + std::to_string(panelPort) + "' | grep -q .")
                       .status == 0;
        }));
        put("/srv/panel/panel.env",
            "PANEL_BASE_URL=http://127.0.0.1:" + std::to_string(panelPort) + "/\n");

        // Both steps act on the same Roundcube configuration, so the second has to keep the plugin
        // that the first switched on.
        mailsvc::ensureManageSieve();
        Config cfg;
        cfg.panelConfigPath = "/srv/panel/panel.env";
        mailsvc::ensureRoundcubePassword(cfg);
    }
};

TEST_F(RoundcubePHP, TheWrittenConfigurationLoadsWithBothPlugins) {
    // The values are read through Roundcube's own configuration object, so a syntax error or a
    // setting overridden later in the file shows up here.
    const CommandResult loaded = roundcubePHP(
        "echo implode(',', $config->get('plugins')), ' ', $config->get('managesieve_port'), ' ',"
        " $config->get('managesieve_script_name'), ' ', $config->get('password_driver'), \"\\n\";");
    ASSERT_EQ(loaded.status, 0) << loaded.output;
    EXPECT_THAT(loaded.output, HasSubstr("managesieve,password 4190 sogo tamrel\n"));
    // Loading the configuration only reads the driver's name, so the driver file needs a syntax
    // check of its own.
    EXPECT_EQ(runShell("php -l /usr/share/roundcube/plugins/password/drivers/tamrel.php").status,
              0);
}

TEST_F(RoundcubePHP, ManageSieveStoresAndActivatesTheSharedScriptOnDovecot) {
    // Host, port and TLS come from the written configuration, so wrong values there fail the
    // login. Quotes are unescaped twice, by C++ and then by PHP, so the stored script begins with
    // require "fileinto"; on a line of its own. Activation is tried only after a successful save,
    // and a failure of either exits with 1.
    const CommandResult saved = roundcubePHP(
        "require_once 'Net/Sieve.php';\n"
        "require_once '/usr/share/roundcube/plugins/managesieve/lib/Roundcube/rcube_sieve.php';\n"
        "$sieve = new rcube_sieve('ann@a.test', 'Sieve pass', $config->get('managesieve_host'),"
        " $config->get('managesieve_port'), null, $config->get('managesieve_usetls'));\n"
        "if ($sieve->error()) { echo 'error ', $sieve->error(), \"\\n\"; exit(1); }\n"
        "$name = $config->get('managesieve_script_name');\n"
        "if (!$sieve->save_script($name, \"require \\\"fileinto\\\";\\nfileinto \\\"Junk\\\";\\n\")"
        " || !$sieve->activate($name)) { echo 'error ', $sieve->error(), \"\\n\"; exit(1); }\n"
        "echo \"saved\\n\";\n");
    ASSERT_EQ(saved.status, 0) << saved.output << runShell("tail -n5 /var/log/dovecot.log").output;
    // Asks Dovecot rather than the plugin's client, which shows that the script is stored and
    // active on the server.
    EXPECT_THAT(runShell("doveadm sieve list -u ann@a.test").output, HasSubstr("sogo ACTIVE"));

    // Only a login error prints "refused"; a failed connection prints "let in" just as a
    // successful login does, so an unreachable server cannot pass for a rejected password.
    const CommandResult refused = roundcubePHP(
        "require_once 'Net/Sieve.php';\n"
        "require_once '/usr/share/roundcube/plugins/managesieve/lib/Roundcube/rcube_sieve.php';\n"
        "$sieve = new rcube_sieve('ann@a.test', 'wrong', $config->get('managesieve_host'),"
        " $config->get('managesieve_port'), null, $config->get('managesieve_usetls'));\n"
        "echo $sieve->error() === rcube_sieve::ERROR_LOGIN ? \"refused\\n\" : \"let in\\n\";\n");
    EXPECT_THAT(refused.output, HasSubstr("refused\n"));
}

TEST_F(RoundcubePHP, ThePasswordDriverPostsToThePanelAndReportsItsVerdict) {
    // password.php comes first because it defines the PASSWORD_ constants compared here. save
    // takes the current password, the new one and the user: "right" meets the panel's 200 and has
    // to give success, "wrong" meets its 403 and has to give an error.
    const CommandResult changed = roundcubePHP(
        "require_once '/usr/share/roundcube/plugins/password/password.php';\n"
        "require_once '/usr/share/roundcube/plugins/password/drivers/tamrel.php';\n"
        "$driver = new rcube_tamrel_password();\n"
        "echo $driver->save('right', 'n\"ew', 'ann@a.test') === PASSWORD_SUCCESS ? 'ok' : 'fail',"
        " ' ', $driver->save('wrong', 'x', 'ann@a.test') === PASSWORD_ERROR ? 'refused' : 'let',"
        " \"\\n\";\n");
    ASSERT_EQ(changed.status, 0) << changed.output;
    EXPECT_THAT(changed.output, HasSubstr("ok refused\n"));
    // Compares raw text, which pins the field order and the escaping: the new password n"ew has to
    // arrive as n\"ew, where a body glued together without escaping would be broken JSON.
    EXPECT_THAT(fileText("/tmp/panel/requests"),
                HasSubstr("/api/v1/webmail/change-password "
                          "{\"username\":\"ann@a.test\",\"old_password\":\"right\","
                          "\"new_password\":\"n\\\"ew\"}\n"));
}

}  // namespace
}  // namespace tamrel::test
