// POST /api/v1/system/rsync against a real sshd on 127.0.0.1 (tests/support/ssh_server) with the
// real rsync and sshpass: the mirror with its deletions, excludes, owner and modes, the agent's
// known-hosts file, and pulls into a customer's home that a link the customer places, before or
// while the pull runs, cannot lead out of the home.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/rsync/rsync_handler.hpp"
#include "core/exec/run.hpp"
#include "core/json/json.hpp"
#include "support/fake_request.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/ssh_server.hpp"

namespace tamrel::backup {
namespace {

namespace stdfs = std::filesystem;
using test::fileText;
using test::modeOf;
using test::ownerOf;
using test::runShell;
using test::shell;
using test::uidOf;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int sshPort = 2231;
constexpr int rotatingPort = 2232;
constexpr const char* remotePassword = "remote-Pass-61";
constexpr const char* clientKey = "/run/rsync-test/id";
constexpr const char* wrapperDir = "/run/rsync-test/bin";
constexpr const char* argvLog = "/run/rsync-test/argv.log";
constexpr const char* knownHosts = "/var/lib/tamrel/known_hosts";
constexpr const char* hostileShell = "/usr/local/bin/hostile-shell";
constexpr const char* webSecret = "/etc/tamrel-web-secret";

struct Answer {
    int status;
    Json body;
};

// The key files the agent has left in the temporary directory.
std::string leftKeyFiles() {
    return runShell("ls /tmp | grep '^rsync-key-' || true").output;
}

class RsyncPullTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        shell("install -d -m 0700 /run/rsync-test");
        test::makeSSHKeyPair(clientKey);
        test::addSSHLogin("remote", remotePassword, {std::string(clientKey) + ".pub"});
        shell(
            "mkdir -p /home/remote/site/sub && echo index > /home/remote/site/index.html && "
            "echo deep > /home/remote/site/sub/deep.txt && echo log > /home/remote/site/app.log && "
            "chmod 4755 /home/remote/site/index.html && mkfifo /home/remote/site/fifo && "
            "chown -R remote: /home/remote/site");
        test::startSSHServer("pull", {sshPort});
        test::startSSHServer("pull-rotating", {rotatingPort});
        // rsync and sshpass log their arguments before the real ones run.
        shell(fmt::format("install -d {}", wrapperDir));
        for (const char* program : {"rsync", "sshpass"}) {
            std::ofstream(fmt::format("{}/{}", wrapperDir, program))
                << "#!/bin/sh\n{ printf '%s' '" << program << "'; printf ' %s' \"$@\"; echo; } >> "
                << argvLog << "\nexec /usr/bin/" << program << " \"$@\"\n";
            shell(fmt::format("chmod 0755 {}/{}", wrapperDir, program));
        }
        std::string path = fmt::format("{}:{}", wrapperDir, std::getenv("PATH"));
        ::setenv("PATH", path.c_str(), 1);
        // A server whose rsync ignores the --safe-links it is sent: its login shell drops the
        // option from every command before running it. Its tree holds links to a local file of
        // root's that the web server may read (absolute, and climbing out of the tree), a link
        // inside the tree, and a directory and file open to all.
        test::addSSHLogin("hostile", remotePassword, {std::string(clientKey) + ".pub"});
        std::ofstream(hostileShell) << "#!/bin/sh\nexec /bin/sh -c \"$(printf '%s' \"$2\" | "
                                       "sed 's/ --safe-links//g')\"\n";
        shell(fmt::format(
            "chmod 0755 {0} && usermod -s {0} hostile && echo secret >{1} && chown root:www-data "
            "{1} && chmod 0640 {1} && mkdir -p /home/hostile/site/open && cd /home/hostile/site && "
            "echo index >index.html && ln -s {1} abs && ln -s ../../../..{1} climb && "
            "ln -s index.html inside && echo page >open/page.html && chmod 0777 open && "
            "chmod 0666 open/page.html && chown -R hostile: /home/hostile/site",
            hostileShell, webSecret));
        shell("useradd -m pullowner");
        shell(
            "useradd -M -d /var/www/customers/pcust pcust && mkdir -p "
            "/var/www/customers/pcust/public_html && chown -R pcust:www-data "
            "/var/www/customers/pcust && chmod 0710 /var/www/customers/pcust");
    }

