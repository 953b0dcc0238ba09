// security.txt through the running agent, on real document roots where the customer has planted
// links and hard links: the file lands only in the customer's own tree, handed to the customer,
// and root never writes, creates or chowns through a link.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

const std::string home = "/var/www/customers/alice";
const std::string docRoot = home + "/public_html";
const std::string published = docRoot + "/.well-known/security.txt";

class SecurityTxt : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        for (const char* user : {"alice", "bob"}) {
            shell(
                fmt::format("useradd -M -d /var/www/customers/{0} -s /usr/sbin/nologin {0} && "
                            "mkdir -p /var/www/customers/{0}/public_html && "
                            "chown -R {0}:{0} /var/www/customers/{0} && "
                            "chmod 710 /var/www/customers/{0}",
                            user));
        }
        startAgent();
    }

    static HttpResponse publish(const std::string& user, const std::string& root,
                                const std::string& content) {
        return client->post("/api/v1/filemanager/security-txt",
                            Json{{"username", user}, {"doc_root", root}, {"content", content}});
    }

    static void expectAnswer(const HttpResponse& r, int status, const Json& error,
                             const std::string& message) {
        EXPECT_EQ(r.status, status) << r.body;
        Json body = r.json();
        EXPECT_EQ(body["error"], error) << r.body;
        EXPECT_EQ(body["message"], message) << r.body;
    }

    // Runs `command` as the customer, as the customer would plant things.
    static void asAlice(const std::string& command) {
        shell("runuser -u alice -- sh -c '" + command + "'");
    }
};

TEST_F(SecurityTxt, PublishesReplacesAndRemovesAsTheCustomersFile) {
    HttpResponse r = publish("alice", docRoot + "/", "Contact: mailto:security@example.test\n");
    expectAnswer(r, 200, nullptr, "OK");
    EXPECT_EQ(r.json()["data"], (Json{{"published", true}}));
    EXPECT_EQ(fileText(published), "Contact: mailto:security@example.test\n");
    EXPECT_EQ(modeOf(published), 0644u);
    EXPECT_EQ(modeOf(docRoot + "/.well-known"), 0755u);
    EXPECT_EQ(ownerOf(published), uidOf("alice"));
    EXPECT_EQ(ownerOf(docRoot + "/.well-known"), uidOf("alice"));

    shell("chmod 600 " + published);
    expectAnswer(publish("alice", docRoot, "  Contact: x  "), 200, nullptr, "OK");
    EXPECT_EQ(fileText(published), "  Contact: x  ");
    EXPECT_EQ(modeOf(published), 0600u);

    for (int i = 0; i < 2; ++i) {
        r = publish("alice", docRoot, " \n\t\n");
        expectAnswer(r, 200, nullptr, "OK");
        EXPECT_EQ(r.json()["data"], (Json{{"published", false}}));
        EXPECT_FALSE(std::filesystem::exists(published));
        EXPECT_TRUE(std::filesystem::is_directory(docRoot + "/.well-known"));
    }

    // A name without an account publishes a root-owned file inside its own home.
    shell("mkdir -p /var/www/customers/ghost/site");
    expectAnswer(publish("ghost", "/var/www/customers/ghost/site/", "x"), 200, nullptr, "OK");
    EXPECT_EQ(ownerOf("/var/www/customers/ghost/site/.well-known/security.txt"), 0u);
}

// Only a document root inside the customer's own home: not another customer's, not the web root
// itself, nothing outside or relative.
TEST_F(SecurityTxt, RefusesDocumentRootsOutsideTheCustomersHome) {
    for (const std::string& root :
         {std::string("/var/www/customers/bob/public_html"), std::string("/var/www/customers"),
          std::string("/var/www/customers2/alice/public_html"), std::string("public_html"),
          docRoot + "/../../bob/public_html", std::string("/var/www/customers/alice/../../../etc"),
          std::string("/etc")}) {
        expectAnswer(publish("alice", root, "x"), 403, "doc_root outside web root", "Forbidden");
    }
    EXPECT_FALSE(std::filesystem::exists("/var/www/customers/bob/public_html/.well-known"));
    EXPECT_FALSE(std::filesystem::exists("/var/www/customers/.well-known"));
    expectAnswer(publish("Alice", docRoot, "x"), 403, "invalid username", "Forbidden");
    expectAnswer(publish("root", "/var/www/customers/root/x", "x"), 403,
                 "user root is not a customer account managed by this agent (system uid 0)",
                 "Forbidden");
}

// The customer's links: in the document root's path (refused as outside), at ".well-known"
// (nothing made), at "security.txt" (target untouched, a removal takes only the link), and a
// hard link to a file of root (not written).
TEST_F(SecurityTxt, NeverActsThroughTheCustomersLinks) {
    shell("mkdir -p /srv/target && echo original >/srv/target/file && echo keep >/var/keep");
    asAlice("ln -s /srv/target " + home + "/evil");
    expectAnswer(publish("alice", home + "/evil/site", "x"), 403, "doc_root outside web root",
                 "Forbidden");
    EXPECT_FALSE(std::filesystem::exists("/srv/target/site"));

    asAlice("mkdir -p " + home + "/linked && ln -s /srv/target " + home + "/linked/.well-known");
    HttpResponse r = publish("alice", home + "/linked", "x");
    expectAnswer(r, 500, r.json()["error"], ".well-known-Verzeichnis konnte nicht erstellt werden");
    EXPECT_FALSE(std::filesystem::exists("/srv/target/security.txt"));
    EXPECT_EQ(ownerOf("/srv/target"), 0u);

    asAlice("mkdir -p " + docRoot + "/.well-known && ln -sf /srv/target/file " + published);
    r = publish("alice", docRoot, "hijacked");
    expectAnswer(r, 500, r.json()["error"], "security.txt konnte nicht geschrieben werden");
    EXPECT_EQ(fileText("/srv/target/file"), "original\n");
    EXPECT_EQ(ownerOf("/srv/target/file"), 0u);

    expectAnswer(publish("alice", docRoot, ""), 200, nullptr, "OK");
    EXPECT_FALSE(std::filesystem::is_symlink(published));
    EXPECT_EQ(fileText("/srv/target/file"), "original\n");

    shell("ln /var/keep " + published);  // as if made where hard links are not protected
    r = publish("alice", docRoot, "hijacked");
    expectAnswer(r, 500, r.json()["error"], "security.txt konnte nicht geschrieben werden");
    EXPECT_EQ(fileText("/var/keep"), "keep\n");
    EXPECT_EQ(ownerOf("/var/keep"), 0u);
}

}  // namespace
}  // namespace tamrel::test
