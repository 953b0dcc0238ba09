#include <string>

#include <gtest/gtest.h>

#include "sitetools/screenshots/screenshot_target.hpp"

namespace tamrel::sitetools {
namespace {

TEST(ScreenshotTarget, OnlyPathsThatStayOnTheSiteAreTaken) {
    for (const char* good : {"", "/", "/shop", "/wp/?p=1#top", "//double", "/grüße"}) {
        EXPECT_TRUE(isSafePagePath(good)) << good;
    }
    // Each of these would change the host or port of "https://<domain><path>", or is no path.
    for (const char* bad : {":50000/", "@evil.test/", ".evil.test", "shop", "/a b", "/a\tb",
                            "/a\nb", "/a\\b", "/\x7f"}) {
        EXPECT_FALSE(isSafePagePath(bad)) << bad;
    }
}

TEST(ScreenshotTarget, StartPageAndSlashAreOneUrlAndOneFile) {
    EXPECT_EQ(screenshotUrl("https", "example.com", ""), "https://example.com");
    EXPECT_EQ(screenshotUrl("http", "example.com", "/"), "http://example.com");
    EXPECT_EQ(screenshotUrl("https", "example.com", "/shop"), "https://example.com/shop");
    EXPECT_EQ(screenshotFileName("web1", "example.com", ""),
              screenshotFileName("web1", "example.com", "/"));
}

TEST(ScreenshotTarget, CacheFileNamesTheUserTheDomainAndThePage) {
    EXPECT_EQ(screenshotFileName("web1", "example.com", "/shop"),
              "web1_6578616d706c652e636f6d_2f73686f70.jpg");
    EXPECT_EQ(screenshotFileName("web1", "a.de", ""), "web1_612e6465.jpg");
    // Two sites of one customer keep two previews; a domain is one whatever its case.
    EXPECT_NE(screenshotFileName("web1", "a.de", ""), screenshotFileName("web1", "b.de", ""));
    EXPECT_EQ(screenshotFileName("web1", "A.DE", ""), screenshotFileName("web1", "a.de", ""));
}

}  // namespace
}  // namespace tamrel::sitetools
