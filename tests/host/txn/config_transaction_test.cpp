// Configuration transactions against the real checkers: a change the checker or the reload
// refuses leaves every captured file as it was, byte for byte.
#include "core/txn/config_transaction.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <latch>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/txn/service_checks.hpp"
#include "fixture/host_tools.hpp"
#include "fixture/http_client.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Both servers' trees are compared in the nginx tests too, since applyNginxChange also covers
// Apache's files. A root that does not exist is allowed and simply has no entry in stateOf.
const std::vector<std::string> webserverDirs{
    "/etc/nginx/sites-enabled", "/etc/nginx/sites-available", "/etc/nginx/modsec.d",
    "/etc/apache2/sites-enabled", "/etc/apache2/sites-available"};

// Each path and everything below it as "path -> type and permission bits, bytes or link
// target"; owners are compared apart.
std::map<std::string, std::string> stateOf(const std::vector<std::string>& roots) {
    std::map<std::string, std::string> state;
    auto add = [&](const std::string& path) {
        struct stat st {};
        // A missing path gets no entry, so a file that is absent before and present after makes
        // the two maps unequal, just as a deleted one does.
        if (::lstat(path.c_str(), &st) != 0) return;
        // The whole st_mode goes in, type bits included: a regular file with mode 0640 starts with
        // "100640 ". A link replaced by a file with the same content therefore still shows as a
        // difference.
        std::string what = fmt::format("{:o} ", st.st_mode);
        if (S_ISREG(st.st_mode)) what += fs::readFile(path).value();
        if (S_ISLNK(st.st_mode)) what += stdfs::read_symlink(path).string();
        state[path] = what;
    };
    for (const std::string& root : roots) {
        add(root);
        std::error_code ec;
        // A root that is a plain file, such as main.cf, stops here with its own entry.
        // symlink_status keeps a root that is a link from being walked into its target.
        if (!stdfs::is_directory(stdfs::symlink_status(root))) continue;
        // The iterator does not descend into linked directories by default, and with ec a root
        // that cannot be opened yields an empty walk rather than an exception.
        for (const auto& item : stdfs::recursive_directory_iterator(root, ec)) {
            add(item.path().string());
        }
    }
    return state;
}

// The ASSERT needs a void function and ends only this helper, not the test or the change callback
// that called it; the failure is still recorded.
void write(const std::string& path, std::string_view content, mode_t mode = 0644) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    ASSERT_TRUE(fs::writeFileAtomic(path, content, mode));
}

void shell(const std::string& command) {
    auto run = runShell(command);
    ASSERT_EQ(run.status, 0) << command << "\n" << run.output;
}

// Callers take the log's length first and pass it here: with 5 calls before and 7 now, the last
// two come back. The min keeps the start inside the list if the log is shorter than before.
std::vector<std::string> callsSince(size_t before) {
    auto calls = systemctlCalls();
    return {calls.begin() + static_cast<long>(std::min(before, calls.size())), calls.end()};
}

uid_t ownerOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_uid;
}

// Doubled braces are fmt's escape for a literal one. Each caller picks its own port, so the vhost
// one test leaves in place does not collide with that of the next.
std::string vhost(int port, std::string_view body) {
    return fmt::format("server {{\n    listen 127.0.0.1:{};\n    return 200 \"{}\";\n}}\n", port,
                       body);
}

class ConfigTransaction : public ::testing::Test {
  protected:
    // Apache is left stopped here: the nginx tests expect the is-active question to be followed by
    // nginx work alone, and the Apache test starts and stops it itself.
    static void SetUpTestSuite() {
        shell("make-ssl-cert generate-default-snakeoil --force-overwrite");
        shell("systemctl start nginx postfix dovecot");
    }
    // Runs after a failed assertion as well, so an injected systemctl failure does not reach the
    // next test. Removing a path that is not there is no error.
    void TearDown() override { stdfs::remove(systemctlFailPath); }
};

