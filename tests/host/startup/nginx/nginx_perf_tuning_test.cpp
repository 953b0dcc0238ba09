// The nginx tuning of the agent's start (cache directory, tuning file, worker settings, the
// includes of conf.d and sites-enabled) on Debian's own nginx.conf and on the layout of the
// nginx project's packages, judged by the real "nginx -t".
#include <pwd.h>
#include <sys/stat.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "startup/nginx/nginx_perf_tuning.hpp"
#include "startup/nginx/nginx_vhost_includes.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/nginx_workers.hpp"

namespace tamrel::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Calls the start-up tuning and the include step inside the test process and compares the files
// below /etc/nginx with texts built by hand. The fixture reads the stock nginx.conf once, starts
// nginx, and gives each test that stock text with an empty conf.d. The first two tests follow
// changes nginx accepts, including a second run that must not reload. The last two place a file
// nginx refuses in conf.d and expect the earlier state to be kept. Reloads are checked in the
// recorded systemctl calls, counted from a mark taken before each step.
constexpr const char* nginxConf = "/etc/nginx/nginx.conf";
constexpr const char* backup = "/etc/nginx/nginx.conf.tamrel-bak";

// The nginx project's own layout: conf.d included, sites-enabled not.
constexpr const char* confDOnly =
    "user www-data;\nworker_processes auto;\npid /run/nginx.pid;\n\n"
    "events {\n    worker_connections 1024;\n}\n\n"
    "http {\n    include /etc/nginx/mime.types;\n    default_type application/octet-stream;\n"
    "    include /etc/nginx/conf.d/*.conf;\n}\n";

// Changes the first match alone. A missing `from` fails the test and returns the text unchanged,
// so a stock file of another shape is reported here and not just as a long text difference.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class NginxPerfTuning : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        stock = fileText(nginxConf);
        // The tests look for a reload, which needs a running nginx.
        shell("systemctl start nginx");
    }
    void SetUp() override {
        ASSERT_TRUE(fs::writeFileAtomic(nginxConf, stock, 0644));
        // Empties conf.d, which also takes away a tuning file, a bridge or a broken.conf left by
        // the test before.
        shell(std::string("rm -f /etc/nginx/conf.d/* ") + backup);
    }
    void TearDown() override { ASSERT_TRUE(fs::writeFileAtomic(nginxConf, stock, 0644)); }

    static inline std::string stock;
};

TEST_F(NginxPerfTuning, StockHostGetsCacheTuningAndWorkerSettings) {
    const size_t calls = systemctlCalls().size();
    startup::RunNginxPerfTuning(Config{});

    struct stat st {};
    // lstat does not follow links, so a symlink in place of the directory fails the S_ISDIR check
    // below.
    ASSERT_EQ(::lstat(startup::fastcgiCacheDir, &st), 0);
    const passwd* wwwData = ::getpwnam("www-data");
    ASSERT_NE(wwwData, nullptr);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask keeps the setuid, setgid and sticky bits in the comparison, so the mode has to be
    // exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700);
    EXPECT_EQ(st.st_uid, wwwData->pw_uid);
    EXPECT_EQ(st.st_gid, wwwData->pw_gid);
    EXPECT_EQ(fileText(nginx::perfTuningConf()), startup::nginxTuningText);
    EXPECT_EQ(modeOf(nginx::perfTuningConf()), 0644);

    // The expected file is derived from the stock one in three edits: 768 connections become 4096,
    // and one line each is added below "events {" and "worker_processes auto;". The newline in
    // front ties those two matches to the start of a line. Everything else in the file has to
    // survive to the byte.
    std::string want = replaced(stock, "worker_connections 768;", "worker_connections 4096;");
    want = replaced(want, "\nevents {\n", "\nevents {\n    multi_accept on;\n");
    want = replaced(want, "\nworker_processes auto;\n",
                    "\nworker_processes auto;\nworker_rlimit_nofile 65535;\n");
    EXPECT_EQ(fileText(nginxConf), want);
    EXPECT_EQ(fileText(backup), stock);
    // The stock file includes sites-enabled itself, so a bridge would load the vhosts twice.
    EXPECT_FALSE(exists(nginx::sitesEnabledIncludeConf()));
    expectNginxAccepts();
    EXPECT_THAT(callsSince(calls), Contains("reload nginx"));

    // Settings in place: nginx.conf is not written again, no backup is made and nginx, which
    // runs all of it already, is not reloaded.
    shell(std::string("rm ") + backup);
    // A fresh mark, since the reload of the first run is still in the recorded calls.
    const size_t again = systemctlCalls().size();
    startup::RunNginxPerfTuning(Config{});
    EXPECT_EQ(fileText(nginxConf), want);
    EXPECT_FALSE(exists(backup));
    EXPECT_THAT(callsSince(again), Not(Contains("reload nginx")));

    // Only the tuning file gone: written back, and nginx reloaded for it.
    shell(std::string("rm ") + nginx::perfTuningConf());
    const size_t restored = systemctlCalls().size();
    startup::RunNginxPerfTuning(Config{});
    EXPECT_EQ(fileText(nginx::perfTuningConf()), startup::nginxTuningText);
    EXPECT_THAT(callsSince(restored), Contains("reload nginx"));
}

