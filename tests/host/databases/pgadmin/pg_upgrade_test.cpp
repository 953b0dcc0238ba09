// The PostgreSQL cluster state and the major upgrade against the real cluster of version 15,
// with a second version faked: its program directory, a pg_upgradecluster that records its call
// and leaves the listing as the real tool would (the old cluster stopped and first, the new one
// online), and a pg_lsclusters that answers from a fixture listing when one is given.
#include <sys/stat.h>

#include <ctime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/file_exists.hpp"
#include "support/agent_suite.hpp"
#include "support/database_servers.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

constexpr const char* listingPath = "/run/pg-listing";
constexpr const char* upgradeLog = "/run/pg-upgrade.log";
constexpr const char* upgradeFails = "/run/pg-upgrade-fails";
constexpr const char* backupDir = "/var/lib/tamrel/pg-upgrade-backups";

// Answers from the fixture listing while there is one.
constexpr const char* fakeLsclusters = R"sh(#!/bin/sh
[ -f /run/pg-listing ] && exec cat /run/pg-listing
exec /usr/bin/pg_lsclusters "$@"
)sh";

// Records its arguments with the backups present at the time of the call, then fails on demand
// or lists the clusters as the real tool leaves them.
constexpr const char* fakeUpgradecluster = R"sh(#!/bin/sh
echo "$* $(ls /var/lib/tamrel/pg-upgrade-backups)" >> /run/pg-upgrade.log
if [ -f /run/pg-upgrade-fails ]; then echo "Error: boom"; exit 1; fi
printf '15 main 5433 down postgres /var/lib/postgresql/15/main x\n17 main 5432 online postgres /var/lib/postgresql/17/main y\n' > /run/pg-listing
echo upgraded
)sh";

class PGUpgradeTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // /usr is read-only in the sandbox: a tmpfs over the version directories holds the real
        // 15 (bound read-only) beside the faked ones.
        shell(
            "mkdir -p /run/pg-lib-15 && mount --bind /usr/lib/postgresql/15 /run/pg-lib-15 && "
            "mount -t tmpfs -o mode=0755 pg-lib /usr/lib/postgresql && "
            "mkdir /usr/lib/postgresql/15 && mount --move /run/pg-lib-15 /usr/lib/postgresql/15 && "
            "mount -o remount,bind,ro /usr/lib/postgresql/15");
        startPostgreSQL();
        ASSERT_TRUE(fs::writeFileAtomic("/run/sandbox/bin/pg_lsclusters", fakeLsclusters, 0755));
        ASSERT_TRUE(
            fs::writeFileAtomic("/run/sandbox/bin/pg_upgradecluster", fakeUpgradecluster, 0755));
        // A zone far from UTC: the backup's name must still carry the UTC time.
        startAgent({.env = {{"TZ", "Asia/Tokyo"}}});
    }
    void TearDown() override {
        shell(fmt::format("rm -rf {} {} {} {} /usr/lib/postgresql/16 /usr/lib/postgresql/17",
                          listingPath, upgradeLog, upgradeFails, backupDir));
    }

    static void fakeVersion(int version, bool withPgCtl = true) {
        std::string dir = fmt::format("/usr/lib/postgresql/{}/bin", version);
        shell("mkdir -p " + dir + (withPgCtl ? " && touch " + dir + "/pg_ctl" : ""));
    }
    static void setListing(const std::string& listing) {
        ASSERT_TRUE(fs::writeFileAtomic(listingPath, listing, 0644));
    }
    static Json status() {
        HttpResponse r = client->get("/api/v1/system/postgres-status");
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json()["data"];
    }
    static HttpResponse upgrade() { return client->post("/api/v1/system/postgres-upgrade", {}); }
};

TEST_F(PGUpgradeTest, TheStateFollowsTheListingAndTheInstalledVersions) {
    Json real = status();
    EXPECT_EQ(real["installed"], true);
    EXPECT_EQ(real["clusters"],
              Json::parse(R"([{"version":"15","name":"main","port":"5432","status":"online"}])"));
    EXPECT_EQ(real["running_version"], 15);
    EXPECT_EQ(real["newest_installed"], 15);
    EXPECT_EQ(real["upgrade_available"], false);

    HttpResponse none = upgrade();
    ASSERT_EQ(none.status, 200) << none.body;
    EXPECT_EQ(none.json()["data"]["upgraded"], false);
    EXPECT_EQ(none.json()["data"]["reason"], "no_newer_version");
    EXPECT_EQ(none.json()["data"]["state"], real);
    EXPECT_EQ(none.json()["message"],
              "Kein neueres PostgreSQL installiert (läuft: 15, neueste installiert: 15). "
              "Installiere zuerst das Paket postgresql-<Zielversion>, dann erneut versuchen.");

    // 16 has no pg_ctl and does not count; the cluster of 16 is not named main.
    fakeVersion(17);
    fakeVersion(16, false);
    setListing("16 other 5433 online x y\n15 main 5432 online x y\n");
    Json two = status();
    EXPECT_EQ(two["running_version"], 15);
    EXPECT_EQ(two["newest_installed"], 17);
    EXPECT_EQ(two["upgrade_available"], true);

    // After an upgrade the stopped old cluster is listed first: the online one counts.
    setListing("15 main 5433 down x y\n17 main 5432 online x y\n");
    Json after = status();
    EXPECT_EQ(after["running_version"], 17);
    EXPECT_EQ(after["upgrade_available"], false);

    setListing("9.6 main 5432 online x y\n");
    Json old = status();
    EXPECT_EQ(old["running_version"], 0);
    EXPECT_EQ(old["upgrade_available"], false);

    setListing("");
    EXPECT_EQ(status(), Json::parse(R"({"installed":false,"clusters":null,"running_version":0,
                                        "newest_installed":0,"upgrade_available":false})"));
    HttpResponse notInstalled = upgrade();
    EXPECT_EQ(notInstalled.status, 400);
    EXPECT_EQ(notInstalled.json()["error"], "not_installed");
    EXPECT_FALSE(fs::fileExists(upgradeLog));
    EXPECT_FALSE(std::filesystem::exists(backupDir));
}