TEST_F(ConfigTransaction, NginxTestFailureRestoresEveryCapturedFile) {
    // Mode 0640 differs from the 0644 that write uses by default, so a restore that falls back to
    // a default mode would show in the comparison.
    write("/etc/nginx/sites-available/site.example.conf", vhost(8081, "site"), 0640);
    // stateOf leaves owners out, which is why the maps can be equal below although the restored
    // file changes from www-data to root.
    shell("chown www-data:www-data /etc/nginx/sites-available/site.example.conf");
    stdfs::create_symlink("/etc/nginx/sites-available/site.example.conf",
                          "/etc/nginx/sites-enabled/site.example.conf");
    auto before = stateOf(webserverDirs);
    size_t calls = systemctlCalls().size();

    // The callback reports success, so the failure has to come from the test of the resulting
    // files and not from the change itself.
    auto result = applyNginxChange("new.example", [] {
        // A broken vhost with its link, a deleted vhost, a link replaced by a file, a new
        // subdirectory with content and a captured directory that did not exist.
        write("/etc/nginx/sites-available/new.example.conf",
              "server {\n    listen 127.0.0.1:8082;\n    no_such_directive on;\n}\n");
        stdfs::create_symlink("/etc/nginx/sites-available/new.example.conf",
                              "/etc/nginx/sites-enabled/new.example.conf");
        stdfs::remove("/etc/nginx/sites-available/site.example.conf");
        stdfs::remove("/etc/nginx/sites-enabled/default");
        write("/etc/nginx/sites-enabled/default", "# replaced\n");
        write("/etc/nginx/sites-available/extra.d/inner.conf", "# inner\n");
        stdfs::create_directory("/etc/nginx/modsec.d");
        return Result<void>();
    });

    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().text(),
                StartsWith("nginx new.example: validation failed (rolled back): "));
    // The marker is nginx's own, which shows that the checker's output reaches the caller behind
    // the fixed prefix.
    EXPECT_THAT(result.error().text(), HasSubstr("[emerg]"));
    EXPECT_EQ(stateOf(webserverDirs), before);
    // The deleted vhost came back with its bytes and mode, now owned by root.
    EXPECT_EQ(ownerOf("/etc/nginx/sites-available/site.example.conf"), 0u);
    EXPECT_EQ(runShell("nginx -t").status, 0);
    // With the check failed, the running nginx must not be told to load anything; it keeps the
    // configuration it already has.
    EXPECT_THAT(callsSince(calls), Not(::testing::Contains("reload nginx")));
}

TEST_F(ConfigTransaction, NginxChangeIsTestedAndReloaded) {
    size_t calls = systemctlCalls().size();
    auto result = applyNginxChange("applied.example", [] {
        // Nothing removes this vhost afterwards. Tests therefore take their own baseline with
        // stateOf instead of assuming a pristine tree.
        write("/etc/nginx/sites-enabled/applied.example.conf", vhost(8083, "applied"));
        return Result<void>();
    });
    ASSERT_TRUE(result) << result.error().text();
    // The exact list also fixes the order. The nginx test itself does not appear, as it is not a
    // systemctl call.
    EXPECT_THAT(callsSince(calls), ElementsAre("is-active apache2", "reload nginx"));
    // nginx's workers take up the new configuration a moment after the reload returns.
    HttpClient web("http://127.0.0.1:8083");
    std::string body;
    // Up to 50 tries 100 ms apart, about 5 seconds at most, ending as soon as the expected body
    // arrives. The last answer is kept for the check below.
    for (int i = 0; i < 50 && body != "applied"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        body = web.get("/").body;
    }
    EXPECT_EQ(body, "applied");
}

TEST_F(ConfigTransaction, NginxFailedMutateOrReloadRollsBack) {
    // One baseline serves both halves: the first failure has to restore it fully before the second
    // change starts from it.
    auto before = stateOf(webserverDirs);
    auto mutate = applyNginxChange("broken.example", [] {
        write("/etc/nginx/sites-enabled/half.conf", vhost(8084, "half"));
        // The code is checked apart from the text, since the added prefix must not cost the caller
        // the original error code.
        return Result<void>(fail("disk full", ErrorCode::notFound));
    });
    ASSERT_FALSE(mutate);
    EXPECT_EQ(mutate.error().text(), "nginx broken.example: mutate failed: disk full");
    EXPECT_TRUE(errorIs(mutate.error(), ErrorCode::notFound));
    EXPECT_EQ(stateOf(webserverDirs), before);

    // The vhost written next is valid, so it passes the test and only the reload can fail. The
    // calls are counted from here to keep the first half's out.
    injectSystemctlFailure("reload nginx");
    size_t calls = systemctlCalls().size();
    auto reload = applyNginxChange("reload.example", [] {
        write("/etc/nginx/sites-enabled/reload.conf", vhost(8085, "reload"));
        return Result<void>();
    });
    ASSERT_FALSE(reload);
    EXPECT_EQ(reload.error().text(),
              "nginx reload.example: reload failed (rolled back): Job for nginx.service failed "
              "(injected).");
    EXPECT_EQ(stateOf(webserverDirs), before);
    // After the rollback nginx is asked once more, to load the restored files.
    EXPECT_THAT(callsSince(calls),
                ElementsAre("is-active apache2", "reload nginx", "reload nginx"));
}

