// Previews on a scratch cache with a stand-in browser: a fresh picture served without a shot, a
// stale one or a refresh taking a new one, the refusals without a browser or picture, and the
// background refresh's skips.
#include "sitetools/screenshots/page_preview.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace page_preview_test {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// Drives page previews with a fake browser that notes what it was asked for and returns a preset
// outcome, so no picture is really taken. PreviewCache supplies a temporary cache directory and
// can plant a picture of a chosen age; FakeBrowser supplies the two callbacks that previewPage and
// refreshPreviews work with. A test plants pictures and sets the outcome first, makes the call,
// and then reads the answer and the recorded shots. As the fake writes no file, a returned path
// says where a picture belongs, not that a new one is there.
struct Shot {
    std::string browser;
    std::string domain;
    std::string page;
    std::string cacheFile;
    std::chrono::seconds timeout;
};

// A browser found at /usr/bin/chromium whose shots are recorded and answered with `outcome`.
struct FakeBrowser {
    std::vector<Shot> shots;
    std::string path = "/usr/bin/chromium";
    ShotOutcome outcome;

    // The callbacks hold a pointer to this object, so it must outlive the tools and stay where it
    // is. They read path and outcome when called, so later changes still take effect.
    PreviewTools tools() {
        return {
            .findBrowser = [this] { return path; },
            .takeShot =
                [this](const std::string& browser, std::string_view domain, std::string_view page,
                       const std::string& cacheFile, std::chrono::seconds timeout) {
                    // domain and page arrive as views that may end with the call, so they are
                    // copied into strings before being kept.
                    shots.push_back(
                        {browser, std::string(domain), std::string(page), cacheFile, timeout});
                    return outcome;
                }};
    }
};

// The order of the members matters: cacheDir is built from dir and startPage from cacheDir, and
// members are initialised in the order they are declared.
struct PreviewCache {
    test::TempDir dir;
    std::string cacheDir = dir / "cache/screenshots";
    // web1 / example.com / start page
    std::string startPage = cacheDir + "/web1_6578616d706c652e636f6d.jpg";

    void cache(const std::string& file, std::chrono::seconds age) const {
        // The write takes a path relative to the temporary directory, so the root and its slash
        // are cut off; file must therefore lie below dir.
        dir.write(file.substr(dir.path().size() + 1), "jpeg");
        // Age is faked by setting the modification time back, which saves the tests from waiting.
        stdfs::last_write_time(file, stdfs::file_time_type::clock::now() - age);
    }
};

// Shared by the tests, which copy it before changing a field.
const PreviewRequest startPage{.user = "web1", .domain = "example.com", .page = "/"};

TEST(PagePreview, FreshPictureIsServedWithoutAShot) {
    PreviewCache cache;
    cache.cache(cache.startPage, 10min);
    FakeBrowser browser;
    auto picture = previewPage(startPage, 25s, cache.cacheDir, browser.tools());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->file, cache.startPage);
    // opened is true for a picture served from the cache and false after a new shot, as the next
    // test shows.
    EXPECT_TRUE(picture->opened);
    EXPECT_TRUE(browser.shots.empty());
}

TEST(PagePreview, StalePictureOrRefreshTakesANewShot) {
    struct Case {
        const char* name;
        std::chrono::seconds age;
        bool refresh;
    };
    // Two hours is too old, while one minute would be fresh, so in the second case the refresh
    // flag alone causes the shot.
    for (const Case& c : {Case{"stale", 2h, false}, Case{"refresh", 1min, true}}) {
        PreviewCache cache;
        cache.cache(cache.startPage, c.age);
        FakeBrowser browser;
        PreviewRequest req = startPage;
        req.refresh = c.refresh;
        auto picture = previewPage(req, 7s, cache.cacheDir, browser.tools());
        ASSERT_TRUE(picture) << c.name;
        EXPECT_EQ(picture->file, cache.startPage) << c.name;
        EXPECT_FALSE(picture->opened) << c.name;
        ASSERT_EQ(browser.shots.size(), 1u) << c.name;
        const Shot& shot = browser.shots[0];
        EXPECT_EQ(shot.browser, "/usr/bin/chromium");
        EXPECT_EQ(shot.domain, "example.com");
        EXPECT_EQ(shot.page, "/");
        EXPECT_EQ(shot.cacheFile, cache.startPage);
        EXPECT_EQ(shot.timeout, 7s);
    }
}