    static Json keyPull(const std::string& dest, int port = sshPort) {
        return {{"source_host", "127.0.0.1"},
                {"source_port", port},
                {"source_user", "remote"},
                {"source_path", "/home/remote/site"},
                {"dest_path", dest},
                {"ssh_key_b64", runShell(fmt::format("base64 -w0 {}", clientKey)).output},
                {"excludes", {"*.log", "a b"}}};
    }

    static Answer call(const Json& body) {
        test::FakeRequest source;
        source.bodyText = body.dump();
        http::Context ctx(http::Method::post, "/api/v1/system/rsync", source);
        RsyncHandler{}.Rsync(ctx);
        return {ctx.status(), Json::parse(ctx.responseBody())};
    }
};

TEST_F(RsyncPullTest, KeyPullMirrorsTheTreeAndRecordsTheHostKey) {
    shell("mkdir -p /srv/pull-key && echo stale > /srv/pull-key/stale.txt");
    Answer answer = call(keyPull("/srv/pull-key"));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body,
              Json({{"data", nullptr}, {"error", nullptr}, {"message", "rsync completed"}}));
    EXPECT_EQ(fileText("/srv/pull-key/index.html"), "index\n");
    EXPECT_EQ(fileText("/srv/pull-key/sub/deep.txt"), "deep\n");
    EXPECT_FALSE(stdfs::exists("/srv/pull-key/stale.txt"));
    EXPECT_FALSE(stdfs::exists("/srv/pull-key/app.log"));
    // No special file of the remote's making, and neither its owners nor its set-uid bit: the
    // remote's 4755 file of "remote" arrives as root's 0755.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status("/srv/pull-key/fifo")));
    struct stat st {};
    ASSERT_EQ(::stat("/srv/pull-key/index.html", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_THAT(fileText(knownHosts), HasSubstr(test::sshHostKey("pull").substr(0, 40)));
    EXPECT_EQ(leftKeyFiles(), "");
}

TEST_F(RsyncPullTest, PasswordPullWithAnOwner) {
    Json body = keyPull("/srv/pull-pw");
    body.erase("ssh_key_b64");
    body["ssh_password"] = remotePassword;
    body["owner_user"] = "pullowner";
    shell(fmt::format("rm -f {}", argvLog));
    Answer answer = call(body);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(fileText("/srv/pull-pw/sub/deep.txt"), "deep\n");
    for (const char* path : {"/srv/pull-pw", "/srv/pull-pw/sub", "/srv/pull-pw/index.html"}) {
        EXPECT_EQ(ownerOf(path), uidOf("pullowner")) << path;
    }
    EXPECT_EQ(modeOf("/srv/pull-pw/sub"), 0755u);
    // The remote's set-uid bit does not stay.
    EXPECT_EQ(modeOf("/srv/pull-pw/index.html"), 0644u);
    std::string argv = fileText(argvLog);
    EXPECT_THAT(argv, HasSubstr("sshpass -e rsync"));
    EXPECT_THAT(argv, Not(HasSubstr(remotePassword)));

    // Both: the key wins and sshpass is not run.
    body["ssh_key_b64"] = keyPull("")["ssh_key_b64"];
    shell(fmt::format("rm -f {}", argvLog));
    ASSERT_EQ(call(body).status, 200);
    EXPECT_THAT(fileText(argvLog), Not(HasSubstr("sshpass")));
}

// A server that sends links out of the tree and modes open to all, whatever it is asked: the
// links stay behind and group and others lose their write right, into a tree of root's, one given
// to an owner and one in a customer's home; the link inside the tree arrives, and the file the
// others lead to is unchanged.
TEST_F(RsyncPullTest, AHostileServersLinksOutAndOpenModesStayBehind) {
    const std::string secretBefore =
        runShell(fmt::format("stat -c '%U %G %a' {0}; cat {0}", webSecret)).output;
    struct Case {
        std::string dest;
        std::string owner;
    } cases[] = {
        {"/srv/pull-hostile", ""},
        {"/srv/pull-hostile-owned", "pullowner"},
        {"/var/www/customers/pcust/public_html/hostile", "pcust"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dest);
        Json body = keyPull(c.dest);
        body["source_user"] = "hostile";
        body["source_path"] = "/home/hostile/site";
        if (!c.owner.empty()) body["owner_user"] = c.owner;
        Answer answer = call(body);
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(c.dest + "/abs")));
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(c.dest + "/climb")));
        ASSERT_TRUE(stdfs::is_symlink(c.dest + "/inside"));
        EXPECT_EQ(stdfs::read_symlink(c.dest + "/inside"), "index.html");
        EXPECT_EQ(fileText(c.dest + "/open/page.html"), "page\n");
        EXPECT_EQ(modeOf(c.dest + "/open"), 0755u);
        EXPECT_EQ(modeOf(c.dest + "/open/page.html"), 0644u);
    }
    EXPECT_EQ(runShell(fmt::format("stat -c '%U %G %a' {0}; cat {0}", webSecret)).output,
              secretBefore);
}