TEST_F(ConfigTransaction, ApacheIsTestedWhenItRuns) {
    // Puts Apache on a loopback port of its own so that it can run beside nginx. ports.conf is
    // outside the compared directories, so this edit does not show in the baseline.
    shell("sed -i 's/^Listen 80$/Listen 127.0.0.1:7080/' /etc/apache2/ports.conf");
    shell("systemctl start apache2");
    auto before = stateOf(webserverDirs);
    size_t calls = systemctlCalls().size();

    auto result = applyNginxChange("apache.example", [] {
        write("/etc/apache2/sites-available/broken.conf", "NoSuchDirective on\n");
        // A relative target is resolved from sites-enabled, where the link lies. stateOf compares
        // the target text as written, so a restore may not turn relative links into absolute ones.
        stdfs::create_symlink("../sites-available/broken.conf",
                              "/etc/apache2/sites-enabled/broken.conf");
        return Result<void>();
    });
    // The calls are read before the stop, which is a systemctl call too, and Apache is stopped
    // before the first ASSERT so that a failure cannot leave it running for later tests.
    auto madeCalls = callsSince(calls);
    shell("systemctl stop apache2");

    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().text(),
                StartsWith("apache apache.example: validation failed (rolled back): "));
    EXPECT_THAT(result.error().text(), HasSubstr("NoSuchDirective"));
    EXPECT_EQ(stateOf(webserverDirs), before);
    // No reload of nginx either, although its own files were fine: both servers are checked before
    // one of them is reloaded.
    EXPECT_THAT(madeCalls, ElementsAre("is-active apache2"));
}

// Two requests at once: the second waits for the first, so the first's rollback cannot take the
// second's files with it, nor the second's broken file fail the first.
TEST_F(ConfigTransaction, ConcurrentChangesOfOneServiceDoNotUndoEachOther) {
    // Opened from inside the first change, so the second thread starts only when the first is
    // surely under way with its file written.
    std::latch firstChanging(1);
    Result<void> first, second;
    std::thread one([&] {
        first = applyNginxChange("first.example", [&] {
            write("/etc/nginx/sites-enabled/first.conf", vhost(8086, "first"));
            firstChanging.count_down();
            // Keeps the first change open while the second arrives. Without the wait between them,
            // the second's broken file would be there when the first is tested after about 300 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return Result<void>();
        });
    });
    firstChanging.wait();
    std::thread two([&] {
        second = applyNginxChange("second.example", [] {
            write("/etc/nginx/sites-enabled/second.conf", "server { no_such_directive; }\n");
            // Still changing when the first would run its test, were it not waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            return Result<void>();
        });
    });
    // Both joins come before any assertion: an ASSERT returning early would destroy a joinable
    // thread, which terminates the program. They also make the two results ready to read.
    one.join();
    two.join();

    EXPECT_TRUE(first) << first.error().text();
    ASSERT_FALSE(second);
    EXPECT_THAT(second.error().text(), StartsWith("nginx second.example: validation failed"));
    // The second captured its files only after the first had finished, so first.conf belongs to
    // the state its rollback restores.
    EXPECT_TRUE(stdfs::exists("/etc/nginx/sites-enabled/first.conf"));
    EXPECT_FALSE(stdfs::exists("/etc/nginx/sites-enabled/second.conf"));
}

