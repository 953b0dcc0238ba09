// Configuration transactions against the real checkers: a change the checker or the reload
// refuses leaves every captured file as it was, byte for byte.
#include "core/txn/config_transaction.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/wait/wait_until.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <latch>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/dovecot/dovecot_change.hpp"
#include "core/dovecot/dovecot_check.hpp"
#include "core/fs/read_file.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/postfix/postfix_change.hpp"
#include "core/postfix/postfix_check.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Site vhosts in Debian's sites-enabled, the default layout.
const Config stockLayout = [] {
    // Only the nginx directory is set; all other fields keep their defaults.
    Config cfg;
    cfg.nginxConfigDir = nginx::sitesEnabledDir();
    return cfg;
}();

// The state of these directories is taken before a change and compared after it. A path missing at
// first must be missing again after a rollback, as modsec.d is in the first test.
const std::vector<std::string> webserverDirs{
    "/etc/nginx/sites-enabled", "/etc/nginx/sites-available", "/etc/nginx/modsec.d",
    "/etc/apache2/sites-enabled", "/etc/apache2/sites-available"};

std::string vhost(int port, std::string_view body) {
    return fmt::format("server {{\n    listen 127.0.0.1:{};\n    return 200 \"{}\";\n}}\n", port,
                       body);
}

// The changes run in the test's own process: the service's files are captured, the lambda edits
// them, the checker runs, the unit reloads, and a failure on the way puts the captured files back.
// The tests see this from outside, by comparing hostState before and after and by listing the
// systemctl calls made in between. The services are started once and shared, so whatever a test
// leaves in their directories must be valid.
class ConfigTransaction : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        shell("make-ssl-cert generate-default-snakeoil --force-overwrite");
        shell("systemctl start nginx postfix dovecot");
        // Apache, when a test starts it, listens beside nginx.
        shell("sed -i 's/^Listen 80$/Listen 127.0.0.1:7080/' /etc/apache2/ports.conf");
    }
    // Runs after a failed assertion too, so an injected refusal cannot roll back the valid changes
    // of the next test.
    void TearDown() override { clearSystemctlFailures(); }
};

TEST_F(ConfigTransaction, NginxTestFailureRestoresEveryCapturedFile) {
    // Mode 0640 and the owner set below differ from what a plainly written file would have, which
    // shows how much of a deleted file the rollback brings back.
    put("/etc/nginx/sites-available/site.example.conf", vhost(8081, "site"), 0640);
    shell("chown www-data:www-data /etc/nginx/sites-available/site.example.conf");
    stdfs::create_symlink("/etc/nginx/sites-available/site.example.conf",
                          "/etc/nginx/sites-enabled/site.example.conf");
    auto before = hostState(webserverDirs);
    size_t calls = systemctlCalls().size();

    // The lambda reports success. The refusal comes from nginx -t afterwards, which is the failure
    // under test.
    auto result = nginx::applyWebserverChange(stockLayout, "new.example", [] {
        // A broken vhost with its link, a deleted vhost, a link replaced by a file, a new
        // subdirectory with content and a captured directory that did not exist.
        put("/etc/nginx/sites-available/new.example.conf",
            "server {\n    listen 127.0.0.1:8082;\n    no_such_directive on;\n}\n");
        stdfs::create_symlink("/etc/nginx/sites-available/new.example.conf",
                              "/etc/nginx/sites-enabled/new.example.conf");
        stdfs::remove("/etc/nginx/sites-available/site.example.conf");
        // The link goes first, so that the write below makes a regular file in its place and
        // cannot end up in the link's target.
        stdfs::remove("/etc/nginx/sites-enabled/default");
        put("/etc/nginx/sites-enabled/default", "# replaced\n");
        put("/etc/nginx/sites-available/extra.d/inner.conf", "# inner\n");
        stdfs::create_directory("/etc/nginx/modsec.d");
        return Result<void>();
    });

    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().text(),
                StartsWith("nginx new.example: validation failed (rolled back): "));
    EXPECT_THAT(result.error().text(), HasSubstr("[emerg]"));
    // The states are equal although the deleted vhost changes owner, from www-data before to root
    // after, so hostState does not compare owners. That is why the owner has a check of its own.
    EXPECT_EQ(hostState(webserverDirs), before);
    // The deleted vhost came back with its bytes and mode, now owned by root.
    EXPECT_EQ(ownerOf("/etc/nginx/sites-available/site.example.conf"), 0u);
    EXPECT_EQ(runShell("nginx -t").status, 0);
    // The running nginx never loaded the refused files, so the rollback needs no reload either.
    EXPECT_THAT(callsSince(calls), Not(::testing::Contains("reload nginx")));
}

