/*
 * Checks how a command line is judged before it may run, and how it is masked for the log.
 * checkCommandLine reports one refusal reason, or none together with the sudo user and the split
 * arguments. As a line can break several rules at once, the cases also fix which reason is
 * reported first.
 */
#include "hostadmin/maintenance/command_rules.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel::hostadmin {
namespace {

// The order is empty, metacharacters, sudo form, sudo target, allowed command, find expression.
// For example, "sudo -u root wp $(id)" has a forbidden target too but is reported for its
// characters. The sudo prefix is taken off once, so a second sudo is judged as the command itself
// and is not allowed. Command names match exactly: neither WP nor /usr/bin/find passes.
TEST(CommandRules, RefusesInTheOrderTheAnswersAreDefined) {
    using R = CommandRefusal;
    struct Case {
        std::string line;
        R refusal;
    } cases[] = {
        {"", R::empty},
        {" \t\n ", R::empty},
        {"ls; id", R::metacharacters},
        {"sudo -u root wp $(id)", R::metacharacters},  // characters before the sudo form
        {"find /var/www -name *.php", R::metacharacters},
        {"find /var/www -name ?.php", R::metacharacters},
        {"chmod 600 ~/x", R::metacharacters},
        {"wp option get 'home'", R::metacharacters},
        {"wp option get a\\b", R::metacharacters},
        {"sudo -u alice", R::invalidSudo},
        {"sudo -U alice wp plugin list", R::invalidSudo},
        {"sudo alice wp plugin list", R::invalidSudo},
        {"sudo -u root wp plugin list", R::invalidSudoTarget},
        {"sudo -u 1alice wp plugin list", R::invalidSudoTarget},
        {"sudo -u Alice wp plugin list", R::invalidSudoTarget},
        {"sudo -u alice ls /", R::notAllowed},
        {"sudo -u alice sudo -u root wp", R::notAllowed},
        {"ls /", R::notAllowed},
        {"WP plugin list", R::notAllowed},
        {"/usr/bin/find /", R::notAllowed},
        {"find / -delete", R::findAction},
        {"sudo -u alice find . -exec id +", R::findAction},
        {"find / -fprintf /etc/x %p", R::findAction},
        // only what reads names and attributes: an allow-list, so what reads or writes a file,
        // runs something, or is unknown is refused wherever it stands
        {"find -files0-from /etc/shadow", R::findAction},
        {"find / -name x -o -files0-from /etc/shadow", R::findAction},
        {"sudo -u alice find . -fls /tmp/x", R::findAction},
        {"find -L / -D tree", R::findAction},
        {"find / -newerXt 1", R::findAction},
        {"find / -name", R::findAction},  // a test without its argument
        {"find / -execdirx", R::findAction},
        {"find /var/www -name x -print", R::none},
        {"find -L /a /b -maxdepth 2 ! -type l -newermt 2026-01-01 -printf %p%u", R::none},
        {"find / -name -delete", R::none},  // the argument of -name, not an action
        {"sudo -u alice wp plugin list", R::none},
        {"chown alice /var/www/customers/alice/x", R::none},
    };
    for (const Case& c : cases) EXPECT_EQ(checkCommandLine(c.line).refusal, c.refusal) << c.line;

    // Spaces and tabs separate words and runs of them count once. argv starts at wp, because the
    // sudo part goes into sudoUser.
    CheckedCommand sudo = checkCommandLine("  sudo -u alice\twp  plugin list ");
    EXPECT_EQ(sudo.sudoUser, "alice");
    EXPECT_EQ(sudo.argv, (std::vector<std::string>{"wp", "plugin", "list"}));
    // Without a sudo prefix the user stays empty.
    EXPECT_EQ(checkCommandLine("find /tmp -name x").sudoUser, "");
}

TEST(CommandRules, RedactsThePasswordOptionsOfALogLine) {
    // Only the value is replaced, so the log still shows which option was given.
    EXPECT_EQ(
        redactedCommandLine("wp user create bob b@example.com --user_pass=S3cret --role=editor"),
        "wp user create bob b@example.com --user_pass=*** --role=editor");
    // Both spellings are covered: a value after "=" and a value in the next word.
    EXPECT_EQ(redactedCommandLine("sudo -u alice wp core install --admin_password=x --dbpass y"),
              "sudo -u alice wp core install --admin_password=*** --dbpass ***");
    // The option name is matched without regard to case and is logged as it was typed.
    EXPECT_EQ(redactedCommandLine("wp --PASSWORD=x option get home"),
              "wp --PASSWORD=*** option get home");
    // passwd is a value here, not an option, so it stays.
    EXPECT_EQ(redactedCommandLine("find /var/www -name passwd"), "find /var/www -name passwd");
}

}  // namespace
}  // namespace tamrel::hostadmin