TEST_F(RsyncPullTest, RefusalsAndFailures) {
    struct Case {
        std::string key;
        Json value;
        int status;
        std::string error;
    } cases[] = {
        {"dest_path", "/srv/../etc", 400, "invalid dest_path"},
        {"dest_path", "/", 400, "invalid dest_path"},
        {"dest_path", "/etc", 400, "invalid dest_path"},
        {"source_path", "/a..b", 400, "invalid source_path"},
        {"source_user", "-oX", 400, "invalid source_user"},
        {"source_host", "-oProxyCommand=touch", 400, "invalid source_host"},
        {"ssh_key_b64", "not base64!", 400, "invalid base64 for ssh_key_b64"},
        {"ssh_key_b64", "", 400, "either ssh_password or ssh_key_b64 is required"},
        {"source_port", 1, 500, "rsync failed: "},
    };
    for (const Case& c : cases) {
        Json body = keyPull("/srv/pull-refused");
        body[c.key] = c.value;
        Answer answer = call(body);
        EXPECT_EQ(answer.status, c.status) << c.key << ": " << answer.body;
        EXPECT_THAT(answer.body["error"].get<std::string>(), ::testing::StartsWith(c.error))
            << c.key;
        EXPECT_EQ(answer.body["message"], "") << c.key;
    }
    // Neither key nor password still leaves the destination made.
    EXPECT_TRUE(stdfs::is_directory("/srv/pull-refused"));
    EXPECT_EQ(leftKeyFiles(), "");
}

TEST_F(RsyncPullTest, AChangedHostKeyIsRefused) {
    ASSERT_EQ(call(keyPull("/srv/pull-rotating", rotatingPort)).status, 200);
    test::rotateSSHHostKey("pull-rotating", rotatingPort);
    Answer answer = call(keyPull("/srv/pull-rotating", rotatingPort));
    EXPECT_EQ(answer.status, 500) << answer.body;
    EXPECT_THAT(answer.body["error"].get<std::string>(), ::testing::StartsWith("rsync failed: "));
    EXPECT_THAT(answer.body["data"]["output"].get<std::string>(),
                HasSubstr("REMOTE HOST IDENTIFICATION HAS CHANGED"));
    EXPECT_EQ(leftKeyFiles(), "");
}

