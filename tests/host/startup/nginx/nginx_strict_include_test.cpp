// The strict sites-enabled include on the stock Debian nginx.conf, judged by the real "nginx -t":
// vhosts without ".conf" renamed with their links, set-aside copies left unloaded, nginx.conf
// narrowed once, and put back when nginx refuses it.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/glob_paths.hpp"
#include "core/nginx/nginx_test_run.hpp"
#include "startup/nginx/nginx_strict_include.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* nginxConf = "/etc/nginx/nginx.conf";
constexpr const char* enabled = "/etc/nginx/sites-enabled/";
constexpr const char* available = "/etc/nginx/sites-available/";

std::string server(const std::string& name, int port) {
    return "server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    server_name " + name +
           ";\n    return 200 \"" + name + "\\n\";\n}\n";
}

std::string answerOf(int port) {
    return runShell("curl -s http://127.0.0.1:" + std::to_string(port) + "/").output;
}

class NginxStrictInclude : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        stock = fileText(nginxConf);
        ASSERT_NE(stock.find("\tinclude /etc/nginx/sites-enabled/*;\n"), std::string::npos);
    }
    void SetUp() override {
        put(nginxConf, stock);
        shell(std::string("rm -rf ") + enabled + "* " + available + "*");
    }
    static inline std::string stock;
};

TEST_F(NginxStrictInclude, RenamesLiveVhostsLeavesSetAsideCopiesAndNarrowsTheIncludeOnce) {
    // A file and its relative link, a live file of sites-enabled, both names side by side, and the
    // copies the agent keeps unloaded (each would clash on its port with its live vhost).
    put(available + std::string("shop"), server("shop.test", 8201));
    shell(std::string("ln -s ../sites-available/shop ") + enabled + "shop");
    put(enabled + std::string("plain"), server("plain.test", 8202));
    put(enabled + std::string("old"), server("old.test", 8203));
    put(enabled + std::string("old.conf"), server("old-conf.test", 8204));
    const std::vector<std::string> setAside = {
        "u1-example.org.conf.disabled", "u1-example.org.conf.stale-1700000000",
        "u1-example.org.conf.suspended-backup", "u1-example.org.conf.tamrel-new-Ab12Cd"};
    for (size_t i = 0; i < setAside.size(); ++i) {
        put(enabled + setAside[i], server("aside.test", 8210 + static_cast<int>(i)));
    }
    // The include indented by eight blanks keeps them.
    std::string eight = stock;
    eight.replace(eight.find("\tinclude /etc/nginx/sites-enabled/*;"), 1, "        ");
    put(nginxConf, eight);

    size_t before = systemctlCalls().size();
    startup::ensureNginxStrictInclude();

    EXPECT_TRUE(stdfs::is_regular_file(available + std::string("shop.conf")));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(available + std::string("shop"))));
    EXPECT_EQ(stdfs::read_symlink(enabled + std::string("shop.conf")),
              "../sites-available/shop.conf");
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(enabled + std::string("shop"))));
    EXPECT_EQ(fileText(enabled + std::string("plain.conf")), server("plain.test", 8202));
    EXPECT_EQ(fileText(enabled + std::string("old")), server("old.test", 8203));
    EXPECT_EQ(fileText(enabled + std::string("old.conf")), server("old-conf.test", 8204));
    for (const std::string& name : setAside) EXPECT_TRUE(stdfs::exists(enabled + name)) << name;

    std::string strict = eight;
    strict.replace(strict.find("include /etc/nginx/sites-enabled/*;"),
                   std::string("include /etc/nginx/sites-enabled/*;").size(),
                   "include /etc/nginx/sites-enabled/*.conf;");
    EXPECT_EQ(fileText(nginxConf), strict);
    EXPECT_EQ(modeOf(nginxConf), 0644);
    EXPECT_THAT(fs::globPaths("/etc/nginx/*.tamrel-new*"), IsEmpty());
    EXPECT_THAT(callsSince(before), Contains("reload nginx"));
    auto tested = nginx::test().check();
    EXPECT_TRUE(tested) << (tested ? "" : tested.error().text());
    // A fresh nginx serves the live vhosts and none of the set-aside copies.
    shell("systemctl start nginx");
    EXPECT_EQ(answerOf(8201), "shop.test\n");
    EXPECT_EQ(answerOf(8202), "plain.test\n");
    for (size_t i = 0; i < setAside.size(); ++i) {
        EXPECT_EQ(answerOf(8210 + static_cast<int>(i)), "") << setAside[i];
    }

    // Converged: nothing written, nothing reloaded.
    auto state = hostState({"/etc/nginx"});
    before = systemctlCalls().size();
    startup::ensureNginxStrictInclude();
    EXPECT_EQ(hostState({"/etc/nginx"}), state);
    EXPECT_THAT(callsSince(before), Not(Contains("reload nginx")));
    shell("systemctl stop nginx");
}

TEST_F(NginxStrictInclude, ARefusedIncludeIsPutBackByteForByte) {
    // nginx refuses the whole file, so the narrowed include cannot pass its test.
    std::string broken = stock;
    broken.insert(broken.find("http {\n") + 7, "\tno_such_directive on;\n");
    put(nginxConf, broken);

    size_t before = systemctlCalls().size();
    startup::ensureNginxStrictInclude();

    EXPECT_EQ(fileText(nginxConf), broken);
    EXPECT_THAT(fs::globPaths("/etc/nginx/*.tamrel-new*"), IsEmpty());
    EXPECT_THAT(callsSince(before), Not(Contains("reload nginx")));
}

}  // namespace
}  // namespace tamrel::test
