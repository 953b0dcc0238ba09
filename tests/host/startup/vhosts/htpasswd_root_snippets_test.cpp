// Legacy whole-site password snippets become server-level auth at start, and a site that includes
// one still passes the real "nginx -t" and asks for credentials.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/nginx/nginx_test_run.hpp"
#include "startup/vhosts/htpasswd_root_snippets.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

constexpr const char* snippet = "/etc/nginx/htpasswd.d/u1-members.test.conf";

TEST(HtpasswdRootSnippets, ALegacySnippetBecomesServerLevelAuthThatNginxEnforces) {
    shell(
        "mkdir -p /etc/nginx/htpasswd.d /srv/members && rm -f /etc/nginx/sites-enabled/* && "
        "echo open >/srv/members/index.html");
    shell(
        "printf 'member:%s\\n' \"$(openssl passwd -apr1 secret)\" "
        ">/etc/nginx/htpasswd.d/x.htpasswd");
    put(snippet,
        "# Protected directory\nlocation ^~ / {\n    auth_basic \"Members only\";\n"
        "    auth_basic_user_file /etc/nginx/htpasswd.d/x.htpasswd ;\n}\n",
        0640);
    // Left alone: a protected sub-directory, a whole-site block without a user file, and one
    // whose values fail the value check.
    const std::string subdir =
        "location ^~ /private/ {\n    auth_basic \"Staff\";\n"
        "    auth_basic_user_file /etc/nginx/htpasswd.d/x.htpasswd;\n}\n";
    put("/etc/nginx/htpasswd.d/u1-sub.test.conf", subdir);
    const std::string noFile = "location ^~ / {\n    auth_basic \"Staff\";\n}\n";
    put("/etc/nginx/htpasswd.d/u1-nofile.test.conf", noFile);
    // A user file that would open a block once it stands at server level.
    const std::string block =
        "location ^~ / {\n    auth_basic \"Staff\";\n"
        "    auth_basic_user_file /x { deny all; } /y;\n}\n";
    put("/etc/nginx/htpasswd.d/u1-block.test.conf", block);
    put("/etc/nginx/sites-enabled/u1-members.test.conf",
        std::string("server {\n    listen 127.0.0.1:8601;\n    include ") + snippet +
            ";\n    root /srv/members;\n}\n");

    startup::migrateHtpasswdRootSnippets();

    EXPECT_EQ(fileText(snippet),
              "# Protected directory (whole site — migrated to server-level auth)\n"
              "auth_basic \"Members only\";\n"
              "auth_basic_user_file /etc/nginx/htpasswd.d/x.htpasswd;\n");
    EXPECT_EQ(modeOf(snippet), 0640);
    EXPECT_EQ(fileText("/etc/nginx/htpasswd.d/u1-sub.test.conf"), subdir);
    EXPECT_EQ(fileText("/etc/nginx/htpasswd.d/u1-nofile.test.conf"), noFile);
    EXPECT_EQ(fileText("/etc/nginx/htpasswd.d/u1-block.test.conf"), block);
    auto tested = nginx::test().check();
    EXPECT_TRUE(tested) << (tested ? "" : tested.error().text());

    shell("systemctl start nginx");
    auto status = [](const std::string& credentials) {
        return runShell("curl -s -o /dev/null -w '%{http_code}' " + credentials +
                        " http://127.0.0.1:8601/")
            .output;
    };
    EXPECT_EQ(status(""), "401");
    EXPECT_EQ(status("-u member:secret"), "200");
    shell("systemctl stop nginx");

    // Migrated: left alone at the next start.
    auto state = hostState({"/etc/nginx/htpasswd.d"});
    startup::migrateHtpasswdRootSnippets();
    EXPECT_EQ(hostState({"/etc/nginx/htpasswd.d"}), state);
}

}  // namespace
}  // namespace tamrel::test
