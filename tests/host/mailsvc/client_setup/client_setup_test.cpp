// Mail client set-up through the running agent: the client-config and Autodiscover answers with
// Postfix's host name, the configuration profile signed with the lineage of a domain's
// autoconfiguration hosts (verified against the CA that issued it), and the welcome mail written
// into a mailbox made through the API and read back over IMAP from the real Dovecot.
#include <pwd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/text/base64.hpp"
#include "mail/mail_storage.hpp"
#include "support/agent_suite.hpp"
#include "support/database_servers.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/mail_servers.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* lineage = "/etc/letsencrypt/live/tamrel-autoconfig-client.test";
constexpr const char* caDir = "/root/client-test-ca";

// A CA of the test's own and, issued by it, the lineage of autoconfig.client.test.
void makeSigningLineage() {
    shell(std::string("mkdir -p ") + lineage + " " + caDir + " && cd " + caDir +
          " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key"
          " -out ca.pem -days 30 -subj '/CN=Client Test CA' -addext "
          "basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>&1"
          " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
          lineage +
          "/privkey.pem -out leaf.csr -subj '/CN=autoconfig.client.test' 2>&1"
          " && printf 'subjectAltName=DNS:autoconfig.client.test\\n"
          "extendedKeyUsage=emailProtection\\n' >leaf.ext"
          " && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
          "-days 30 -extfile leaf.ext -out " +
          lineage + "/cert.pem 2>&1 && cp ca.pem " + lineage + "/chain.pem");
}

// The content of a DER S/MIME message that verifies against the test CA; "" when it does not.
std::string verifiedContent(const std::string& signedBytes) {
    const std::string in = std::string(caDir) + "/signed.der";
    if (!fs::writeFileAtomic(in, signedBytes, 0600)) return {};
    CommandResult verified = runShell("openssl smime -verify -inform DER -CAfile " +
                                      std::string(caDir) + "/ca.pem -in " + in + " 2>/dev/null");
    return verified.status == 0 ? verified.output : "";
}

int countOf(std::string_view text, std::string_view piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string_view::npos;
         at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

class ClientSetup : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMailServers();
        mail::configureMailStorage();
        shell(
            "for f in virtual_mailbox_users virtual_mailbox_domains virtual_domains "
            "virtual_aliases; do printf '# Managed by tamrel Sitedesk\\n' >/etc/postfix/$f; "
            "postmap /etc/postfix/$f; done && postconf -e myhostname=mx.client.test");
        startPostgreSQL();
        psqlSuperuser("DROP DATABASE IF EXISTS sogo");
        psqlSuperuser("CREATE DATABASE sogo");
        psqlSuperuser(
            "CREATE TABLE sogo_users (c_uid VARCHAR(255) PRIMARY KEY, c_name VARCHAR(255) NOT "
            "NULL, c_password VARCHAR(255), c_cn VARCHAR(255), mail VARCHAR(255));",
            "sogo");
        makeSigningLineage();
        startAgent();
    }

    // An answer of a public route, asked for through curl with the given Host header.
    static std::string curlPublic(const std::string& args) {
        return runShell("curl -sk " + args + " -w ' %{http_code} %{content_type}'").output;
    }

    static std::string baseUrl() { return agent->baseUrl(); }
    static HttpResponse deliver(Json body) {
        return client->post("/api/v1/email/deliver-welcome", std::move(body));
    }
    static std::vector<std::string> entries(const std::string& dir) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : stdfs::directory_iterator(dir, ec)) {
            names.push_back(e.path().filename());
        }
        return names;
    }
};

