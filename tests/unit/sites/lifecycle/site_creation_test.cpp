#include "sites/lifecycle/site_creation.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/txn/intent_journal.hpp"
#include "sites/lifecycle/creation_undo.hpp"
#include "support/test_root.hpp"

namespace tamrel::sites {
namespace {

// The refusals that come before the site is touched: nothing runs and nothing is made, so a
// request that finds another at work cannot undo what that one made.
class SiteCreationRefusals : public testing::Test {
  protected:
    void SetUp() override {
        cfg.nginxConfigDir = dir / "vhosts";
        cfg.webRoot = dir / "www";
        cfg.phpfpmConfigDir = dir / "php/{version}/pool.d";
        std::filesystem::create_directories(cfg.nginxConfigDir);
        state.cfg = &cfg;
        request.Username = "ann";
        request.Domain = "create-unit.test";
        request.DocumentRoot = dir / "www/ann/public_html";
        request.PHPVersion = "8.3";
        request.AppType = "static";
    }

    void expectRefused(const Outcome<CreatedSite>& created, const std::string& error,
                       const std::string& message) const {
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().status, 409);
        EXPECT_EQ(created.error().error, error);
        EXPECT_EQ(created.error().message, message);
        EXPECT_TRUE(recorder.calls().empty());
        EXPECT_FALSE(std::filesystem::exists(dir / "www/ann"));
    }

    test::TestRoot dir;
    Config cfg;
    SiteHandlerState state;
    SiteCreationPaths paths = dir.siteCreation();
    CreateSiteRequest request;
    exec::RecordingRunner recorder;
};

// "kim" and "kim_x" share a lock, and the domain's lock is taken without letter case.
TEST_F(SiteCreationRefusals, WhileAnotherCreationHoldsTheCustomerOrTheDomain) {
    {
        auto held = customerLocks().tryLock({"ann"});
        ASSERT_TRUE(held);
        request.Username = "ann_shop";
        expectRefused(createSite(state, request, paths),
                      "another request is creating a site for customer ann_shop",
                      "Site creation already in progress");
    }
    request.Username = "ann";
    auto held = domainLocks().tryLock({"create-unit.test"});
    ASSERT_TRUE(held);
    request.Domain = "Create-Unit.TEST";
    expectRefused(createSite(state, request, paths),
                  "another request is creating a site for domain Create-Unit.TEST",
                  "Site creation already in progress");
}

TEST_F(SiteCreationRefusals, AVhostFileOfAnotherCustomer) {
    const std::string taken =
        dir.write("vhosts/ann-create-unit.test.conf",
                  "# Managed by tamrel Sitedesk — site create-unit.test of bob; rewritten on "
                  "every change.\nserver {}\n");
    expectRefused(createSite(state, request, paths),
                  "vhost file " + taken + " belongs to customer bob",
                  "Site conflicts with an existing site");
}

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// A creation that stops part-way leaves nothing half-made: the undo steps noted so far run, last
// first, and its intent record (here in a directory of the test's own) goes.
class SiteCreationRollback : public SiteCreationRefusals {
  protected:
    void SetUp() override {
        SiteCreationRefusals::SetUp();
        cfg.nginxReloadCmd = "systemctl reload nginx";
        request.Username = "crunit";
        request.DocumentRoot = home + "/public_html";
        recorder.answer({"useradd"}, exec::RunResult{.exitCode = 1,
                                                     .err = "useradd: cannot lock /etc/passwd\n"});
    }

    void expectAccountFailure(const Outcome<CreatedSite>& created) const {
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().status, 500);
        EXPECT_EQ(created.error().message, "Site provisioning failed");
        EXPECT_TRUE(created.error().error.starts_with("create linux user: useradd crunit"))
            << created.error().error;
        EXPECT_NE(created.error().error.find("cannot lock /etc/passwd"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(home));
        EXPECT_TRUE(unfinishedIntents(siteCreationIntent, paths.intents).empty());
    }