TEST_F(ConfigTransaction, NginxChangeIsTestedAndReloaded) {
    size_t calls = systemctlCalls().size();
    auto result = nginx::applyWebserverChange(stockLayout, "applied.example", [] {
        put("/etc/nginx/sites-enabled/applied.example.conf", vhost(8083, "applied"));
        return Result<void>();
    });
    ASSERT_TRUE(result) << result.error().text();
    // The change first asks whether Apache runs. It does not, so nginx alone is reloaded, and only
    // once.
    EXPECT_THAT(callsSince(calls), ElementsAre("is-active apache2", "reload nginx"));
    // nginx's workers take up the new configuration a moment after the reload returns.
    HttpClient web("http://127.0.0.1:8083");
    std::string body;
    // Until the new workers are up nothing answers for this vhost, so the request is repeated. The
    // result of the wait is not used: the comparison below fails on a timeout and shows the last
    // body received.
    wait::until(std::chrono::seconds(120), [&] { return (body = web.get("/").body) == "applied"; });
    EXPECT_EQ(body, "applied");
}

// Covers the failures on either side of the check: a lambda that fails after it has already
// written a file, and a unit that refuses to reload a configuration the checker accepted.
TEST_F(ConfigTransaction, NginxFailedMutateOrReloadRollsBack) {
    auto before = hostState(webserverDirs);
    auto mutate = nginx::applyWebserverChange(stockLayout, "broken.example", [] {
        put("/etc/nginx/sites-enabled/half.conf", vhost(8084, "half"));
        // half.conf is on disk by now, so a failed lambda needs the rollback as much as a failed
        // check does.
        return Result<void>(fail("disk full", ErrorCode::notFound));
    });
    ASSERT_FALSE(mutate);
    EXPECT_EQ(mutate.error().text(), "nginx broken.example: mutate failed: disk full");
    // The error code survives the added prefix, so a caller can still tell the cause without
    // reading the text.
    EXPECT_TRUE(errorIs(mutate.error(), ErrorCode::notFound));
    EXPECT_EQ(hostState(webserverDirs), before);

    // The vhost below is valid and passes nginx -t, so the injected refusal is the one thing that
    // can fail this change.
    injectSystemctlFailure("reload nginx");
    size_t calls = systemctlCalls().size();
    auto reload = nginx::applyWebserverChange(stockLayout, "reload.example", [] {
        put("/etc/nginx/sites-enabled/reload.conf", vhost(8085, "reload"));
        return Result<void>();
    });
    ASSERT_FALSE(reload);
    EXPECT_EQ(reload.error().text(),
              "nginx reload.example: reload failed (rolled back): Job for nginx.service failed "
              "(injected).");
    EXPECT_EQ(hostState(webserverDirs), before);
    // After the rollback nginx is asked once more, to load the restored files.
    EXPECT_THAT(callsSince(calls),
                ElementsAre("is-active apache2", "reload nginx", "reload nginx"));
}

// With Apache running, its configuration is tested along with nginx's. The nginx files are
// untouched here, so the error names apache as the service that refused.
TEST_F(ConfigTransaction, ApacheIsTestedWhenItRuns) {
    shell("systemctl start apache2");
    auto before = hostState(webserverDirs);
    size_t calls = systemctlCalls().size();

    auto result = nginx::applyWebserverChange(stockLayout, "apache.example", [] {
        put("/etc/apache2/sites-available/broken.conf", "NoSuchDirective on\n");
        stdfs::create_symlink("../sites-available/broken.conf",
                              "/etc/apache2/sites-enabled/broken.conf");
        return Result<void>();
    });
    // Taken before Apache is stopped, so that the stop cannot show up among the calls of the
    // change. The stop itself comes before the assertions, so a failure does not leave Apache
    // running for the next test.
    auto madeCalls = callsSince(calls);
    shell("systemctl stop apache2");

    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().text(),
                StartsWith("apache apache.example: validation failed (rolled back): "));
    EXPECT_THAT(result.error().text(), HasSubstr("NoSuchDirective"));
    EXPECT_EQ(hostState(webserverDirs), before);
    // The one call is the question whether Apache runs. nginx is not reloaded, although its own
    // files are valid: both servers must pass their test before either is reloaded.
    EXPECT_THAT(madeCalls, ElementsAre("is-active apache2"));
}

