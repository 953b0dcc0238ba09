/*
 * Checks how a staging vhost is written and put into use: the file is written, nginx tests it,
 * then nginx is reloaded. The point of failure decides what stays on disk, since a refused test
 * restores the earlier state while a refused reload keeps the new file. Two refusals come before
 * any of this: a foreign file of the same name and a customer lock held elsewhere. Each test calls
 * render() on the fixture's request and prepares the recorder's answers beforehand.
 */
#include "sites/vhosts/staging_vhost_change.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/lock/keyed_lock.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sites {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

const Args nginxTestRun = {"nginx", "-t"};
// These are the words of cfg.nginxReloadCmd as set in SetUp. If that command changes, this must
// change with it, or neither the prepared answer nor the comparison of calls will match.
const Args reloadRun = {"systemctl", "reload", "nginx"};

class StagingVhostChange : public testing::Test {
  protected:
    void SetUp() override {
        cfg.nginxConfigDir = dir / "vhosts";
        cfg.nginxReloadCmd = "systemctl reload nginx";
        cfg.webRoot = "/var/www/customers";
        std::filesystem::create_directories(cfg.nginxConfigDir);
        std::filesystem::create_directories(dir / "enabled");
    }
    Outcome<RenderedStagingVhost> render() const {
        return renderSiteStagingVhost(cfg, "ann", request, dir / "enabled");
    }
    // The name is built from the user, `-staging-` and the domain with dots turned into dashes:
    // ann and staging.ann.test give ann-staging-staging-ann-test.conf.
    std::string vhost() const { return dir / "enabled/ann-staging-staging-ann-test.conf"; }
    // The commands run, less nginx's one-time version and feature probes, which the first render
    // of the process makes.
    Calls hostCalls() const {
        Calls calls = recorder.calls();
        std::erase(calls, Args{"nginx", "-v"});
        std::erase(calls, Args{"nginx", "-V"});
        return calls;
    }

    test::TempDir dir;
    Config cfg;
    // Not const, so that a test can change a field between two renders.
    StagingVhostRequest request{.PHPVersion = "8.3",
                                .StagingPath = "/var/www/customers/ann/staging/public_html",
                                .StagingDomain = "staging.ann.test"};
    exec::RecordingRunner recorder;
};

TEST_F(StagingVhostChange, WritesTheVhostThenTestsAndReloadsNginx) {
    auto rendered = render();
    ASSERT_TRUE(rendered) << rendered.error().error;
    EXPECT_EQ(dumpJson(toJson(*rendered)), R"({"path":")" + vhost() + R"("})");
    const std::string text = test::fileText(vhost());
    EXPECT_NE(text.find("server_name staging.ann.test;"), std::string::npos) << text;
    EXPECT_NE(text.find("# STAGING_PATH: /var/www/customers/ann/staging/public_html"),
              std::string::npos);
    EXPECT_EQ(hostCalls(), (Calls{nginxTestRun, reloadRun}));
}

// A refused test leaves no staging vhost behind (the one before is put back); after a refused
// reload the new vhost stays, as nginx's test accepted it.
TEST_F(StagingVhostChange, ARefusedTestPutsThePreviousFileBack) {
    // With no earlier file to restore, the rollback has to delete the new one.
    recorder.answer(nginxTestRun, exec::RunResult{.exitCode = 1, .out = "emerg here\n"});
    auto fresh = render();
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error().status, 500);
    EXPECT_EQ(fresh.error().message, "nginx -t fehlgeschlagen");
    EXPECT_NE(fresh.error().error.find("emerg here"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(vhost()));

    // A later answer for the same command replaces the earlier one, so this render passes and
    // leaves a file to fall back to.
    recorder.answer(nginxTestRun, exec::RunResult{.exitCode = 0});
    ASSERT_TRUE(render());
    const std::string before = test::fileText(vhost());
    // The path is written into the vhost, so the next render has a different text, yet the domain
    // and with it the file name stay the same. Without this change the comparison below would hold
    // even with no rollback.
    request.StagingPath = "/var/www/customers/ann/staging2/public_html";
    recorder.answer(nginxTestRun, exec::RunResult{.exitCode = 1, .out = "emerg\n"});
    ASSERT_FALSE(render());
    EXPECT_EQ(test::fileText(vhost()), before);
}

TEST_F(StagingVhostChange, ARefusedReloadKeepsTheNewVhost) {
    recorder.answer(reloadRun, exec::RunResult{.exitCode = 1, .out = "no nginx\n"});
    auto rendered = render();
    ASSERT_FALSE(rendered);
    EXPECT_EQ(rendered.error().status, 500);
    EXPECT_EQ(rendered.error().message, "nginx reload fehlgeschlagen");
    EXPECT_TRUE(std::filesystem::exists(vhost()));
}

TEST_F(StagingVhostChange, AForeignFileOrAHeldCustomerRunsNothing) {
    const std::string foreign = "server { listen 80; server_name other.test; }\n";
    dir.write("enabled/ann-staging-staging-ann-test.conf", foreign);
    auto claimed = render();
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error().status, 409);
    EXPECT_EQ(claimed.error().message, "Domain wird bereits verwendet");
    EXPECT_EQ(test::fileText(vhost()), foreign);

    // That this succeeds also shows that the refused render above gave its lock back. The lock
    // must stay held until the next render has returned.
    auto held = customerLocks().tryLock({"ann"});
    ASSERT_TRUE(held);
    auto busy = render();
    ASSERT_FALSE(busy);
    // The foreign file is still in place and would give 409 as well, so the error text tells the
    // two apart: the lock is asked for before the file is looked at.
    EXPECT_EQ(busy.error().status, 409);
    EXPECT_EQ(busy.error().error, "another request is changing customer ann");
    EXPECT_TRUE(hostCalls().empty());
}

}  // namespace
}  // namespace tamrel::sites