    const Args useradd{"useradd",          "-r",    "-s", "/bin/false", "-m", "-d",
                       dir / "www/crunit", "crunit"};
    const Calls deleteAccount{{"pkill", "-9", "-u", "crunit"}, {"userdel", "-rf", "crunit"}};
    const std::string home = dir / "www/crunit";
};

TEST_F(SiteCreationRollback, AFailedAccountIsDeletedAgainAndTheRecordGoes) {
    expectAccountFailure(createSite(state, request, paths));
    Calls expected{useradd};
    expected.insert(expected.end(), deleteAccount.begin(), deleteAccount.end());
    EXPECT_EQ(recorder.calls(), expected);
}

// What a creation of the same site left when the agent died is undone from its record before
// the new attempt begins: the account it made, its home and the vhost it may have loaded.
TEST_F(SiteCreationRollback, ACreationThatDiedIsUndoneFirst) {
    dir.write("www/crunit/public_html/index.html", "half made\n");
    auto died =
        IntentRecord::begin(siteCreationIntent, siteCreationKey("crunit", "Create-Unit.test"),
                            Json::object(), paths.intents);
    ASSERT_TRUE(died);
    ASSERT_TRUE(died->note(creation_undo::deleteUser("crunit")));
    ASSERT_TRUE(
        died->note(creation_undo::removeTree(home, "rollback: failed to remove user home dir")));

    expectAccountFailure(createSite(state, request, paths));
    Calls expected = deleteAccount;
    expected.push_back({"nginx", "-t"});
    expected.push_back({"systemctl", "reload", "nginx"});
    expected.push_back(useradd);
    expected.insert(expected.end(), deleteAccount.begin(), deleteAccount.end());
    EXPECT_EQ(recorder.calls(), expected);
}

// The whole creation of a static site on scratch directories: the account is the recording
// runner's (useradd makes none there, so the test's table answers the look-ups), and every
// directory, file, owner and mode the site needs is made in the test's own tree.
class SiteCreationMainPath : public SiteCreationRollback {
  protected:
    void SetUp() override {
        SiteCreationRollback::SetUp();
        recorder.answer({"useradd"}, exec::RunResult{.exitCode = 0});
        auto handler = newSiteHandler(cfg);
        ASSERT_TRUE(handler);
        handler->cfg = &cfg;
        state = *handler;
        paths.accounts = {.user = [this](const std::string& name) -> Result<host::UserAccount> {
                              if (name != "crunit") return failf("unknown user {}", name);
                              return host::UserAccount{
                                  .name = name, .uid = uid, .gid = uid, .home = home};
                          },
                          .group = [this](const std::string& name) -> std::optional<gid_t> {
                              if (name == "crunit") return uid;
                              if (name == "www-data") return webGid;
                              return std::nullopt;
                          }};
    }

    struct Entry {
        std::string path;
        mode_t type;
        uid_t uid;
        gid_t gid;
        mode_t mode;
    };

    static void expectEntry(const Entry& want) {
        struct stat st {};
        ASSERT_EQ(::lstat(want.path.c_str(), &st), 0) << want.path;
        EXPECT_EQ(st.st_mode & S_IFMT, want.type) << want.path;
        EXPECT_EQ(st.st_uid, want.uid) << want.path;
        EXPECT_EQ(st.st_gid, want.gid) << want.path;
        EXPECT_EQ(st.st_mode & 07777, want.mode) << want.path;
    }

    // The commands run, without nginx's feature probe, which runs once in a process.
    Calls hostCalls() const {
        Calls calls = recorder.calls();
        std::erase(calls, Args{"nginx", "-V"});
        return calls;
    }

    static std::string read(const std::string& path) {
        std::ostringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    }

    const uid_t uid = 4242;
    const gid_t webGid = 4343;
    const std::string vhost = dir / "vhosts/crunit-create-unit.test.conf";
    const Calls loadVhost{{"nginx", "-t"}, {"systemctl", "reload", "nginx"}};
};

TEST_F(SiteCreationMainPath, MakesTheAccountDirectoriesFilesAndVhost) {
    auto created = createSite(state, request, paths);
    ASSERT_TRUE(created) << created.error().error;
    EXPECT_EQ(dumpJson(toJson(*created)), R"({"username":"crunit","domain":"create-unit.test",)"
                                          R"("document_root":")" +
                                              home + R"(/public_html","php_version":"8.3"})");

    Calls expected{useradd};
    expected.insert(expected.end(), loadVhost.begin(), loadVhost.end());
    EXPECT_EQ(hostCalls(), expected);

    const std::string logs = dir / "sitelogs/crunit";
    const Entry entries[] = {
        {home, S_IFDIR, uid, webGid, 0710},
        {home + "/public_html", S_IFDIR, uid, uid, 0755},
        {home + "/public_html/index.html", S_IFREG, uid, uid, 0644},
        {home + "/public_html/robots.txt", S_IFREG, uid, uid, 0644},
        {home + "/logs", S_IFLNK, 0, 0, 0777},
        {dir / "sitelogs", S_IFDIR, 0, 0, 0711},
        {logs, S_IFDIR, 0, uid, 0750},
        {logs + "/php_errors.log", S_IFREG, uid, uid, 0640},
        {logs + "/php_slow.log", S_IFREG, 0, uid, 0640},
        {dir / "tmp/crunit", S_IFDIR, uid, uid, 0700},
        {dir / "nginx/errordocs.d/crunit.conf", S_IFREG, 0, 0, 0600},
        {dir / "nginx/custom.d/crunit.conf", S_IFREG, 0, 0, 0600},
    };
    for (const Entry& entry : entries) expectEntry(entry);
    EXPECT_EQ(std::filesystem::read_symlink(home + "/logs"), logs);
    EXPECT_NE(read(home + "/public_html/index.html").find("create-unit.test"), std::string::npos);

    const std::string vhostText = read(vhost);
    EXPECT_NE(vhostText.find("server_name create-unit.test"), std::string::npos) << vhostText;
    EXPECT_NE(vhostText.find("root " + home + "/public_html;"), std::string::npos) << vhostText;
    EXPECT_TRUE(read(dir / "subuid").starts_with("crunit:")) << read(dir / "subuid");
    EXPECT_TRUE(read(dir / "subgid").starts_with("crunit:")) << read(dir / "subgid");
    EXPECT_TRUE(unfinishedIntents(siteCreationIntent, paths.intents).empty());
}

