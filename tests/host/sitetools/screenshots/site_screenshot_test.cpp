// The site previews through the running agent with Debian's chromium and ImageMagick: a site of
// the sandbox's nginx, reached by a name in the sandbox's /etc/hosts, is shot by the browser
// running as its own account and shrunk to a 640x360 JPEG; the cache answers as a file; a browser
// that hangs is killed.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "screenshot_host.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class SiteScreenshot : public ScreenshotSuite {
  protected:
    static void SetUpTestSuite() { startWithSite(); }
};

TEST_F(SiteScreenshot, PreviewIsASmallJpegTakenByTheBrowsersOwnAccount) {
    HttpResponse r = shot("domain=alice.test");
    ASSERT_EQ(r.status, 200) << r.body << agent->output();
    EXPECT_EQ(r.header("content-type"), "image/jpeg");
    EXPECT_EQ(r.body, readFile(aliceFile));
    EXPECT_EQ(pictureKind(aliceFile), "JPEG 640x360");
    ASSERT_TRUE(agent->waitForLog("screenshot taken"));

    // The site has no valid certificate: HTTPS fails, the picture comes from the plain-HTTP run.
    // Both runs were made by the browser account, never by root or the customer.
    std::string made = readFile(calls);
    EXPECT_THAT(made, HasSubstr("_tamrel-shot --headless"));
    EXPECT_THAT(made, HasSubstr(" https://alice.test\n"));
    EXPECT_THAT(made, HasSubstr(" http://alice.test\n"));
    EXPECT_THAT(made, Not(HasSubstr("root ")));
    EXPECT_THAT(made, Not(HasSubstr("alice --headless")));
}

TEST_F(SiteScreenshot, TwoDomainsOfOneCustomerKeepTwoPreviews) {
    ASSERT_EQ(shot("domain=alice.test").status, 200);
    HttpResponse r = shot("domain=shop.alice.test&path=/");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(pictureKind(shopFile), "JPEG 640x360");
    EXPECT_NE(readFile(shopFile), readFile(aliceFile));
    // The blue shop page, not the site's white welcome page.
    EXPECT_EQ(runShell("convert '" + shopFile + "' -format '%[fx:mean.b>0.8 && mean.r<0.2]' info:")
                  .output,
              "1");
}

TEST_F(SiteScreenshot, FreshPictureIsServedAsAFileWithoutABrowser) {
    ASSERT_EQ(shot("domain=alice.test").status, 200);
    const std::string cached = readFile(aliceFile);
    removeBrowser();
    const size_t before = readFile(calls).size();

    HttpResponse r = shot("domain=alice.test&path=/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, cached);
    r = shot("domain=alice.test", {"Range: bytes=0-1"});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, "\xff\xd8");
    r = shot("domain=alice.test", {"If-Modified-Since: " + r.header("last-modified")});
    EXPECT_EQ(r.status, 304);
    EXPECT_EQ(readFile(calls).size(), before);

    r = shot("domain=alice.test&refresh=1");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.json(), (Json{{"data", nullptr},
                              {"error", "chromium not installed"},
                              {"message", "Chromium ist nicht installiert"}}));
    // A page not in the cache needs the browser.
    r = shot("domain=alice.test&path=/never");
    EXPECT_EQ(r.status, 503);
    placeBrowser(recordingBrowser);
}

TEST_F(SiteScreenshot, RequestsThatWouldLeaveTheSiteAreRefused) {
    struct Case {
        std::string path;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {"/api/v1/sites/alice/screenshot", "domain query parameter required"},
             {"/api/v1/sites/alice/screenshot?domain=", "domain query parameter required"},
             {"/api/v1/sites/alice/screenshot?domain=127.0.0.1:50000", "invalid_domain"},
             {"/api/v1/sites/alice/screenshot?domain=alice.test&path=:50000/", "invalid_path"},
             {"/api/v1/sites/alice/screenshot?domain=alice.test&path=@127.0.0.1/", "invalid_path"},
             {"/api/v1/sites/alice/screenshot?domain=alice.test&path=/a%20b", "invalid_path"},
             {"/api/v1/sites/alice/screenshot?domain=alice.test&path=/a%5Cb", "invalid_path"},
             {"/api/v1/sites/Alice/screenshot?domain=alice.test", "invalid_username"},
             {"/api/v1/sites/web.1/screenshot?domain=alice.test", "invalid_username"},
         }) {
        HttpResponse r = client->get(c.path);
        EXPECT_EQ(r.status, 400) << c.path;
        EXPECT_EQ(r.json()["error"], c.error) << c.path;
        EXPECT_EQ(r.json()["data"], nullptr) << c.path;
    }
    EXPECT_EQ(client->get("/api/v1/sites/alice/screenshot?domain=a_b.test").json()["message"],
              "Ungültige Domain");
}

TEST_F(SiteScreenshot, OnlyADomainOfTheCustomersOwnSitesIsShot) {
    // Another customer's site, and names no site serves (which the host may resolve anywhere).
    shell(R"(cat >/etc/nginx/sites-enabled/zz-bob.conf <<'X'
# Managed by tamrel Sitedesk — site bob.test of bob; written by the test
server {
    listen 80;
    server_name bob.test;
    root /opt/shop;
}
X
echo '127.0.0.1 bob.test metadata.internal.test' >>/etc/hosts)");
    const std::string before = readFile(calls);
    for (const std::string domain : {"bob.test", "metadata.internal.test", "ALICE.test.evil"}) {
        HttpResponse r = shot("domain=" + domain + "&refresh=1");
        EXPECT_EQ(r.status, 403) << domain;
        EXPECT_EQ(r.json()["error"], "domain_not_served") << domain;
    }
    EXPECT_EQ(readFile(calls), before) << "no browser ran";
    EXPECT_EQ(shot("domain=ALICE.test").status, 200) << "names compare without letter case";
}

// Whether the process is gone (or a zombie only waiting for its parent).
bool ended(const std::string& pid) {
    std::string stat = readFile("/proc/" + pid + "/stat");
    if (stat.empty()) return true;
    auto close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0;
}

// The agent as configured by default: 25 s for each browser run.
class HangingBrowser : public ScreenshotSuite {
  protected:
    static void SetUpTestSuite() {
        shell(R"(mkdir -p /opt/shotbin && cat >/etc/nginx/sites-enabled/zz-alice.conf <<'X'
# Managed by tamrel Sitedesk — site alice.test of alice; written by the test
server {
    listen 80;
    server_name alice.test;
    root /opt/shotbin;
}
X
)");
        startAgent(withBrowserPath());
    }
};

TEST_F(HangingBrowser, IsKilledWithItsProcessGroupAfter25SecondsOnBothRuns) {
    placeBrowser(hangingBrowser);
    HttpResponse r = shot("domain=alice.test&refresh=1");
    placeBrowser(recordingBrowser);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json(), (Json{{"data", nullptr},
                              {"error", "screenshot failed"},
                              {"message", "Screenshot konnte nicht erstellt werden"}}));
    auto failed = agent->waitForLog("screenshot failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["error"], "chromium timed out after 25s");
    EXPECT_EQ((*failed)["first_error"], "chromium timed out after 25s");

    std::istringstream pids(readFile(hangPids));
    int count = 0;
    for (std::string pid; pids >> pid; ++count) EXPECT_TRUE(ended(pid)) << pid;
    EXPECT_EQ(count, 4);  // the browser and its child, on each of the two runs
}

}  // namespace
}  // namespace tamrel::test
