// The site previews refreshed in the background, and a conversion that fails, through the
// running agent with Debian's chromium and ImageMagick.
#include <sys/stat.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "screenshot_host.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Both tests share one agent, one site and one picture cache, so neither may assume an empty cache
// or an empty record of browser runs.
class ScreenshotRefresh : public ScreenshotSuite {
  protected:
    static void SetUpTestSuite() { startWithSite(); }
};

TEST_F(ScreenshotRefresh, FailedConversionLeavesTheBrowsersPngUnderTheJpegName) {
    // The agent's search path begins with /opt/shotbin, so this script is found before
    // ImageMagick's convert. It is removed right after the shot, because later shots need the real
    // converter.
    shell("printf '#!/bin/sh\\nexit 1\\n' >/opt/shotbin/convert && chmod 755 /opt/shotbin/convert");
    HttpResponse r = shot("domain=alice.test&path=/png");
    shell("rm /opt/shotbin/convert");
    ASSERT_EQ(r.status, 200) << r.body;
    // The name holds the user, then the domain and the path as hex bytes: 2f706e67 is "/png".
    const std::string file = cacheFile("alice_616c6963652e74657374_2f706e67.jpg");
    EXPECT_EQ(r.body, readFile(file));
    // The size also shows that nothing was shrunk: a converted preview would be 640x360.
    EXPECT_EQ(pictureKind(file), "PNG 1280x720");
    EXPECT_EQ(r.header("content-type"), "image/jpeg");
}

TEST_F(ScreenshotRefresh, RefreshAnswersAtOnceAndShootsOnlyValidStalePages) {
    for (const Json& body :
         {Json::object(), Json{{"sites", Json::array()}}, Json{{"sites", "alice"}}}) {
        HttpResponse r = client->post("/api/v1/screenshots/refresh", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.json(),
                  (Json{{"data", nullptr}, {"error", "sites required"}, {"message", ""}}));
    }

    // Puts the start page in the cache, so that the first entry below counts as fresh.
    ASSERT_EQ(shot("domain=alice.test").status, 200);
    struct ::stat before {};
    ASSERT_EQ(::stat(aliceFile.c_str(), &before), 0);
    // The wrapper only appends to its record, so the text past this length belongs to the refresh.
    const size_t callsBefore = readFile(calls).size();
    // Only the last entry may reach the browser. The others are a fresh page, a malformed user
    // name, a port smuggled in through the domain or the path, and a domain that is not bob's.
    Json sites = Json::array({
        {{"username", "alice"}, {"domain", "alice.test"}},  // fresh: skipped
        {{"username", "al/ice"}, {"domain", "alice.test"}, {"wp_path", "/a"}},
        {{"username", "alice"}, {"domain", "127.0.0.1:50000"}},
        {{"username", "alice"}, {"domain", "alice.test"}, {"wp_path", "@127.0.0.1:50000/"}},
        {{"username", "bob"}, {"domain", "alice.test"}, {"wp_path", "/not-bobs"}},
        {{"username", "alice"}, {"domain", "alice.test"}, {"wp_path", "/fresh-one"}},
    });

    // The browser waits at the gate: an answer that came meanwhile did not wait for the shots.
    shell(std::string(": >") + gate);
    // The gate is lifted only after the answer, so a refresh that waited for its shots would run
    // into this 60 s limit and fail.
    HttpClient quick(agent->baseUrl(), agent->token(), std::chrono::seconds(60));
    HttpResponse r = quick.post("/api/v1/screenshots/refresh", {{"sites", sites}});
    shell(std::string("rm ") + gate);
    ASSERT_EQ(r.status, 200) << r.body;
    // The count is of entries received, not of shots to come: six are queued, one is taken.
    EXPECT_EQ(r.json(), (Json{{"data", {{"queued", 6}}},
                              {"error", nullptr},
                              {"message", "6 screenshots queued for refresh"}}));

    auto taken = agent->waitForLog("background screenshot taken", std::chrono::seconds(1300));
    ASSERT_TRUE(taken) << agent->output();
    EXPECT_EQ((*taken)["domain"], "alice.test");
    EXPECT_EQ(pictureKind(cacheFile("alice_616c6963652e74657374_2f66726573682d6f6e65.jpg")),
              "JPEG 640x360");
    // Only the valid stale page went to the browser; the fresh picture was left alone.
    std::string made = readFile(calls).substr(callsBefore);
    EXPECT_THAT(made, HasSubstr("https://alice.test/fresh-one"));
    EXPECT_THAT(made, Not(HasSubstr("50000")));
    EXPECT_THAT(made, Not(HasSubstr("not-bobs"))) << "a domain not of bob's sites";
    // The wrapper writes the URL last on its line, so the newline keeps "/a" and the bare start
    // page from matching longer URLs.
    EXPECT_THAT(made, Not(HasSubstr("alice.test/a\n")));
    EXPECT_THAT(made, Not(HasSubstr("alice.test\n")));
    struct ::stat after {};
    ASSERT_EQ(::stat(aliceFile.c_str(), &after), 0);
    // Nanoseconds are compared too, as a new shot could fall within the same second.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    removeBrowser();
    r = client->post("/api/v1/screenshots/refresh", {{"sites", sites}});
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.json(),
              (Json{{"data", nullptr}, {"error", "chromium not installed"}, {"message", ""}}));
    placeBrowser(recordingBrowser);
}

}  // namespace
}  // namespace tamrel::test