// Apache refuses the reload after nginx took the change: the captured files come back, and both
// servers are asked to load them again.
TEST_F(ConfigTransaction, ApacheReloadFailureRestoresEveryCapturedFile) {
    shell("systemctl start apache2");
    auto before = hostState(webserverDirs);
    injectSystemctlFailure("reload apache2");
    size_t calls = systemctlCalls().size();

    auto result = nginx::applyWebserverChange(stockLayout, "backend.example", [] {
        // Apache listens on 7080 since the suite's setup, and the vhost is valid, so both tests
        // pass and the change gets as far as the reloads.
        put("/etc/apache2/sites-available/backend.example.conf",
            "<VirtualHost 127.0.0.1:7080>\n    ServerName backend.example\n</VirtualHost>\n");
        stdfs::create_symlink("../sites-available/backend.example.conf",
                              "/etc/apache2/sites-enabled/backend.example.conf");
        put("/etc/nginx/sites-enabled/backend.example.conf", vhost(8087, "backend"));
        return Result<void>();
    });
    auto madeCalls = callsSince(calls);
    // Lifted before the stop and the assertions, so that Apache's refusal ends with the change it
    // was meant for.
    clearSystemctlFailures();
    shell("systemctl stop apache2");

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(),
              "apache backend.example: reload failed (rolled back): Job for apache2.service "
              "failed (injected).");
    EXPECT_EQ(hostState(webserverDirs), before);
    // After the question come nginx's reload, Apache's refused one, and then both again with the
    // restored files. nginx needs its second reload because it had already taken up the vhost on
    // port 8087.
    EXPECT_THAT(madeCalls, ElementsAre("is-active apache2", "reload nginx", "reload apache2",
                                       "reload nginx", "reload apache2"));
}

// Two requests at once: the second waits for the first, so the first's rollback cannot take the
// second's files with it, nor the second's broken file fail the first.
TEST_F(ConfigTransaction, ConcurrentChangesOfOneServiceDoNotUndoEachOther) {
    // Lets the second change begin only when the first is inside its lambda, so the order of the
    // two is fixed.
    std::latch firstChanging(1);
    // Each result is written by one thread and read only after both are joined.
    Result<void> first, second;
    std::thread one([&] {
        first = nginx::applyWebserverChange(stockLayout, "first.example", [&] {
            put("/etc/nginx/sites-enabled/first.conf", vhost(8086, "first"));
            firstChanging.count_down();
            // Gives the second thread time to arrive while the first is still changing files.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return Result<void>();
        });
    });
    firstChanging.wait();
    std::thread two([&] {
        second = nginx::applyWebserverChange(stockLayout, "second.example", [] {
            // Written at once, before the sleep. Were the second not waiting, this file would be
            // on disk when the first runs its test after about 300 ms, and would fail it.
            put("/etc/nginx/sites-enabled/second.conf", "server { no_such_directive; }\n");
            // Still changing when the first would run its test, were it not waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            return Result<void>();
        });
    });
    one.join();
    two.join();

    EXPECT_TRUE(first) << first.error().text();
    ASSERT_FALSE(second);
    EXPECT_THAT(second.error().text(), StartsWith("nginx second.example: validation failed"));
    // The second captures its files after its wait, when first.conf is already there, so its
    // rollback keeps that file and removes only its own.
    EXPECT_TRUE(stdfs::exists("/etc/nginx/sites-enabled/first.conf"));
    EXPECT_FALSE(stdfs::exists("/etc/nginx/sites-enabled/second.conf"));
}