TEST_F(ClientSetup, ClientConfigAndAutodiscoverNamePostfixsHost) {
    std::string answer =
        curlPublic("-H 'Host: autoconfig.from-host.test:443' '" + baseUrl() +
                   "/.well-known/autoconfig/mail/config-v1.1.xml?emailaddress=x%40'");
    EXPECT_THAT(answer, HasSubstr("<emailProvider id=\"from-host.test\">"));
    EXPECT_THAT(answer, HasSubstr("<hostname>mx.client.test</hostname>"));
    EXPECT_TRUE(answer.ends_with(" 200 application/xml; charset=utf-8")) << answer;

    answer =
        curlPublic("'" + baseUrl() + "/mail/config-v1.1.xml?emailaddress=anna%40o%27neil.test'");
    EXPECT_THAT(answer, HasSubstr("<domain>o&apos;neil.test</domain>"));

    answer = curlPublic(
        "-X POST --data-binary '<Autodiscover><Request><EMailAddress>a&amp;b@x.test"
        "</EMailAddress></Request></Autodiscover>' '" +
        baseUrl() + "/autodiscover/autodiscover.json'");
    EXPECT_EQ(countOf(answer, "<LoginName>a&amp;amp;b@x.test</LoginName>"), 2) << answer;
    EXPECT_TRUE(answer.ends_with(" 200 application/xml; charset=utf-8")) << answer;

    // Past the 64 KiB the address is not read, and the answer still comes.
    shell(
        "head -c 70000 /dev/zero | tr '\\0' ' ' >/tmp/big.xml && printf "
        "'<EMailAddress>late@x.test</EMailAddress>' >>/tmp/big.xml");
    answer = curlPublic("-X POST --data-binary @/tmp/big.xml '" + baseUrl() +
                        "/Autodiscover/Autodiscover.xml'");
    EXPECT_EQ(countOf(answer, "<LoginName></LoginName>"), 2) << answer.substr(0, 300);

    // Without a working postconf, the machine's own name.
    shell(
        "printf '#!/bin/sh\\nexit 1\\n' >/usr/local/sbin/postconf && chmod 755 "
        "/usr/local/sbin/postconf");
    answer = curlPublic("'" + baseUrl() + "/mail/config-v1.1.xml?emailaddress=a%40b.test'");
    shell("rm /usr/local/sbin/postconf");
    std::string own = runShell("hostname").output;
    own.erase(own.find_last_not_of('\n') + 1);
    EXPECT_THAT(answer, HasSubstr("<hostname>" + own + "</hostname>"));
}

TEST_F(ClientSetup, ProfileIsSignedWithTheDomainsAutoconfigLineage) {
    HttpClient anyone(baseUrl());
    HttpResponse r = anyone.get("/email/mobileconfig?email=%20anna%40client.test%20");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/x-apple-aspen-config; charset=utf-8");
    EXPECT_EQ(r.header("content-disposition"), "attachment; filename=\"client.test.mobileconfig\"");
    std::string plist = verifiedContent(r.body);
    ASSERT_THAT(plist, HasSubstr("<plist version=\"1.0\">")) << "did not verify";
    EXPECT_EQ(countOf(plist, "<key>PayloadType</key>"), 2);
    EXPECT_THAT(plist, HasSubstr("<string>mx.client.test</string>"));

    // A mailbox the groupware knows gets the calendar and the address book too.
    shell(
        "printf '#!/bin/sh\\nexit 0\\n' >/usr/local/bin/sogo-tool && chmod 755 "
        "/usr/local/bin/sogo-tool");
    psqlSuperuser(
        "INSERT INTO sogo_users VALUES ('anna@client.test','anna@client.test','x',"
        "'anna@client.test','anna@client.test');",
        "sogo");
    r = anyone.get("/email/mobileconfig?email=anna%40client.test");
    const std::string withGroupware = verifiedContent(r.body);
    EXPECT_EQ(countOf(withGroupware, "<key>PayloadType</key>"), 4);
    // The identifiers are the same as before: a device replaces its earlier profile.
    for (std::string_view key : {"  <key>PayloadUUID</key>", "      <key>PayloadUUID</key>"}) {
        const size_t before = plist.find(key);
        const size_t after = withGroupware.find(key);
        ASSERT_NE(before, std::string::npos);
        EXPECT_EQ(plist.substr(before, 90), withGroupware.substr(after, 90));
    }
    shell("rm /usr/local/bin/sogo-tool");

    // No lineage: the plain property list, same content type.
    r = anyone.get("/email/mobileconfig?email=o%26co%40nolineage.test");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.body.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")) << r.body;
    EXPECT_THAT(r.body, HasSubstr("<string>o&amp;co@nolineage.test</string>"));
    EXPECT_EQ(r.header("content-type"), "application/x-apple-aspen-config; charset=utf-8");

    // A domain that walks out of its own lineage into another's is no domain.
    shell("mkdir -p /etc/letsencrypt/live/tamrel-autoconfig-x.test");
    for (std::string query : {"a%40x.test%2F..%2Ftamrel-autoconfig-client.test", "%40client.test",
                              "a%40", "a%20b%40client.test"}) {
        r = anyone.get("/email/mobileconfig?email=" + query);
        EXPECT_EQ(r.status, 400) << query;
        EXPECT_EQ(r.body, "a valid ?email= is required") << query;
    }
}