TEST(PagePreview, MakesTheCacheAndNamesEachPageApart) {
    PreviewCache cache;
    FakeBrowser browser;
    PreviewRequest shop = startPage;
    shop.page = "/shop";
    auto picture = previewPage(shop, 25s, cache.cacheDir, browser.tools());
    ASSERT_TRUE(picture);
    // The page adds a second hex part to the name, so /shop cannot overwrite the picture of the
    // start page, which has none.
    EXPECT_EQ(picture->file, cache.cacheDir + "/web1_6578616d706c652e636f6d_2f73686f70.jpg");
    struct stat st {};
    ASSERT_EQ(::stat(cache.cacheDir.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. The fake creates no directory,
    // so this one was made by previewPage.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(PagePreview, Refusals) {
    PreviewCache cache;
    {
        FakeBrowser none;
        // An empty path is how findBrowser reports that there is no browser.
        none.path = "";
        auto picture = previewPage(startPage, 25s, cache.cacheDir, none.tools());
        ASSERT_FALSE(picture);
        EXPECT_EQ(picture.error().status, 503);
        EXPECT_EQ(picture.error().error, "chromium not installed");
        EXPECT_EQ(picture.error().message, "Chromium ist nicht installiert");
        EXPECT_TRUE(none.shots.empty());
    }
    {
        FakeBrowser failing;
        // The browser's own error text stays out of the answer, which carries a fixed text
        // instead.
        failing.outcome.error = Error("chromium timed out after 25s");
        auto picture = previewPage(startPage, 25s, cache.cacheDir, failing.tools());
        ASSERT_FALSE(picture);
        EXPECT_EQ(picture.error().status, 500);
        EXPECT_EQ(picture.error().error, "screenshot failed");
        EXPECT_EQ(picture.error().message, "Screenshot konnte nicht erstellt werden");
    }
    {
        // A picture that could not be put into the cache is no refusal: the sender answers 404.
        FakeBrowser uncached;
        // installError is set while error stays empty, and error alone decides on a refusal.
        uncached.outcome.installError = Error("rename failed");
        EXPECT_TRUE(previewPage(startPage, 25s, cache.cacheDir, uncached.tools()));
    }
}

TEST(PagePreview, BackgroundRefreshSkipsBadEntriesAndFreshPictures) {
    PreviewCache cache;
    cache.cache(cache.startPage, 10min);
    FakeBrowser browser;
    browser.outcome.error = Error("no picture");  // a failure does not stop the list
    const std::vector<RefreshEntry> entries{
        {"web1", "example.com", ""},            // fresh
        {"Web 1", "example.com", "/"},          // bad user name
        {"web1", "example.com:8080", "/"},      // bad domain
        {"web1", "example.com", "@evil.test"},  // bad page path
        {"web2", "shop.test", "/cart"},        {"web1", "example.com", "/blog"},
    };
    // The browser is given by the caller here, so the shots must name /opt/chrome and not the path
    // the fake would find. Of the six entries the fresh one and the three malformed ones are
    // skipped. The page @evil.test is refused because, put straight after the domain, it would
    // make evil.test the host of the URL.
    refreshPreviews(entries, "/opt/chrome", 9s, 0ms, cache.cacheDir, browser.tools());
    ASSERT_EQ(browser.shots.size(), 2u);
    EXPECT_EQ(browser.shots[0].domain, "shop.test");
    EXPECT_EQ(browser.shots[0].page, "/cart");
    EXPECT_EQ(browser.shots[0].browser, "/opt/chrome");
    EXPECT_EQ(browser.shots[0].timeout, 9s);
    // This second shot follows one that failed, which shows that the list went on.
    EXPECT_EQ(browser.shots[1].cacheFile,
              cache.cacheDir + "/web1_6578616d706c652e636f6d_2f626c6f67.jpg");
}

TEST(PagePreview, QueuedAnswerKeys) {
    EXPECT_EQ(toJson(PreviewsQueued{.queued = 3}).dump(), R"({"queued":3})");
}

}  // namespace page_preview_test
}  // namespace tamrel::sitetools
