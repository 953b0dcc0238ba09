// The mailbox routes of a storage server through the running agent on the real Dovecot: only the
// user file and the homes change, the quota field follows the installed Dovecot, and a server
// without the storage role has no such routes.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/wait/wait_until.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mail_storage.hpp"
#include "mail/quota_field.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/mail_servers.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;

// Drives the storage server's mailbox routes over HTTP and compares the answers with the user
// file, the home directories and real Dovecot logins. The fixture brings up the mail servers, runs
// the storage set-up and then starts the agent with the mail_storage role. One long case takes a
// single mailbox from creation through password and quota changes to deletion, so each step builds
// on the one before. The last case starts an agent of its own with another role and expects the
// routes to be missing.
class StorageMailboxes : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMailServers();
        mail::configureMailStorage();
        startAgent({.env = {{"SERVER_ROLES", "mail_storage"}}});
    }
    static std::string userLine(const std::string& address) {
        for (std::string_view rest = fileText(mail::dovecotUsersFile); !rest.empty();) {
            const size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
            if (line.starts_with(address + ":")) return std::string(line);
        }
        return "";
    }
    // Each change reloads Dovecot, which restarts its auth processes after the route has
    // answered; a login that must succeed is tried until the new processes answer it.
    static int loginStatus(const std::string& address, const std::string& password) {
        // Starts as a failure, so success has to come from a login that was really tried.
        int status = 1;
        wait::until(std::chrono::seconds(120), [&] {
            // The assignment inside the condition keeps the status of the latest try: 0 ends the
            // wait, and after 120 seconds the caller gets the last failing status.
            return (status = runShell("doveadm auth test " + address + " " + password).status) == 0;
        });
        return status;
    }
};

TEST_F(StorageMailboxes, AMailboxIsCreatedChangedAndDeleted) {
    // Kept to show further down that creating a mailbox here leaves Postfix's mailbox map
    // untouched.
    const std::string maps = fileText(mail::virtualMailboxUsersFile);
    const HttpResponse created = client->post("/api/v1/mail-storage/mailbox",
                                              {{"email", "St@Store.test"}, {"password", "one"}});
    ASSERT_EQ(created.status, 201) << created.body;
    // The whole body is compared, so an extra or missing field fails too. The address comes back
    // in the capitals it was sent in, while the user file has it in lower case.
    EXPECT_EQ(created.json(), (Json{{"data", {{"email", "St@Store.test"}}},
                                    {"error", nullptr},
                                    {"message", "Postfach erstellt"}}));
    // No quota was sent, so the default of 512 applies. The six colons enclose the five empty
    // fields between the hash and the extra fields of a passwd-style line: uid, gid, gecos, home
    // and shell.
    EXPECT_THAT(userLine("st@store.test"), HasSubstr("::::::" + mail::dovecotQuotaField(512)));
    // The domain directory is checked along with the home, since the first mailbox of a domain
    // creates both.
    EXPECT_EQ(runShell("stat -c '%U:%G %a' /var/vmail/store.test/st /var/vmail/store.test").output,
              "vmail:vmail 750\nvmail:vmail 750\n");
    EXPECT_EQ(loginStatus("st@store.test", "one"), 0);
    EXPECT_EQ(fileText(mail::virtualMailboxUsersFile), maps);
    // Other capitals, same key: the second creation meets the existing line and answers 409.
    EXPECT_EQ(
        client
            ->post("/api/v1/mail-storage/mailbox", {{"email", "ST@store.test"}, {"password", "x"}})
            .status,
        409);

    // An older quota field stays as it is through a password change.
    const std::string older = "userdb_quota_rule=*:storage=2048M";
    std::string users = fileText(mail::dovecotUsersFile);
    const std::string line = userLine("st@store.test");
    // The line is cut where its quota field begins and the older field is put there, which leaves
    // address, hash and empty fields as the agent wrote them.
    users.replace(users.find(line), line.size(), line.substr(0, line.find("userdb_quota")) + older);
    ASSERT_TRUE(fs::writeFileAtomic(mail::dovecotUsersFile, users, 0640));
    // With mode 0640 Dovecot reads the file through its group, so the rewritten file must belong
    // to dovecot for the logins below to work.
    shell("chgrp dovecot /etc/dovecot/users");
    ASSERT_EQ(
        client->put("/api/v1/mail-storage/mailbox/st@store.test/password", {{"password", "two"}})
            .json()["message"],
        "Passwort geändert");
    EXPECT_THAT(userLine("st@store.test"), ::testing::EndsWith("::::::" + older));
    // The old password must be dead; the polling login after it shows that the failure is not just
    // Dovecot being between two states.
    EXPECT_NE(runShell("doveadm auth test st@store.test one").status, 0);
    EXPECT_EQ(loginStatus("st@store.test", "two"), 0);

    const HttpResponse quota =
        client->put("/api/v1/mail-storage/mailbox/st@store.test/quota", {{"quota_mb", 40}});
    EXPECT_EQ(quota.json()["data"], (Json{{"email", "st@store.test"}, {"quota_mb", 40}}));
    EXPECT_THAT(userLine("st@store.test"),
                ::testing::EndsWith("::::::" + mail::dovecotQuotaField(40)));
    // The password still works after the quota change, so the hash in the line was carried over.
    EXPECT_EQ(loginStatus("st@store.test", "two"), 0);
    // A negative quota is turned down with its own error, and an unknown mailbox gets "not found".
    EXPECT_EQ(client->put("/api/v1/mail-storage/mailbox/st@store.test/quota", {{"quota_mb", -5}})
                  .json()["error"],
              "quota_mb must be > 0");
    EXPECT_EQ(client->put("/api/v1/mail-storage/mailbox/no@store.test/quota", {{"quota_mb", 5}})
                  .json()["error"],
              "not found");

    const HttpResponse deleted = client->del("/api/v1/mail-storage/mailbox/St@store.test");
    EXPECT_EQ(deleted.json()["message"], "Postfach gelöscht");
    EXPECT_EQ(userLine("st@store.test"), "");
    EXPECT_FALSE(stdfs::exists("/var/vmail/store.test/st"));
    // Deleting a mailbox that is already gone counts as success, so a repeated request does no
    // harm.
    EXPECT_EQ(client->del("/api/v1/mail-storage/mailbox/st@store.test").status, 200);
}

// On a storage server the same DELETE answers 200 even for a mailbox that does not exist, so the
// 404 here can only mean that the route is not there.
TEST(StorageRoutes, AreAbsentWithoutTheStorageRole) {
    // A process of its own, since the roles are given through the environment at the start and the
    // suite's agent has the storage role.
    AgentProcess web;
    ASSERT_TRUE(web.start({.env = {{"SERVER_ROLES", "web"}}}));
    HttpClient client(web.baseUrl(), web.token());
    EXPECT_EQ(client.post("/api/v1/mail-storage/mailbox", {{"email", "a@b.test"}}).status, 404);
    EXPECT_EQ(client.del("/api/v1/mail-storage/mailbox/a@b.test").status, 404);
}

}  // namespace
}  // namespace tamrel::test
