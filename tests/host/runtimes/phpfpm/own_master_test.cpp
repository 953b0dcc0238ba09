// Moving a customer to its own PHP-FPM master and back, with the real php-fpm8.2 started
// through the sandbox's systemctl; a move that fails at any step leaves the host as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtimes/phpfpm/customer_fpm_assets.hpp"
#include "runtimes/phpfpm/customer_fpm_migration.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"
#include "runtimes/phpfpm/customer_fpm_teardown.hpp"
#include "runtimes/phpfpm/customer_pool_transaction.hpp"
#include "runtimes/phpfpm/fpm_orphan_pools.hpp"
#include "runtimes/phpfpm/fpm_reload.hpp"
#include "support/files.hpp"
#include "support/php_fpm.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;

using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// A dash in the name: the unit instance is "web\x2d1", its paths use "web-1".
const std::string user = "web-1";
const std::string unit = "tamrel-phpfpm@web\\x2d1.service";

const std::vector<std::string> fpmState{
    "/etc/php/8.2/fpm/pool.d", "/etc/tamrel",     "/run/tamrel",
    "/var/log/tamrel",         "/var/lib/tamrel", "/etc/systemd/system/multi-user.target.wants"};

bool unitActive() {
    return runShell("systemctl is-active --quiet '" + unit + "'").status == 0;
}

// The master whose worker answered a request on the customer's socket.
pid_t servingMaster() {
    Json php = runScript(customerSocket(user), user);
    if (php.is_discarded()) return -1;
    EXPECT_EQ(php["user"], user);
    return parentOf(php["pid"].get<pid_t>());
}

class OwnMasterTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        addCustomer(user);
        runtimes::EnsureFPMTemplateAssets();
        shell("systemctl start php8.2-fpm");
    }

    void SetUp() override {
        clearSystemctlFailures();
        runtimes::TeardownPerCustomerFPM(user);
        writeSharedPool(user, customerPool(user));
        ASSERT_TRUE(runtimes::reloadPHPFPM("8.2"));
        ASSERT_TRUE(runtimes::waitForPHPFPMSocket("8.2", user));
        ASSERT_EQ(servingMaster(), pidIn("/run/php/php8.2-fpm.pid"));
    }

    void TearDown() override { clearSystemctlFailures(); }
};

TEST_F(OwnMasterTest, MovesToItsOwnMasterAndBack) {
    std::string pool = fs::readFile(sharedPoolPath(user)).value();
    ASSERT_TRUE(runtimes::MigratePoolToPerCustomerFPM(user));

    EXPECT_FALSE(stdfs::exists(sharedPoolPath(user)));
    EXPECT_FALSE(stdfs::exists(sharedPoolPath(user) + ".pre-migration"));
    EXPECT_EQ(fs::readFile("/etc/tamrel/fpm/web-1/pool.conf").value(), pool);
    EXPECT_EQ(fs::readFile("/etc/tamrel/fpm/web-1/php-fpm.conf").value(),
              runtimes::customerFPMMasterConf(user));
    EXPECT_EQ(fs::readFile("/var/lib/tamrel/customer-php-version/web-1").value(), "8.2");
    EXPECT_TRUE(stdfs::is_symlink("/etc/systemd/system/multi-user.target.wants/" + unit));
    EXPECT_TRUE(unitActive());
    pid_t own = pidIn("/run/tamrel/web-1/php-fpm.pid");
    EXPECT_GT(own, 0);
    EXPECT_EQ(servingMaster(), own);
    EXPECT_EQ(runtimes::CustomerPoolPath(user, "/etc/php/8.2/fpm/pool.d"),
              "/etc/tamrel/fpm/web-1/pool.conf");

    // Moved already: nothing but the check runs.
    size_t calls = systemctlCalls().size();
    ASSERT_TRUE(runtimes::MigratePoolToPerCustomerFPM(user));
    auto later = systemctlCalls();
    EXPECT_EQ(std::vector<std::string>(later.begin() + static_cast<long>(calls), later.end()),
              std::vector<std::string>{"is-active " + unit});

    // Reloads of the branch reach the own master and keep it serving.
    ASSERT_TRUE(runtimes::ReloadAllCustomerFPMForVersion("8.2"));
    EXPECT_THAT(systemctlCalls(), Contains("reload " + unit));
    EXPECT_EQ(servingMaster(), own);

    // New settings for a stopped own master start it: the shared master does not serve them.
    shell("systemctl stop '" + unit + "'");
    runtimes::PhpfpmPoolData changed = customerPool(user);
    changed.memoryLimit = "77M";
    ASSERT_TRUE(fs::writeFileAtomic("/etc/tamrel/fpm/web-1/pool.conf", renderPool(changed), 0644));
    ASSERT_TRUE(runtimes::reloadCustomerFPM(user, "8.2"));
    EXPECT_TRUE(unitActive());
    EXPECT_EQ(runScript(customerSocket(user), user)["memory_limit"], "77M");

    // A pool the own master cannot load is refused before the master is touched.
    own = pidIn("/run/tamrel/web-1/php-fpm.pid");
    std::ofstream("/etc/tamrel/fpm/web-1/pool.conf", std::ios::app) << "pm = sometimes\n";
    auto refused = runtimes::reloadCustomerFPM(user, "8.2");
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().text(), StartsWith("config test failed: "));
    EXPECT_EQ(servingMaster(), own);

    // A change of the own master's pool: one the master refuses is put back as it was and the
    // master keeps serving, one it accepts is served.
    const std::string ownPool = "/etc/tamrel/fpm/web-1/pool.conf";
    const std::string served = renderPool(changed);
    ASSERT_TRUE(fs::writeFileAtomic(ownPool, served, 0644));
    auto refusedChange = runtimes::applyCustomerPoolChange(
        user, "8.2", ownPool,
        writing([&] { return fs::writeFileAtomic(ownPool, served + "pm = sometimes\n", 0644); }));
    ASSERT_FALSE(refusedChange);
    EXPECT_EQ(refusedChange.error().step, ServiceRefusal::Step::reload);
    EXPECT_THAT(refusedChange.error().error.text(), StartsWith("config test failed: "));
    EXPECT_EQ(fs::readFile(ownPool).value(), served);
    EXPECT_EQ(servingMaster(), own);
    changed.memoryLimit = "88M";
    ASSERT_TRUE(runtimes::applyCustomerPoolChange(
        user, "8.2", ownPool,
        writing([&] { return fs::writeFileAtomic(ownPool, renderPool(changed), 0644); })));
    EXPECT_EQ(runScript(customerSocket(user), user)["memory_limit"], "88M");

    // Back to the shared master, as a change of branch does it.
    runtimes::TeardownPerCustomerFPM(user);
    EXPECT_FALSE(unitActive());
    for (const char* gone : {"/etc/tamrel/fpm/web-1", "/run/tamrel/web-1", "/var/log/tamrel/web-1",
                             "/var/lib/tamrel/customer-php-version/web-1"}) {
        EXPECT_FALSE(stdfs::exists(gone)) << gone;
    }
    EXPECT_FALSE(stdfs::exists("/etc/systemd/system/multi-user.target.wants/" + unit));
    writeSharedPool(user, customerPool(user));
    ASSERT_TRUE(runtimes::reloadPHPFPM("8.2"));
    ASSERT_TRUE(runtimes::waitForPHPFPMSocket("8.2", user));
    EXPECT_EQ(servingMaster(), pidIn("/run/php/php8.2-fpm.pid"));
}