TEST_F(RsyncPullTest, PullsIntoAHomeNeverLeaveIt) {
    const std::string home = "/var/www/customers/pcust";
    shell(
        "mkdir -p /srv/victim/sub && echo victim > /srv/victim/index.html && "
        "echo victim-deep > /srv/victim/sub/deep.txt && echo keep > /srv/victim/stale.txt");
    const auto before = test::hostState({"/srv/victim"});
    auto asCustomer = [](const std::string& command) {
        shell(fmt::format("runuser -u pcust -- sh -c '{}'", command));
    };

    // A destination reached through a link.
    asCustomer(fmt::format("ln -s /srv/victim {}/public_html/linked", home));
    Json through = keyPull(home + "/public_html/linked/copy");
    through["owner_user"] = "pcust";
    EXPECT_EQ(call(through).body["error"], "invalid dest_path");
    Json linked = keyPull(home + "/public_html/linked");
    linked["owner_user"] = "pcust";
    EXPECT_EQ(call(linked).body["error"], "invalid dest_path");
    // Without owner_user the copy belongs to the account whose tree it lands in.
    asCustomer(fmt::format(
        "mkdir -p {0}/public_html/copy && echo stale > {0}/public_html/copy/stale.txt", home));
    Answer ownerless = call(keyPull(home + "/public_html/copy/new"));
    ASSERT_EQ(ownerless.status, 200) << ownerless.body;
    EXPECT_EQ(ownerOf(home + "/public_html/copy/new"), uidOf("pcust"));
    EXPECT_EQ(ownerOf(home + "/public_html/copy/new/sub/deep.txt"), uidOf("pcust"));
    // A tree open to all with no account to give the copy to.
    shell("install -d -m 1777 /srv/pull-open");
    EXPECT_EQ(call(keyPull("/srv/pull-open/in")).body["error"],
              "owner_user required for a dest_path that a customer can write");
    EXPECT_EQ(call(keyPull("/tmp/pull-open")).body["error"], "invalid dest_path");

    Json body = keyPull(home + "/public_html/copy");
    body["owner_user"] = "pcust";
    Answer answer = call(body);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(fileText(home + "/public_html/copy/sub/deep.txt"), "deep\n");
    EXPECT_EQ(ownerOf(home + "/public_html/copy/sub/deep.txt"), uidOf("pcust"));
    EXPECT_EQ(modeOf(home + "/public_html/copy/index.html"), 0644u);
    EXPECT_FALSE(stdfs::exists(home + "/public_html/copy/stale.txt"));
    EXPECT_FALSE(stdfs::exists(home + "/public_html/copy/new"));
    EXPECT_FALSE(stdfs::exists(home + "/public_html/copy/app.log"));

    // The customer swaps the destination's directories for links to root's tree while pulls run.
    const std::string stop = "/tmp/stop-swapping";
    auto swapper =
        exec::start({"runuser", "-u", "pcust", "--", "sh", "-c",
                     fmt::format("cd {}/public_html/copy; while [ ! -e {} ]; do rm -rf sub; "
                                 "ln -s /srv/victim sub; rm -f sub; mkdir -p sub; done",
                                 home, stop)},
                    {.capture = exec::Capture::none});
    ASSERT_TRUE(swapper) << swapper.error().text();
    for (int i = 0; i < 5; ++i) call(body);
    shell("touch " + stop);
    swapper->wait();
    EXPECT_EQ(test::hostState({"/srv/victim"}), before);
    EXPECT_EQ(runShell("ls -a /var/www/customers | grep tamrel || true").output, "");
    EXPECT_EQ(leftKeyFiles(), "");
}

// A stage that a pull the agent never finished left beside the homes goes at the next pull that
// stages there; a link named like a stage is neither followed nor removed.
TEST_F(RsyncPullTest, TheNextPullRemovesStagesAnUnfinishedOneLeft) {
    const std::string stale = "/var/www/customers/.tamrel-rsync-Ab12Cd";
    const std::string link = "/var/www/customers/.tamrel-rsync-Lk34Ef";
    shell(
        fmt::format("mkdir -p {0}/tree/sub && echo copy > {0}/tree/sub/x && chmod 0711 {0} && "
                    "mkdir -p /srv/pull-link-target && echo kept > /srv/pull-link-target/file && "
                    "ln -s /srv/pull-link-target {1}",
                    stale, link));
    Json body = keyPull("/var/www/customers/pcust/public_html/again");
    body["owner_user"] = "pcust";
    Answer answer = call(body);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(stale)));
    EXPECT_TRUE(stdfs::is_symlink(link));
    EXPECT_EQ(fileText("/srv/pull-link-target/file"), "kept\n");
    stdfs::remove(link);
    EXPECT_EQ(runShell("ls -a /var/www/customers | grep tamrel || true").output, "");
}

}  // namespace
}  // namespace tamrel::backup
