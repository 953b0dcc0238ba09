// The application unit: the start command as systemd must read it, the environment file and the
// unit text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sites/apps/app_env_file.hpp"
#include "sites/apps/app_exec_start.hpp"
#include "sites/apps/app_service.hpp"

namespace tamrel::sites {
namespace {

// Runs both steps in the order the unit needs: split the command into words by its quotes and
// backslashes, then quote those words for systemd. An error of either step comes back as text
// after "ERROR ", so one table can hold good and refused commands alike.
std::string execStart(std::string_view command) {
    auto words = splitAppCommand(command);
    if (!words) return "ERROR " + words.error().text();
    auto line = execStartLine(*words);
    return line ? *line : "ERROR " + line.error().text();
}

// The prefix check sees the word after splitting, so quotes do not hide a prefix: '!/bin/sh' is
// refused like a bare +/bin/sh. A dash matters only on the program itself, as node -e x passes. A
// line break is refused because the text after it would stand in the unit as a directive of its
// own, here ExecStartPre.
TEST(AppExecStart, RunsExactlyTheCommand) {
    struct Case {
        const char* command;
        const char* want;
    } cases[] = {
        {"node server.js", "node server.js"},
        {"  npm   start ", "npm start"},
        {"/usr/bin/node app.js --port=3000", "/usr/bin/node app.js --port=3000"},
        {"gunicorn 'app:create_app()' -b 127.0.0.1:8000",
         "gunicorn \"app:create_app()\" -b 127.0.0.1:8000"},
        {"node s.js \"a b\" c\\ d", "node s.js \"a b\" \"c d\""},
        {"echo 100% $HOME ${PATH}", "echo \"100%%\" \"$$HOME\" \"$${PATH}\""},
        {"echo %n", "echo \"%%n\""},
        {"echo ';' x", "echo \";\" x"},
        {"echo \"q\\\"uote\" 'back\\slash'", "echo \"q\\\"uote\" \"back\\\\slash\""},
        {"echo ''", "echo \"\""},
        {"node -e x", "node -e x"},
        {"+/bin/sh",
         "ERROR app command must not start with \"+\": systemd would run it with "
         "other privileges or another meaning"},
        {"'!/bin/sh' x",
         "ERROR app command must not start with \"!\": systemd would run it "
         "with other privileges or another meaning"},
        {"-node",
         "ERROR app command must not start with \"-\": systemd would run it with other "
         "privileges or another meaning"},
        {"@node x",
         "ERROR app command must not start with \"@\": systemd would run it with "
         "other privileges or another meaning"},
        {":node",
         "ERROR app command must not start with \":\": systemd would run it with other "
         "privileges or another meaning"},
        {"node a\nExecStartPre=+/bin/sh",
         "ERROR invalid app command: \"node a\\nExecStartPre=+/bin/sh\" holds a line break"},
        {"node a\r", "ERROR invalid app command: \"node a\\r\" holds a line break"},
        {"node \x1b[31m",
         "ERROR invalid app command: \"node \\x1b[31m\" holds the control character 0x1b"},
        {"node 'open", "ERROR app command has an unterminated quote"},
        {"node x\\", "ERROR app command ends in a lone backslash"},
        {"   ", "ERROR app command is empty"},
        {"'' x", "ERROR app command names no program"},
    };
    for (const Case& c : cases) EXPECT_EQ(execStart(c.command), c.want) << c.command;
}

// The name ends at the first equals sign, so URL keeps a=b. OPEN lacks its closing quote and TRAIL
// ends in a single backslash; either would draw the following line into its value, so both are
// dropped. ESC ends in two backslashes, an escaped one, and stays.
TEST(AppEnvFile, KeepsValidLinesOnTheirOwnLine) {
    EXPECT_EQ(renderAppEnvFile("FOO=bar\n  # comment\n1BAD=x\nNOEQUALS\nURL=a=b\r\n"
                               " SPACED = v \nQUOTED=\"a b\"\nOPEN=\"x\nTRAIL=x\\\nESC=x\\\\\n"),
              "# Managed by tamrel Sitedesk — app environment\n"
              "FOO=bar\nURL=a=b\nSPACED= v\nQUOTED=\"a b\"\nESC=x\\\\\n");
}

// The slice name writes the dash of web-1 as \x2d, since systemd reads a plain dash there as a
// step down in the slice tree; user and paths keep it. The runtime's directory leads PATH, so its
// node is found before a system one. The dash before the EnvironmentFile path lets the unit start
// without that file.
TEST(AppServiceUnit, Text) {
    EXPECT_EQ(renderAppServiceUnit("web-1", "/var/www/customers/web-1/app",
                                   "/opt/tamrel/runtimes/node/20/bin/node server.js", 3000,
                                   "/opt/tamrel/runtimes/node/20/bin"),
              "[Unit]\n"
              "Description=App for web-1\n"
              "After=network.target\n"
              "\n"
              "[Service]\n"
              "Type=simple\n"
              "User=web-1\n"
              "Slice=tamrel-web\\x2d1.slice\n"
              "WorkingDirectory=/var/www/customers/web-1/app\n"
              "ExecStart=/opt/tamrel/runtimes/node/20/bin/node server.js\n"
              "Environment=PORT=3000\n"
              "Environment=NODE_ENV=production\n"
              "Environment=PATH=/opt/tamrel/runtimes/node/20/bin:/usr/local/bin:/usr/bin:/bin\n"
              "EnvironmentFile=-/etc/tamrel/apps/web-1.env\n"
              "Restart=always\n"
              "RestartSec=5\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n");
}

}  // namespace
}  // namespace tamrel::sites