TEST_F(OwnMasterTest, FailedMoveLeavesTheHostAsBefore) {
    struct Case {
        const char* what;
        std::string inject;  // a systemctl failure, or "" for a pool the own master refuses
        std::string prefix;
        bool rolledBack;
    };
    const Case cases[] = {
        {"config test", "", "config test failed: ", false},
        {"reload shared", "reload php8.2-fpm", "reload shared fpm: ", true},
        {"enable", "enable " + unit.substr(0, unit.size() - 8), "enable service: ", true},
        {"start", "start " + unit.substr(0, unit.size() - 8), "start service: ", true},
        {"never active", "is-active " + unit.substr(0, unit.size() - 8),
         "service did not become active: timeout", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.inject.empty()) {
            // Accepted by the running shared master, refused by any new one.
            std::ofstream(sharedPoolPath(user), std::ios::app) << "pm.max_children = many\n";
        } else {
            injectSystemctlFailure(c.inject);
        }
        auto before = hostState(fpmState);

        auto moved = runtimes::MigratePoolToPerCustomerFPM(user);
        ASSERT_FALSE(moved);
        EXPECT_THAT(moved.error().text(), StartsWith(c.prefix));
        if (c.rolledBack) {
            EXPECT_THAT(moved.error().text(), EndsWith(" (rolled back)"));
        }
        clearSystemctlFailures();

        EXPECT_EQ(hostState(fpmState), before);
        EXPECT_FALSE(unitActive());
        EXPECT_EQ(servingMaster(), pidIn("/run/php/php8.2-fpm.pid"));
        // Nothing makes the customer look moved to later steps.
        EXPECT_THAT(runtimes::MoveOrphanSharedFPMPools("8.2"), IsEmpty());
        EXPECT_EQ(runtimes::CustomerPoolPath(user, "/etc/php/8.2/fpm/pool.d"),
                  sharedPoolPath(user));
    }
}

TEST_F(OwnMasterTest, StartUpPassMovesManagedCustomersAndPrunesDeletedOnes) {
    shell("mkdir -p /run/systemd/system && useradd -r -s /bin/false -d /srv/svc svc");
    writeSharedPool("svc", customerPool("svc"));  // an account the agent does not manage
    ASSERT_TRUE(runtimes::reloadPHPFPM("8.2"));

    runtimes::RunFPMMigration("/var/www/customers");
    EXPECT_TRUE(unitActive());
    EXPECT_TRUE(stdfs::exists(sharedPoolPath("svc")));
    EXPECT_FALSE(stdfs::exists("/etc/tamrel/fpm/svc"));

    // A second shared pool of a moved customer is an orphan, moved aside before a reload.
    writeSharedPool(user, customerPool(user));
    ASSERT_TRUE(runtimes::reloadPHPFPM("8.2"));
    EXPECT_FALSE(stdfs::exists(sharedPoolPath(user)));
    EXPECT_EQ(servingMaster(), pidIn("/run/tamrel/web-1/php-fpm.pid"));

    shell("userdel -f svc && userdel -f web-1");
    EXPECT_THAT(runtimes::MoveOrphanSharedFPMPools(""), Contains("8.2"));
    EXPECT_FALSE(stdfs::exists(sharedPoolPath("svc")));
    runtimes::ReconcileOrphanPerCustomerFPM();
    EXPECT_FALSE(unitActive());
    EXPECT_FALSE(stdfs::exists("/etc/tamrel/fpm/web-1"));
    EXPECT_THAT(systemctlCalls(), Contains("reset-failed " + unit));
}

}  // namespace
}  // namespace tamrel::test