TEST_F(PGUpgradeTest, AnUpgradeRunsOnlyAfterItsBackup) {
    fakeVersion(17);
    HttpResponse done = upgrade();
    ASSERT_EQ(done.status, 200) << done.body;
    Json data = done.json()["data"];
    EXPECT_EQ(data["upgraded"], true);
    EXPECT_EQ(data["from"], 15);
    EXPECT_EQ(data["to"], 17);
    EXPECT_EQ(data["ready"], true);
    EXPECT_EQ(data["output"], "upgraded\n");
    EXPECT_EQ(done.json()["message"],
              "PostgreSQL von 15 auf 17 aktualisiert. Der alte Cluster (15) bleibt gestoppt "
              "erhalten — nach erfolgreicher Prüfung mit `pg_dropcluster 15 main` entfernen.");
    EXPECT_EQ(data["new_state"]["running_version"], 17);
    EXPECT_EQ(data["new_state"]["upgrade_available"], false);

    std::string backup = data["backup_path"];
    EXPECT_THAT(backup, MatchesRegex("/var/lib/tamrel/pg-upgrade-backups/"
                                     "pre-upgrade-15-to-17-[0-9]{8}-[0-9]{6}\\.sql"));
    // The tool was called once, with the backup already in place.
    EXPECT_EQ(fileText(upgradeLog), "15 main " + backup.substr(backup.rfind('/') + 1) + "\n");
    std::tm named{};
    ASSERT_NE(::strptime(backup.substr(backup.size() - 19, 15).c_str(), "%Y%m%d-%H%M%S", &named),
              nullptr);
    EXPECT_LT(std::abs(::timegm(&named) - std::time(nullptr)), 600);
    EXPECT_THAT(fileText(backup), HasSubstr("PostgreSQL database cluster dump"));
    EXPECT_EQ(modeOf(backup), 0600u);
    EXPECT_EQ(ownerOf(backup), 0u);
    EXPECT_EQ(modeOf(backupDir), 0700u);

    // The old cluster is still listed first, stopped: a second request finds nothing to do.
    HttpResponse again = upgrade();
    EXPECT_EQ(again.json()["data"]["reason"], "no_newer_version") << again.body;
    EXPECT_EQ(fileText(upgradeLog).find('\n'), fileText(upgradeLog).size() - 1);
}

TEST_F(PGUpgradeTest, AFailedBackupStopsTheUpgradeAndAFailedToolNamesTheBackup) {
    fakeVersion(17);
    shell("pg_ctlcluster 15 main stop");
    HttpResponse noBackup = upgrade();
    startPostgreSQL();
    EXPECT_EQ(noBackup.status, 500) << noBackup.body;
    EXPECT_EQ(noBackup.json()["data"], nullptr);
    EXPECT_THAT(noBackup.json()["error"].get<std::string>(), HasSubstr("pg_dumpall: "));
    EXPECT_EQ(noBackup.json()["message"],
              "Pflicht-Backup vor dem Upgrade fehlgeschlagen — Upgrade abgebrochen (keine "
              "Änderung)");
    EXPECT_FALSE(fs::fileExists(upgradeLog));
    // The failed dump's partial file stays; the next attempt must not land on its name.
    shell(fmt::format("ls {0}/pre-upgrade-15-to-17-*.sql && rm -rf {0}", backupDir));

    shell(std::string("touch ") + upgradeFails);
    HttpResponse failed = upgrade();
    EXPECT_EQ(failed.status, 500) << failed.body;
    std::string backup = failed.json()["data"]["backup_path"];
    EXPECT_EQ(failed.json()["data"]["output"], "Error: boom\n");
    EXPECT_EQ(failed.json()["error"], "exit status 1");
    EXPECT_EQ(failed.json()["message"],
              "Upgrade fehlgeschlagen. Der alte Cluster ist unverändert erhalten (Rollback "
              "möglich); das Pflicht-Backup liegt unter " +
                  backup);
    EXPECT_THAT(fileText(backup), HasSubstr("PostgreSQL database cluster dump"));
    EXPECT_THAT(fileText(upgradeLog), HasSubstr("15 main "));
}

}  // namespace
}  // namespace tamrel::test