// A vhost nginx refuses stops the creation after everything else was made: all of it goes again,
// the account last, and the refused vhost does not stay behind.
TEST_F(SiteCreationMainPath, ARefusedVhostUndoesEverything) {
    recorder.answer({"nginx", "-t"}, exec::RunResult{.exitCode = 1, .err = "emerg: bad\n"});
    auto created = createSite(state, request, paths);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().status, 500);
    EXPECT_EQ(created.error().message, "Site provisioning failed");
    EXPECT_TRUE(
        created.error().error.starts_with("nginx config test failed after vhost generation"))
        << created.error().error;

    Calls expected{useradd, {"nginx", "-t"}};
    expected.insert(expected.end(), deleteAccount.begin(), deleteAccount.end());
    EXPECT_EQ(hostCalls(), expected);
    for (const std::string& gone : {home, dir / "sitelogs/crunit", dir / "tmp/crunit", vhost}) {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(gone))) << gone;
    }
    EXPECT_TRUE(unfinishedIntents(siteCreationIntent, paths.intents).empty());
}

// A PHP site: the customer's runtime is provisioned once, through the one runtime call, and its
// undo steps are kept as data in the creation's record; when the vhost fails after it, those
// steps take the pool out again (the branch's master tested and reloaded without it) and tear
// down the own master the pool may have moved to.
class SiteCreationPHPPath : public SiteCreationMainPath {
  protected:
    void SetUp() override {
        SiteCreationMainPath::SetUp();
        request.AppType = "php";
        std::filesystem::create_directories(dir / "php/8.3/pool.d");
        dir.write("run/php/php8.3-fpm-crunit.sock", "");
        recorder.answer({"nginx", "-t"}, exec::RunResult{.exitCode = 1, .err = "emerg: bad\n"});
    }

    const std::string pool = dir / "php/8.3/pool.d/crunit.conf";
    const Calls loadPool{{"php-fpm8.3", "-t"}, {"systemctl", "reload", "php8.3-fpm"}};
};

TEST_F(SiteCreationPHPPath, TheRuntimeIsProvisionedOnceAndUndoneFromItsSteps) {
    // Where systemd runs, the runtime writes the customer's slice unit into the host's own
    // systemd folder; these are the commands of a host without it, as in the test sandbox.
    if (systemd::systemdRunning()) GTEST_SKIP() << "systemd runs here: the slice would be real";
    auto created = createSite(state, request, paths);
    ASSERT_FALSE(created);
    EXPECT_TRUE(
        created.error().error.starts_with("nginx config test failed after vhost generation"))
        << created.error().error;

    // Undone last first: the own master and slice, then the pool, then the account.
    Calls expected{useradd};
    expected.insert(expected.end(), loadPool.begin(), loadPool.end());
    expected.push_back({"nginx", "-t"});
    expected.push_back({"systemctl", "disable", "--now", "tamrel-phpfpm@crunit.service"});
    expected.push_back({"systemctl", "stop", "tamrel-crunit.slice"});
    expected.push_back({"systemctl", "daemon-reload"});
    expected.insert(expected.end(), loadPool.begin(), loadPool.end());
    expected.insert(expected.end(), deleteAccount.begin(), deleteAccount.end());
    EXPECT_EQ(hostCalls(), expected);
    EXPECT_FALSE(std::filesystem::exists(pool));
    EXPECT_TRUE(unfinishedIntents(siteCreationIntent, paths.intents).empty());
}

TEST(CreatedSite, AnswerKeys) {
    EXPECT_EQ(dumpJson(toJson(CreatedSite{.Username = "ann",
                                          .Domain = "ann.test",
                                          .DocumentRoot = "/var/www/customers/ann/public_html",
                                          .PHPVersion = "8.3"})),
              R"({"username":"ann","domain":"ann.test",)"
              R"("document_root":"/var/www/customers/ann/public_html","php_version":"8.3"})");
}

}  // namespace
}  // namespace tamrel::sites
