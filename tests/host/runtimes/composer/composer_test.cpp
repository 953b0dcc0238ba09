// Composer through the agent's routes, with Debian's composer and sudo: install and update as
// the customer with its own HOME and COMPOSER_HOME, the project's status, and the refusals.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/runtimes/app_host.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;

// Sends Composer requests to a running agent and judges them by what the customer's project
// records about itself. The project's composer.json calls a small script after install and update,
// and that script writes its user, HOME, COMPOSER_HOME and whole environment into files the test
// reads back. The suite sets up the accounts and the project before it starts the agent. The last
// test starts a second agent with a narrower search path.
const std::string project = "/var/www/customers/shop/public_html";

class ComposerTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // The one-letter account gets through the username check of the Composer routes, and the
        // test of the failing run relies on that to reach Composer itself.
        makeCustomers({"shop", "a"});
        shell("useradd -r -s /bin/false -d /var/lib/dbsvc dbsvc");
        // No packages and no repository to ask: Composer runs offline. The script shows what
        // the project's own scripts would see.
        shell(fmt::format(
            "printf '%s' '{{\"repositories\":[{{\"packagist.org\":false}}],"
            "\"scripts\":{{\"post-install-cmd\":\"sh report.sh\",\"post-update-cmd\":\"sh "
            "report.sh\"}}}}' "
            "> {0}/composer.json && "
            "printf '%s\\n' 'id -un > who' 'echo \"$HOME\" > home' "
            "'echo \"$COMPOSER_HOME\" > composer-home' 'env > seen-env' > {0}/report.sh && "
            "chown shop: {0}/composer.json {0}/report.sh",
            project));
        startAgent(plainAgent());
    }

    // The domain has to be sent, but the directory follows from the user name: the status query
    // below with domain=x still reports /var/www/customers/nosuchuser/public_html.
    static HttpResponse composer(const std::string& verb, const std::string& user = "shop") {
        return client->post("/api/v1/sites/" + user + "/composer/" + verb,
                            {{"domain", "shop.example"}});
    }
};

TEST_F(ComposerTest, InstallAndUpdateAsTheCustomer) {
    HttpResponse r = composer("install");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Composer-Befehl erfolgreich ausgeführt");
    // The script writes to relative paths, so finding its files here also shows that Composer ran
    // in the project directory.
    EXPECT_EQ(fileText(project + "/who"), "shop\n");
    EXPECT_EQ(fileText(project + "/home"), "/var/www/customers/shop\n");
    EXPECT_EQ(fileText(project + "/composer-home"), "/var/www/customers/shop/.composer\n");
    // Not has no using declaration in this file; it is found through its argument, whose type
    // belongs to the testing namespace.
    EXPECT_THAT(fileText(project + "/seen-env"), Not(HasSubstr("maria-secret-4711")));
    EXPECT_EQ(ownerOf(project + "/vendor"), uidOf("shop"));
    EXPECT_EQ(ownerOf(project + "/composer.lock"), uidOf("shop"));

    r = composer("update");
    ASSERT_EQ(r.status, 200) << r.body;
    // The arguments are checked in the agent's log because the answer does not have to show them.
    // An empty optional would mean that no matching entry appeared.
    EXPECT_THAT(agent->waitForLog([](const Json& e) {
        return e["msg"] == "composer command succeeded" &&
               e["args"] == "update --no-dev --no-interaction --optimize-autoloader";
    }),
                ::testing::Ne(std::nullopt));

    // These values hold only after the install above, which created the lock file and the vendor
    // directory.
    r = client->get("/api/v1/sites/shop/composer/status?domain=shop.example");
    EXPECT_EQ(r.body, R"({"data":{"composer_json":true,"composer_lock":true,)"
                      R"("vendor_installed":true,"composer_available":true,)"
                      R"("document_root":"/var/www/customers/shop/public_html"},)"
                      R"("error":null,"message":"OK"})");
    r = client->get("/api/v1/sites/shop/composer/status");
    EXPECT_EQ(r.json()["error"], "missing domain");
}

TEST_F(ComposerTest, FailingRunAnswersWithItsOutput) {
    std::string root = "/var/www/customers/a/public_html";
    // The JSON is cut off, so Composer itself fails and its output names the file. The answer
    // carries that output even though the status is 500.
    shell("printf '{broken' > " + root + "/composer.json");
    HttpResponse r = composer("install", "a");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["message"], "Composer-Befehl fehlgeschlagen");
    EXPECT_THAT(r.json()["data"]["output"].get<std::string>(), HasSubstr("composer.json"));

    // A directory named composer.json is no project file.
    shell("rm " + root + "/composer.json && mkdir " + root + "/composer.json");
    // This is a 400 and not a 500: the request is refused before Composer is run.
    r = composer("install", "a");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "no composer.json");
}

TEST_F(ComposerTest, OnlyManagedCustomersAndNothingRunsForOthers) {
    struct Case {
        const char* user;
        int status;
    } cases[] = {
        {"root", 403}, {"www-data", 403}, {"dbsvc", 403}, {"nosuchuser", 404}, {"Shop", 400}};
    for (const Case& c : cases) {
        for (const char* verb : {"install", "update"}) {
            EXPECT_EQ(composer(verb, c.user).status, c.status) << c.user;
        }
        if (c.status == 404) continue;  // the status only looks: see below
        EXPECT_EQ(client->get(std::string("/api/v1/sites/") + c.user + "/composer/status?domain=x")
                      .status,
                  c.status);
    }
    // A name without an account has nothing in the project directory it would have.
    HttpResponse status = client->get("/api/v1/sites/nosuchuser/composer/status?domain=x");
    EXPECT_EQ(status.status, 200) << status.body;
    // composer_available is filled in from the answer itself, so its value is left open while the
    // other four fields are fixed.
    EXPECT_EQ(status.json()["data"],
              (Json{{"composer_json", false},
                    {"composer_lock", false},
                    {"vendor_installed", false},
                    {"composer_available", status.json()["data"]["composer_available"]},
                    {"document_root", "/var/www/customers/nosuchuser/public_html"}}));
    EXPECT_EQ(composer("install", "Shop").json()["message"], "Ungültiger Benutzername");
    // A vendor directory here would be the trace of an install carried out for root.
    EXPECT_FALSE(std::filesystem::exists("/root/vendor"));
}

TEST_F(ComposerTest, HostWithoutComposer) {
    // The agent's search path without the directory that holds composer.
    shell(
        "mkdir -p /tmp/nocomposer && for t in sudo env; do ln -sf /usr/bin/$t /tmp/nocomposer/; "
        "done");
    // The suite's own agent does find Composer, so this test needs a second one with a different
    // PATH.
    AgentProcess bare;
    AgentOptions options = plainAgent();
    // /usr/bin is left out because Composer lives there, and /bin because it can be a link to the
    // same directory. The links in /tmp/nocomposer give back sudo and env.
    options.env["PATH"] = "/run/sandbox/bin:/tmp/nocomposer:/usr/sbin:/sbin";
    ASSERT_TRUE(bare.start(options));
    HttpClient c(bare.baseUrl(), bare.token());
    HttpResponse r = c.post("/api/v1/sites/shop/composer/install", {{"domain", "shop.example"}});
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.json()["error"], "composer not found");
    EXPECT_EQ(r.json()["message"], "Composer ist nicht installiert");
    // Only running Composer needs the program; the status still answers and reports it as
    // unavailable.
    r = c.get("/api/v1/sites/shop/composer/status?domain=shop.example");
    EXPECT_EQ(r.json()["data"]["composer_available"], false);
}

}  // namespace
}  // namespace tamrel::test