TEST_F(ConfigTransaction, PostfixCheckFailureRestoresItsFiles) {
    const std::vector<std::string> paths{"/etc/postfix/main.cf", "/etc/postfix/master.cf",
                                         "/etc/postfix/sni_maps", "/etc/postfix/sni_maps.db",
                                         "/etc/postfix/sni"};
    // Present before the change, so the rollback has to keep this certificate while it removes the
    // one for b.example from the same directory.
    put("/etc/postfix/sni/a.example.pem", "certificate a\n", 0600);
    auto before = hostState(paths);
    size_t calls = systemctlCalls().size();

    // Edits a captured file and adds others in one change. Only the line in main.cf is refused,
    // yet the certificate and the map entry must go with it.
    auto result = postfix::applyChange("b.example", [] {
        std::string mainCf = fs::readFile("/etc/postfix/main.cf").value();
        put("/etc/postfix/main.cf", mainCf + "this line has no equals sign\n");
        put("/etc/postfix/sni/b.example.pem", "certificate b\n", 0600);
        put("/etc/postfix/sni_maps", "b.example /etc/postfix/sni/b.example.pem\n");
        return Result<void>();
    });

    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().text(),
                StartsWith("postfix b.example: validation failed (rolled back):"));
    EXPECT_EQ(hostState(paths), before);
    EXPECT_TRUE(stepResult(postfix::check()));
    // The check does not go through systemctl, and a change it refuses does not reach the reload.
    EXPECT_THAT(callsSince(calls), IsEmpty());

    auto applied = postfix::applyChange("banner", [] {
        std::string mainCf = fs::readFile("/etc/postfix/main.cf").value();
        put("/etc/postfix/main.cf", mainCf + "smtpd_banner = $myhostname ESMTP\n");
        return Result<void>();
    });
    ASSERT_TRUE(applied) << applied.error().text();
    // Still counted from the start of the test: the refused change made no call, so the single
    // reload belongs to this one.
    EXPECT_THAT(callsSince(calls), ElementsAre("reload postfix"));
}

TEST_F(ConfigTransaction, DoveconfFailureRestoresConfD) {
    auto before = hostState({"/etc/dovecot/conf.d"});
    size_t calls = systemctlCalls().size();

    // Adds, extends and deletes a file of conf.d in one change, so the rollback has to undo each
    // kind of edit.
    auto result = dovecot::applyChange("broken-snippet", [] {
        put("/etc/dovecot/conf.d/99-broken.conf", "no_such_setting = yes\n");
        std::string logging = fs::readFile("/etc/dovecot/conf.d/10-logging.conf").value();
        put("/etc/dovecot/conf.d/10-logging.conf", logging + "log_path = /var/log/x.log\n");
        stdfs::remove("/etc/dovecot/conf.d/15-lda.conf");
        return Result<void>();
    });

    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().text(),
                StartsWith("dovecot broken-snippet: validation failed (rolled back): "));
    EXPECT_THAT(result.error().text(), HasSubstr("Unknown setting: no_such_setting"));
    EXPECT_EQ(hostState({"/etc/dovecot/conf.d"}), before);
    EXPECT_TRUE(stepResult(dovecot::check()));
    EXPECT_THAT(callsSince(calls), IsEmpty());
}

// The checks are called on their own here. No transaction captures anything, so the test takes its
// broken text away itself, each time before the assertion that could leave the test early.
TEST_F(ConfigTransaction, StandAloneChecksCarryTheCheckersMessage) {
    put("/etc/dovecot/conf.d/99-broken.conf", "no_such_setting = yes\n");
    // The variable can share the namespace's name, because a name followed by :: is looked up
    // among namespaces and types only.
    auto dovecot = stepResult(dovecot::check());
    stdfs::remove("/etc/dovecot/conf.d/99-broken.conf");
    ASSERT_FALSE(dovecot);
    EXPECT_THAT(dovecot.error().text(), StartsWith("doveconf failed: exit status 89: doveconf: "));
    EXPECT_THAT(dovecot.error().text(), HasSubstr("Unknown setting: no_such_setting"));

    std::string mainCf = fs::readFile("/etc/postfix/main.cf").value();
    put("/etc/postfix/main.cf", mainCf + "this line has no equals sign\n");
    auto postfix = stepResult(postfix::check());
    // Written back from the copy read above, so main.cf is whole again for the tests that follow.
    put("/etc/postfix/main.cf", mainCf);
    ASSERT_FALSE(postfix);
    EXPECT_THAT(postfix.error().text(), StartsWith("postfix check failed: exit status 1: "));
}

}  // namespace
}  // namespace tamrel::test
