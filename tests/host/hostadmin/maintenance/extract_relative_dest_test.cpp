// A relative destination of the archive extraction, through the running agent on a customer made
// through the site route: with an owner it lies in that customer's home, without one it is
// refused before anything is made (the agent's own directory is "/").
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"
#include "support/tar_gz.hpp"

namespace tamrel::test {
namespace {

constexpr const char* home = "/var/www/customers/erin";
constexpr const char* archivePath = "/var/lib/tamrel-test/app.tar.gz";

class RelativeExtraction : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        startWebServer();
        startAgent();
        mustCreateSite(siteBody("erin", "erin.test"));
        shell("install -d -m 0700 /var/lib/tamrel-test");
        std::ofstream(archivePath, std::ios::binary) << tarGz({tarFile("index.html", "hi")});
    }
};

TEST_F(RelativeExtraction, ARelativeDestinationLiesInTheOwnersHomeOrIsRefused) {
    HttpResponse refused = client->post("/api/v1/system/extract-archive",
                                        {{"archive_path", archivePath}, {"dest_path", "unpacked"}});
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.json()["error"],
              "invalid dest_path: a relative path needs owner_user, whose home it is in");
    EXPECT_FALSE(exists("/unpacked"));

    HttpResponse done = client->post(
        "/api/v1/system/extract-archive",
        {{"archive_path", archivePath}, {"dest_path", "public_html/app"}, {"owner_user", "erin"}});
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(fileText(std::string(home) + "/public_html/app/index.html"), "hi");
    EXPECT_EQ(runShell("stat -c %U " + std::string(home) + "/public_html/app/index.html").output,
              "erin\n");
    EXPECT_FALSE(exists("/public_html"));

    // ".." out of the home leaves the owner's home, as an absolute path there would.
    HttpResponse out =
        client->post("/api/v1/system/extract-archive", {{"archive_path", archivePath},
                                                        {"dest_path", "../../../../srv/x"},
                                                        {"owner_user", "erin"}});
    EXPECT_EQ(out.status, 400) << out.body;
    EXPECT_THAT(out.json()["error"].get<std::string>(),
                ::testing::StartsWith("invalid owner_user"));
    EXPECT_FALSE(exists("/srv/x"));
}

}  // namespace
}  // namespace tamrel::test