TEST_F(ClientSetup, SignedProfileRepeatsComeFromTheCacheAndEachClientHasAnAllowance) {
    const std::string url = "'" + baseUrl() + "/email/mobileconfig?email=carl%40client.test'";
    auto fetch = [&](const char* from) {
        return runShell(fmt::format("curl -sk --interface {} {}", from, url)).output;
    };
    const std::string first = fetch("127.0.0.5");
    ASSERT_THAT(verifiedContent(first), HasSubstr("<string>carl@client.test</string>"));
    // The key can sign no more: the repeat is the profile signed before.
    const std::string key = std::string(lineage) + "/privkey.pem";
    shell("cp " + key + " /root/privkey.saved && echo broken >" + key);
    EXPECT_EQ(fetch("127.0.0.5"), first);
    // A renewed certificate signs afresh, which the broken key cannot: the plain list comes.
    shell(std::string("touch -d '+1 min' ") + lineage + "/cert.pem");
    EXPECT_TRUE(fetch("127.0.0.5").starts_with("<?xml")) << "answered from the cache";
    shell("cp /root/privkey.saved " + key);

    // One client's allowance runs out; another client keeps its own. The allowance is 30 at once
    // and one more per second: twenty requests sent at once outrun the refill unless they take
    // twenty seconds to arrive, and however long they take, no more pass than the allowance and
    // its refill over the time they took.
    const auto start = std::chrono::steady_clock::now();
    int passed = 0;
    int refused = 0;
    for (int batch = 0; batch < 20 && refused == 0; ++batch) {
        const std::string codes =
            runShell(
                "seq 20 | xargs -P 20 -I{} curl -sk --interface 127.0.0.6 -o /dev/null -w "
                "'%{http_code}\\n' " +
                url)
                .output;
        passed += countOf(codes, "200");
        refused += countOf(codes, "429");
    }
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(passed, 0);
    EXPECT_GT(refused, 0);
    EXPECT_LE(passed, 30 + static_cast<int>(seconds) + 1) << "in " << seconds << " s";
    EXPECT_THAT(verifiedContent(fetch("127.0.0.7")),
                HasSubstr("<string>carl@client.test</string>"));
}