TEST_F(ConfigTransaction, PostfixCheckFailureRestoresItsFiles) {
    const std::vector<std::string> paths{"/etc/postfix/main.cf", "/etc/postfix/master.cf",
                                         "/etc/postfix/sni_maps", "/etc/postfix/sni_maps.db",
                                         "/etc/postfix/sni"};
    // Gives the directory content from before the change: after the rollback this certificate must
    // still be there with mode 0600, and b.example.pem must be gone.
    write("/etc/postfix/sni/a.example.pem", "certificate a\n", 0600);
    auto before = stateOf(paths);
    size_t calls = systemctlCalls().size();

    auto result = applyPostfixChange("b.example", [] {
        std::string mainCf = fs::readFile("/etc/postfix/main.cf").value();
        write("/etc/postfix/main.cf", mainCf + "this line has no equals sign\n");
        write("/etc/postfix/sni/b.example.pem", "certificate b\n", 0600);
        write("/etc/postfix/sni_maps", "b.example /etc/postfix/sni/b.example.pem\n");
        return Result<void>();
    });

    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().text(),
                StartsWith("postfix b.example: validation failed (rolled back):"));
    EXPECT_EQ(stateOf(paths), before);
    EXPECT_TRUE(validatePostfix());
    EXPECT_THAT(callsSince(calls), IsEmpty());

    auto applied = applyPostfixChange("banner", [] {
        std::string mainCf = fs::readFile("/etc/postfix/main.cf").value();
        write("/etc/postfix/main.cf", mainCf + "smtpd_banner = $myhostname ESMTP\n");
        return Result<void>();
    });
    ASSERT_TRUE(applied) << applied.error().text();
    // Still counted from the start of the test: the refused change made no call, so the single
    // reload belongs to the accepted one.
    EXPECT_THAT(callsSince(calls), ElementsAre("reload postfix"));
}

TEST_F(ConfigTransaction, DoveconfFailureRestoresConfD) {
    auto before = stateOf({"/etc/dovecot/conf.d"});
    size_t calls = systemctlCalls().size();

    auto result = applyDovecotChange("broken-snippet", [] {
        // Three kinds of change in one go, a new file, an edited one and a deleted one, so the
        // rollback has to remove, rewrite and recreate.
        write("/etc/dovecot/conf.d/99-broken.conf", "no_such_setting = yes\n");
        std::string logging = fs::readFile("/etc/dovecot/conf.d/10-logging.conf").value();
        write("/etc/dovecot/conf.d/10-logging.conf", logging + "log_path = /var/log/x.log\n");
        stdfs::remove("/etc/dovecot/conf.d/15-lda.conf");
        return Result<void>();
    });

    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().text(),
                StartsWith("dovecot broken-snippet: validation failed (rolled back): "));
    EXPECT_THAT(result.error().text(), HasSubstr("Unknown setting: no_such_setting"));
    EXPECT_EQ(stateOf({"/etc/dovecot/conf.d"}), before);
    EXPECT_TRUE(validateDovecot());
    EXPECT_THAT(callsSince(calls), IsEmpty());
}

TEST_F(ConfigTransaction, StandAloneChecksCarryTheCheckersMessage) {
    write("/etc/dovecot/conf.d/99-broken.conf", "no_such_setting = yes\n");
    auto dovecot = validateDovecot();
    // No transaction surrounds the direct check, so the test cleans up by hand, and does so before
    // the ASSERT that could end it early. main.cf below is put back in the same order.
    stdfs::remove("/etc/dovecot/conf.d/99-broken.conf");
    ASSERT_FALSE(dovecot);
    EXPECT_THAT(dovecot.error().text(), StartsWith("doveconf failed: exit status 89: doveconf: "));
    EXPECT_THAT(dovecot.error().text(), HasSubstr("Unknown setting: no_such_setting"));

    std::string mainCf = fs::readFile("/etc/postfix/main.cf").value();
    write("/etc/postfix/main.cf", mainCf + "this line has no equals sign\n");
    auto postfix = validatePostfix();
    write("/etc/postfix/main.cf", mainCf);
    ASSERT_FALSE(postfix);
    EXPECT_THAT(postfix.error().text(), StartsWith("postfix check failed: exit status 1: "));
}

}  // namespace
}  // namespace tamrel::test