TEST_F(NginxPerfTuning, BridgeServesConfDOnlyLayoutAndGoesWithASitesEnabledInclude) {
    ASSERT_TRUE(fs::writeFileAtomic(nginxConf, confDOnly, 0644));
    ASSERT_TRUE(fs::writeFileAtomic("/etc/nginx/sites-enabled/bridged.test.conf",
                                    "server {\n    listen 127.0.0.1:8201;\n"
                                    "    server_name bridged.test;\n    return 204;\n}\n",
                                    0644));

    startup::RunNginxPerfTuning(Config{});

    EXPECT_EQ(fileText(nginx::sitesEnabledIncludeConf()), startup::sitesEnabledBridgeText());
    EXPECT_EQ(modeOf(nginx::sitesEnabledIncludeConf()), 0644);
    // "nginx -T" prints the files nginx really loads. The vhost's server_name in it shows that the
    // bridge is read through conf.d, which the existence of the file alone would not.
    CommandResult dump = runShell("nginx -T");
    EXPECT_EQ(dump.status, 0) << dump.output;
    EXPECT_THAT(dump.output, HasSubstr("server_name bridged.test;"));

    // Edits the file as it is now and not confDOnly, because the tuning run above may have changed
    // its worker settings.
    ASSERT_TRUE(
        fs::writeFileAtomic(nginxConf,
                            replaced(fileText(nginxConf), "    include /etc/nginx/conf.d/*.conf;\n",
                                     "    include /etc/nginx/conf.d/*.conf;\n"
                                     "    include /etc/nginx/sites-enabled/*.conf;\n"),
                            0644));
    // Now nginx.conf loads the vhosts directly, and a bridge left beside that include would load
    // them a second time.
    startup::ensureNginxVhostIncludes();
    EXPECT_FALSE(exists(nginx::sitesEnabledIncludeConf()));
    expectNginxAccepts();
    shell("rm /etc/nginx/sites-enabled/bridged.test.conf");
}

TEST_F(NginxPerfTuning, ChangeNginxRefusesLeavesNginxConfAndBridgeAsTheyWere) {
    // Neither directory included, and a conf.d file nginx refuses once it is loaded.
    const std::string bare = replaced(confDOnly, "    include /etc/nginx/conf.d/*.conf;\n", "");
    ASSERT_TRUE(fs::writeFileAtomic(nginxConf, bare, 0644));
    ASSERT_TRUE(
        fs::writeFileAtomic("/etc/nginx/conf.d/broken.conf", "no_such_directive on;\n", 0644));
    // Accepted at this point because nothing includes conf.d. Adding that include is what brings
    // broken.conf in, so it is the step's own change that nginx refuses.
    expectNginxAccepts();

    startup::ensureNginxVhostIncludes();

    // Both halves have to be undone: the include written to nginx.conf and the bridge file that
    // goes with it.
    EXPECT_EQ(fileText(nginxConf), bare);
    EXPECT_FALSE(exists(nginx::sitesEnabledIncludeConf()));
    expectNginxAccepts();

    // A bridge the change would remove stays too.
    const std::string both = replaced(bare, "http {\n",
                                      "http {\n    include /etc/nginx/sites-enabled/*.conf;\n"
                                      "    include /etc/nginx/conf.d/*.conf;\n");
    ASSERT_TRUE(fs::writeFileAtomic(nginxConf, both, 0644));
    // The text differs from the one the agent writes, so a bridge that was removed and then
    // written anew would be noticed as well as one that is gone.
    ASSERT_TRUE(fs::writeFileAtomic(nginx::sitesEnabledIncludeConf(), "# an older bridge\n", 0644));
    startup::ensureNginxVhostIncludes();
    EXPECT_EQ(fileText(nginx::sitesEnabledIncludeConf()), "# an older bridge\n");
    EXPECT_EQ(fileText(nginxConf), both);
}

TEST_F(NginxPerfTuning, RefusedTestLeavesTheTuningFileAsItWas) {
    // A drop-in nginx refuses: no tuning file, old or missing, may stay changed behind it.
    ASSERT_TRUE(
        fs::writeFileAtomic("/etc/nginx/conf.d/broken.conf", "no_such_directive on;\n", 0644));
    // The marker text tells a file put back from one left with the new tuning. The second half
    // repeats the run with no file there, where putting back means removing.
    ASSERT_TRUE(fs::writeFileAtomic(nginx::perfTuningConf(), "# an older tuning\n", 0644));
    startup::RunNginxPerfTuning(Config{});
    EXPECT_EQ(fileText(nginx::perfTuningConf()), "# an older tuning\n");

    shell(std::string("rm ") + nginx::perfTuningConf());
    startup::RunNginxPerfTuning(Config{});
    EXPECT_FALSE(exists(nginx::perfTuningConf()));
    // The worker settings are held back too: the stock file still lacks them after both runs.
    EXPECT_EQ(fileText(nginxConf), stock);
    shell("rm /etc/nginx/conf.d/broken.conf");
}

}  // namespace
}  // namespace tamrel::test
