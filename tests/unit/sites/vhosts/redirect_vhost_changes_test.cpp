/*
 * Checks that creating or deleting a redirect vhost changes the nginx file and its link together,
 * or leaves both as they were. The fixture gives each test its own directory tree and settings,
 * and a RecordingRunner that logs the commands and returns the answers a test prepares. A zero or
 * non-zero answer to `nginx -t` therefore decides whether a change is kept or rolled back. The
 * tests then compare the command log, the files on disk and the error that came back.
 */
#include "sites/vhosts/redirect_vhost_changes.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/files.hpp"
#include "support/test_root.hpp"

namespace tamrel::sites {
namespace {

using RedirectCalls = std::vector<std::vector<std::string>>;

// The transaction asks whether Apache runs beside nginx before it tests and reloads.
const RedirectCalls redirectTestAndReload = {
    {"systemctl", "is-active", "apache2"}, {"nginx", "-t"}, {"systemctl", "reload", "nginx"}};

class RedirectVhostChanges : public testing::Test {
  protected:
    // The config directory has to be set before newSiteHandler reads cfg. The state is then
    // pointed at the fixture's own cfg, so that creation through the state and deletion through
    // cfg work from the same settings.
    void SetUp() override {
        cfg.nginxConfigDir = dir / "vhosts";
        std::filesystem::create_directories(cfg.nginxConfigDir);
        paths = dir.nginxTransaction();
        auto made = newSiteHandler(cfg);
        ASSERT_TRUE(made);
        state = std::move(*made);
        state.cfg = &cfg;
    }
    static CreateRedirectVhostRequest request() {
        return {.Domain = "redir-unit.test",
                .Aliases = {"www.redir-unit.test"},
                .RedirectURL = "https://target.test/"};
    }
    std::string available() const { return paths.sitesAvailable + "/redir-unit.test.conf"; }
    std::string enabled() const { return paths.sitesEnabled + "/redir-unit.test.conf"; }
    // The commands run, less nginx's one-time feature probe, which the first render of the
    // process makes.
    RedirectCalls hostCalls() const {
        // This is a copy, so dropping the probe from it leaves the recorder's own log whole. Only
        // the exact call `nginx -V` is erased; `nginx -t` stays.
        RedirectCalls calls = recorder.calls();
        std::erase(calls, std::vector<std::string>{"nginx", "-V"});
        return calls;
    }

    test::TestRoot dir;
    // Declared before state, which holds a pointer to it, so it is destroyed after state.
    Config cfg;
    SiteHandlerState state;
    NginxTransactionPaths paths;
    exec::RecordingRunner recorder;
};

TEST_F(RedirectVhostChanges, CreateWritesAndLinksTheVhostAndDeleteRemovesBoth) {
    ASSERT_TRUE(createRedirectVhost(state, request(), paths));
    // The log grows over the whole test, so this comparison has to come before the second create,
    // which adds calls of its own.
    EXPECT_EQ(hostCalls(), redirectTestAndReload);
    const std::string text = test::fileText(available());
    EXPECT_NE(text.find("www.redir-unit.test"), std::string::npos) << text;
    EXPECT_NE(text.find("301"), std::string::npos) << text;
    EXPECT_NE(text.find("https://target.test/"), std::string::npos) << text;
    // read_symlink gives the target as stored in the link, so the link must hold this very path
    // and not a relative one.
    EXPECT_EQ(std::filesystem::read_symlink(enabled()), available());

    // Written again, the redirect replaces its own files.
    ASSERT_TRUE(createRedirectVhost(state, request(), paths));

    ASSERT_TRUE(deleteRedirectVhost(cfg, "redir-unit.test", paths));
    EXPECT_FALSE(std::filesystem::exists(available()));
    // is_symlink looks at the link itself; exists would follow it and report a dangling link as
    // gone.
    EXPECT_FALSE(std::filesystem::is_symlink(enabled()));
}

TEST_F(RedirectVhostChanges, ARefusedCreateAnswersWithTheTransactionsErrorAndLeavesNoFiles) {
    recorder.answer({"nginx", "-t"}, exec::RunResult{.exitCode = 1, .out = "emerg\n"});
    auto done = createRedirectVhost(state, request(), paths);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().status, 500);
    EXPECT_EQ(done.error().message, "Redirect-Vhost abgebrochen — nginx zurückgerollt");
    // Only the start is compared: it names the operation and the domain, and the detail of the
    // failure follows.
    EXPECT_TRUE(done.error().error.starts_with("nginx create-redirect redir-unit.test: "))
        << done.error().error;
    EXPECT_FALSE(std::filesystem::exists(available()));
    EXPECT_FALSE(std::filesystem::is_symlink(enabled()));
}

TEST_F(RedirectVhostChanges, ARefusedDeletePutsTheVhostAndItsLinkBack) {
    ASSERT_TRUE(createRedirectVhost(state, request(), paths));
    const std::string text = test::fileText(available());
    // Set only after the create has passed, since the create runs the same `nginx -t` and would be
    // refused too.
    recorder.answer({"nginx", "-t"}, exec::RunResult{.exitCode = 1, .out = "emerg\n"});
    auto done = deleteRedirectVhost(cfg, "redir-unit.test", paths);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().status, 500);
    EXPECT_EQ(done.error().message, "Redirect-Löschung abgebrochen — nginx zurückgerollt");
    EXPECT_EQ(test::fileText(available()), text);
    EXPECT_EQ(std::filesystem::read_symlink(enabled()), available());
}

// A file of the redirect's name that the agent did not write as this redirect is refused before
// anything runs, and left as it is.
TEST_F(RedirectVhostChanges, AFileNotTheRedirectsIsRefused) {
    // This is the path available() returns, so both calls below meet a file with the redirect's
    // name but foreign content.
    dir.write("nginx/sites-available/redir-unit.test.conf", "server { listen 80; }\n");
    auto created = createRedirectVhost(state, request(), paths);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().status, 409);
    EXPECT_EQ(created.error().message, "Domain wird bereits verwendet");

    // The same file gives 409 again but another message: for a create the domain is taken, for a
    // delete the vhost is not this redirect's.
    auto removed = deleteRedirectVhost(cfg, "redir-unit.test", paths);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().status, 409);
    EXPECT_EQ(removed.error().message, "Vhost gehört nicht zu dieser Weiterleitung");
    // Checked after both calls, so it shows that neither the create nor the delete got as far as
    // running a command.
    EXPECT_TRUE(hostCalls().empty());
    EXPECT_EQ(test::fileText(available()), "server { listen 80; }\n");
}

}  // namespace
}  // namespace tamrel::sites
