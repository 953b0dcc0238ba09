// Mailbox passwords with a NUL or a line break, through the running agent on the real Dovecot:
// each is refused at the door naming the field, the user file and the homes stay as they were,
// and the password a mailbox had still logs in while no piece of the refused one does.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mail_storage.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/mail_servers.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;

class MailPasswordRefusal : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMailServers();
        mail::configureMailStorage();
        startAgent({.env = {{"SERVER_ROLES", "mail_storage"}}});
    }

    static bool logsIn(const std::string& address, const std::string& password) {
        // The texts tried hold no single quote.
        return runShell("doveadm auth test '" + address + "' '" + password + "'").status == 0;
    }
};

const std::string nulFirst("\0Long-Secret-Pass", 17);
const std::string nulInside("Str0ng-Pass\0Rest", 16);

TEST_F(MailPasswordRefusal, ARefusedPasswordChangesNothingAndNoPartOfItLogsIn) {
    ASSERT_EQ(client
                  ->post("/api/v1/mail-storage/mailbox",
                         {{"email", "kept@store.test"}, {"password", "Old-Pass-1"}})
                  .status,
              201);
    const auto before = hostState({mail::dovecotUsersFile, "/var/vmail"});

    struct Case {
        std::string path;
        bool create;
        std::string password;
        std::string error;
    };
    const Case cases[] = {
        {"/api/v1/mail-storage/mailbox", true, nulFirst, "must not contain a NUL character"},
        {"/api/v1/mail-storage/mailbox", true, "Str0ng-Pass\nRest", "must not contain a line"},
        {"/api/v1/mail-storage/mailbox/kept@store.test/password", false, nulInside,
         "must not contain a NUL character"},
        {"/api/v1/mail-storage/mailbox/kept@store.test/password", false, nulFirst,
         "must not contain a NUL character"},
        {"/api/v1/mail-storage/mailbox/kept@store.test/password", false, "Str0ng-Pass\r\nRest",
         "must not contain a line break"},
        {"/api/v1/mail-storage/mailbox/kept@store.test/password", false, std::string(1025, 'p'),
         "is longer than 1024 bytes"},
    };
    for (const Case& c : cases) {
        Json body = {{"password", c.password}};
        if (c.create) body["email"] = "new@store.test";
        const HttpResponse answer =
            c.create ? client->post(c.path, body) : client->put(c.path, body);
        EXPECT_EQ(answer.status, 400) << c.path << " " << answer.body;
        EXPECT_THAT(answer.body, HasSubstr("field \\\"password\\\" " + c.error)) << answer.body;
    }

    EXPECT_EQ(hostState({mail::dovecotUsersFile, "/var/vmail"}), before);
    // Dovecot's auth processes may still be restarting after an earlier change's reload: the
    // password that must work is tried until they answer.
    EXPECT_TRUE(wait::until(std::chrono::seconds(120),
                            [] { return logsIn("kept@store.test", "Old-Pass-1"); }));
    for (const std::string& piece : {std::string(), std::string("Str0ng-Pass"),
                                     std::string("Long-Secret-Pass"), std::string("Rest")}) {
        EXPECT_FALSE(logsIn("kept@store.test", piece)) << piece;
    }
}

}  // namespace
}  // namespace tamrel::test