TEST_F(ClientSetup, WelcomeLandsInNewAndDovecotServesIt) {
    ASSERT_EQ(client
                  ->post("/api/v1/email/mailboxes",
                         Json{{"email", "ben@client.test"}, {"password", "Welcome 1"}})
                  .status,
              201);
    HttpResponse r = deliver({{"email", "ben@client.test"},
                              {"subject", "Willkommen\r\nBcc: spy@evil.test"},
                              {"text_body", "Hallo Ben"},
                              {"html_body", "<p>Hallo Ben</p>"},
                              {"from_name", "Jörg"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":{"email":"ben@client.test"},"error":null,"message":"OK"})");
    const std::string newDir = "/var/vmail/client.test/ben/Maildir/new";
    std::vector<std::string> delivered = entries(newDir);
    ASSERT_EQ(delivered.size(), 1u);
    const std::string file = newDir + "/" + delivered[0];
    EXPECT_EQ(runShell("stat -c '%U:%G %a' " + file).output, "vmail:vmail 600\n");
    EXPECT_TRUE(entries("/var/vmail/client.test/ben/Maildir/tmp").empty());

    CommandResult read =
        runShell("curl -sSk 'imaps://127.0.0.1/INBOX;UID=1' -u 'ben@client.test:Welcome 1'");
    ASSERT_EQ(read.status, 0) << read.output;
    const std::string& message = read.output;
    EXPECT_THAT(message, HasSubstr("From: =?utf-8?Q?J=C3=B6rg?= <postmaster@client.test>\r\n"));
    EXPECT_THAT(message, Not(HasSubstr("\r\nBcc:")));
    EXPECT_THAT(message, HasSubstr(text::encodeBase64("Hallo Ben")));
    EXPECT_THAT(message, HasSubstr(text::encodeBase64("<p>Hallo Ben</p>")));
    const std::string disposition =
        "Content-Disposition: attachment; filename=\"client.test.mobileconfig\"\r\n\r\n";
    const size_t start = message.find(disposition);
    ASSERT_NE(start, std::string::npos) << message;
    const size_t from = start + disposition.size();
    auto attachment = text::decodeBase64(message.substr(from, message.find("\r\n--", from) - from));
    ASSERT_TRUE(attachment);
    HttpClient anyone(baseUrl());
    EXPECT_EQ(verifiedContent(*attachment),
              verifiedContent(anyone.get("/email/mobileconfig?email=ben%40client.test").body));
    EXPECT_THAT(verifiedContent(*attachment), HasSubstr("<string>ben@client.test</string>"));

    // A second delivery is a message of its own (Dovecot moved the first to cur/ on reading).
    ASSERT_EQ(deliver({{"email", "ben@client.test"}, {"subject", "x"}, {"text_body", "y"}}).status,
              200);
    std::vector<std::string> second = entries(newDir);
    ASSERT_EQ(second.size(), 1u);
    const std::string secondFile = newDir + "/" + second[0];
    EXPECT_NE(second[0].substr(0, second[0].find(':')), delivered[0]);
    auto messageId = [](const std::string& text) {
        const size_t at = text.find("Message-ID: <");
        return text.substr(at, text.find('>', at) - at);
    };
    EXPECT_NE(messageId(fileText(secondFile)), messageId(message));
}

TEST_F(ClientSetup, WelcomeRefusesBadRequestsAndFollowsNoLink) {
    for (const Json& body :
         {Json{{"email", "a@b@client.test"}, {"subject", "s"}, {"text_body", "t"}},
          Json{{"email", "..@client.test"}, {"subject", "s"}, {"text_body", "t"}},
          Json{{"email", "a@client.test"}, {"text_body", "t"}}}) {
        HttpResponse r = deliver(body);
        EXPECT_EQ(r.status, 400) << body.dump();
        EXPECT_EQ(r.body,
                  R"({"data":null,"error":"invalid request","message":"Ungültige Anfrage"})");
    }

    // vmail (or a mail user's sieve script) planted links: at Maildir/new and at the home.
    shell(
        "mkdir -p /srv/outside /var/vmail/links.test/eve/Maildir && ln -s /srv/outside "
        "/var/vmail/links.test/eve/Maildir/new && ln -s /srv/outside "
        "/var/vmail/links.test/mallory && chown -R vmail:vmail /var/vmail/links.test");
    for (std::string who : {"eve", "mallory"}) {
        HttpResponse r =
            deliver({{"email", who + "@links.test"}, {"subject", "s"}, {"text_body", "t"}});
        EXPECT_EQ(r.status, 500) << r.body;
        EXPECT_EQ(r.json()["message"], "welcome delivery failed");
    }
    EXPECT_TRUE(entries("/srv/outside").empty());
    EXPECT_EQ(runShell("stat -c '%U' /srv/outside").output, "root\n");
    EXPECT_TRUE(agent->waitForLog("welcome email: delivery failed"));
}

}  // namespace
}  // namespace tamrel::test
