// DKIM keys through the running agent with Rspamd's own key generator: the record the generator
// printed is answered and read back, the key files belong to the Rspamd user with mode 0600, a
// link planted in the Rspamd user's key store is replaced rather than followed, and Rspamd signs
// an authenticated sender's message with the new key under the gateway's signing settings.
#include <chrono>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/host/user_account.hpp"
#include "core/wait/wait_until.hpp"
#include "mailsvc/gateway/gateway_texts.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* store = "/var/lib/rspamd/dkim";

// The agent starts once for the suite and the tests share its key store, so each one works on a
// domain of its own: example.com, links.test and signed.test.
class DKIMKeys : public AgentSuite {
  protected:
    static void SetUpTestSuite() { startAgent(); }

    // The owner is compared by number, and that number is looked up by name because a system
    // account's uid can differ from host to host.
    static uid_t rspamdUid() { return host::lookupUserAccount("_rspamd").value().uid; }
};

TEST_F(DKIMKeys, GeneratedRecordIsAnsweredAndReadBack) {
    // The input carries outer blanks, capitals and one trailing dot, so the answer shows the
    // normalising: "  Example.COM. " becomes "example.com" and " Mail " becomes "mail".
    auto made = client->post("/api/v1/dkim/generate",
                             Json{{"domain", "  Example.COM. "}, {"selector", " Mail "}});
    ASSERT_EQ(made.status, 201) << made.body;
    const Json data = made.json()["data"];
    EXPECT_EQ(data["domain"], "example.com");
    EXPECT_EQ(data["selector"], "mail");
    EXPECT_EQ(made.json()["message"], "DKIM-Schlüssel erfolgreich generiert");
    const std::string record = data["dns_record"];
    EXPECT_THAT(record, StartsWith("v=DKIM1; k=rsa; p="));
    // The record has to be one plain string, without the quotes that surround TXT strings in a
    // zone file.
    EXPECT_EQ(record.find('"'), std::string::npos);

    // File names are built from the normalised names as domain.selector.key and
    // domain.selector.txt, not from the spelling in the request.
    for (const char* file : {"example.com.mail.key", "example.com.mail.txt"}) {
        const std::string path = std::string(store) + "/" + file;
        EXPECT_EQ(modeOf(path), 0600u) << path;
        EXPECT_EQ(ownerOf(path), rspamdUid()) << path;
    }
    EXPECT_EQ(ownerOf(store), rspamdUid());
    EXPECT_EQ(fileText(std::string(store) + "/example.com.mail.txt"), record + "\n");

    // The lookup normalises as well: EXAMPLE.com finds the files of example.com, and its data must
    // equal what the generation answered.
    auto read = client->get("/api/v1/dkim/key?domain=EXAMPLE.com&selector=mail");
    EXPECT_EQ(read.json(), (Json{{"data", data}, {"error", nullptr}, {"message", "OK"}}));
    auto missing = client->get("/api/v1/dkim/key?domain=example.com&selector=other");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json()["message"], "DKIM-Schlüssel nicht gefunden — bitte zuerst generieren");

    // One trailing dot was accepted above, two are not. The 64 characters are one more than a DNS
    // label may have, a dot would split the selector into two labels, and "../../etc" would lead
    // out of the store if it became part of a file name.
    const Json refused[] = {
        Json{{"domain", "example.com.."}, {"selector", "mail"}},
        Json{{"domain", "example.com"}, {"selector", std::string(64, 's')}},
        Json{{"domain", "example.com"}, {"selector", "a.b"}},
        Json{{"domain", "../../etc"}, {"selector", "mail"}},
    };
    for (const Json& body : refused) {
        EXPECT_EQ(client->post("/api/v1/dkim/generate", body).status, 400) << body.dump();
    }
}

TEST_F(DKIMKeys, LinksInTheKeyStoreAreReplacedNotFollowed) {
    // The links take exactly the two names that the generation for links.test and mail will write.
    // The store is created first, so the test also works when no key was generated before it.
    shell(std::string("mkdir -p ") + store +
          " && echo keep >/etc/victim-key && echo keep "
          ">/etc/victim-txt && ln -sf /etc/victim-key " +
          store +
          "/links.test.mail.key && ln -sf "
          "/etc/victim-txt " +
          store + "/links.test.mail.txt");
    auto made =
        client->post("/api/v1/dkim/generate", Json{{"domain", "links.test"}, {"selector", "mail"}});
    ASSERT_EQ(made.status, 201) << made.body;
    // Writing through a link would change the text of its target, and a chown through it would
    // change the owner from root, so both are checked.
    EXPECT_EQ(fileText("/etc/victim-key"), "keep\n");
    EXPECT_EQ(fileText("/etc/victim-txt"), "keep\n");
    EXPECT_EQ(ownerOf("/etc/victim-key"), 0u);
    for (const char* file : {"links.test.mail.key", "links.test.mail.txt"}) {
        const std::string path = std::string(store) + "/" + file;
        // symlink_status looks at the entry itself; plain status would follow a remaining link and
        // report its regular target.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)))
            << path;
        EXPECT_EQ(ownerOf(path), rspamdUid()) << path;
    }

    // Reading the record does not follow a link either.
    shell(std::string("ln -sf /etc/victim-txt ") + store + "/links.test.mail.txt");
    // The link now stands where the record was, so the answer is a failure (500) and not the 404
    // of a key that was never generated, and the target's text must not leak into the body.
    auto read = client->get("/api/v1/dkim/key?domain=links.test&selector=mail");
    EXPECT_EQ(read.status, 500) << read.body;
    EXPECT_THAT(read.body, ::testing::Not(HasSubstr("keep")));
}

TEST_F(DKIMKeys, RspamdSignsAnAuthenticatedSendersMailWithTheKey) {
    ASSERT_EQ(
        client->post("/api/v1/dkim/generate", Json{{"domain", "signed.test"}, {"selector", "mail"}})
            .status,
        200 + 1);
    // The signing settings come from the gateway's own list of files, so the signature is made
    // under the text the gateway installs. They are in place before Rspamd starts and reads them.
    for (const mailsvc::RspamdLocalFile& file : mailsvc::rspamdFilesBeforeSettings()) {
        if (file.name == "dkim_signing.conf") {
            ASSERT_TRUE(fs::writeFileAtomic("/etc/rspamd/local.d/dkim_signing.conf",
                                            std::string(file.text), 0644));
        }
    }
    shell(
        "mkdir -p /run/sandbox/units && touch /run/sandbox/units/rspamd.real && systemctl "
        "start rspamd");
    shell(
        "printf 'From: Ann <ann@signed.test>\\nTo: bob@elsewhere.test\\nSubject: hi\\n"
        "Date: Wed, 16 Dec 2026 01:00:00 +0000\\nMessage-ID: <1@signed.test>\\n\\nhello\\n' "
        ">/tmp/signed.eml");
    // The --user option makes Rspamd treat the sender as authenticated, and --mime prints the
    // message with the headers Rspamd added, which is where the signature can be seen.
    const CommandResult signedMail = runShell(
        "rspamc -h 127.0.0.1:11333 --user ann@signed.test --from ann@signed.test --ip 127.0.0.1 "
        "--mime "
        "/tmp/signed.eml");
    EXPECT_THAT(signedMail.output, HasSubstr("DKIM-Signature:"));
    // The d= and s= tags tie the signature to the domain and selector generated above.
    EXPECT_THAT(signedMail.output, HasSubstr("d=signed.test"));
    EXPECT_THAT(signedMail.output, HasSubstr("s=mail"));
}

}  // namespace
}  // namespace tamrel::test
