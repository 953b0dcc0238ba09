// A shot under the recording runner, as the account every host has and in a scratch work parent:
// the browser's command lines, over HTTPS and then over HTTP, and what the shot leaves behind
// when no picture comes out.
#include "sitetools/screenshots/chromium_shot.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace chromium_shot_test {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

class ChromiumShot : public testing::Test {
  protected:
    void SetUp() override {
        auto nobody = host::lookupUserAccount("nobody");
        ASSERT_TRUE(nobody);
        account = *nobody;
        shotHost = {.workParent = dir / "work", .account = [this] { return account; }};
        // Whether the browser's own sandbox works is asked once per process.
        recorder.answerContaining({"unshare"}, exec::RunResult{.exitCode = 0});
    }

    // The browser runs of the shot, without the one-time sandbox probe.
    std::vector<Args> browserRuns() const {
        std::vector<Args> runs;
        for (const Args& call : recorder.calls()) {
            if (std::ranges::find(call, "/usr/bin/chromium") != call.end()) runs.push_back(call);
        }
        return runs;
    }

    // The run of the browser on `url`, writing into the shot's work directory `work`.
    Args browserRun(const std::string& work, const std::string& url) const {
        return {"setpriv",
                "--reuid=" + std::to_string(account.uid),
                "--regid=" + std::to_string(account.gid),
                "--clear-groups",
                "--no-new-privs",
                "--",
                "/usr/bin/chromium",
                "--headless",
                "--disable-gpu",
                "--disable-software-rasterizer",
                "--disable-dev-shm-usage",
                "--hide-scrollbars",
                "--window-size=1280,720",
                "--screenshot=" + work + "/shot.png",
                url};
    }

    // The work directory a browser run wrote into, from its "--screenshot=" argument.
    static std::string workOf(const Args& run) {
        for (const std::string& arg : run) {
            if (arg.starts_with("--screenshot=")) {
                return std::filesystem::path(arg.substr(13)).parent_path().string();
            }
        }
        return {};
    }

    test::TempDir dir;
    host::UserAccount account;
    ShotHost shotHost;
    exec::RecordingRunner recorder;
};

// The browser exits 0 without a picture when the page cannot be loaded: HTTP is tried after
// HTTPS, the browser's own words become the error, the private work directory goes and the
// cached picture stays as it was.
TEST_F(ChromiumShot, NoPictureOverEitherSchemeLeavesTheCacheAlone) {
    recorder.answer({"setpriv"},
                    exec::RunResult{.exitCode = 0, .out = "[0101]\nPage load failed: refused\n"});
    const std::string cached = dir.write("cache/shop.test.jpg", "old picture");

    ShotOutcome shot =
        takeScreenshot("/usr/bin/chromium", "shop.test", "/shop?page=2", cached, 25s, shotHost);

    ASSERT_FALSE(shot.taken());
    EXPECT_EQ(shot.error->text(), "chromium wrote no screenshot: Page load failed: refused");
    ASSERT_TRUE(shot.firstError);
    EXPECT_EQ(shot.firstError->text(), "chromium wrote no screenshot: Page load failed: refused");
    EXPECT_FALSE(shot.installError);

    const std::vector<Args> runs = browserRuns();
    ASSERT_EQ(runs.size(), 2u);
    const std::string work = workOf(runs[0]);
    EXPECT_EQ(std::filesystem::path(work).parent_path(), dir / "work");
    Args https = browserRun(work, "https://shop.test/shop?page=2");
    Args http = browserRun(work, "http://shop.test/shop?page=2");
    // Without a usable sandbox of its own the browser is told so; the probe's answer is cached.
    if (runs[0].size() == https.size() + 1) {
        https.insert(https.begin() + 8, "--no-sandbox");
        http.insert(http.begin() + 8, "--no-sandbox");
    }
    EXPECT_EQ(runs, (std::vector<Args>{https, http}));

    EXPECT_FALSE(std::filesystem::exists(work));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "work"));
    EXPECT_EQ(test::modeOf(dir / "work"), 0711u);
    EXPECT_EQ(test::fileText(cached), "old picture");
}

// A browser that outlives its time, or fails, is no picture; the timeout says how long it had.
TEST_F(ChromiumShot, TimeoutAndFailureOfTheBrowser) {
    recorder.answerContaining({"https://shop.test"}, exec::RunResult{.timedOut = true});
    recorder.answerContaining({"http://shop.test"}, exec::RunResult{.exitCode = 21});
    const std::string cache = dir / "cache/shop.test.jpg";

    ShotOutcome shot = takeScreenshot("/usr/bin/chromium", "shop.test", "", cache, 7s, shotHost);

    ASSERT_FALSE(shot.taken());
    ASSERT_TRUE(shot.firstError);
    EXPECT_EQ(shot.firstError->text(), "chromium timed out after 7s");
    EXPECT_NE(shot.error->text().find("21"), std::string::npos) << shot.error->text();
    EXPECT_EQ(browserRuns().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(cache));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "work"));
}

// The work parent is refused when someone other than root could put things into it.
TEST_F(ChromiumShot, AWorkParentOthersMayWriteIsRefused) {
    std::filesystem::create_directories(dir / "work");
    std::filesystem::permissions(dir / "work", std::filesystem::perms(0777));

    ShotOutcome shot =
        takeScreenshot("/usr/bin/chromium", "shop.test", "", dir / "cache/x.jpg", 7s, shotHost);

    ASSERT_FALSE(shot.taken());
    EXPECT_EQ(shot.error->text(),
              dir / "work" + " must belong to root and be writable by root alone");
    EXPECT_TRUE(browserRuns().empty());
}

}  // namespace chromium_shot_test
}  // namespace tamrel::sitetools
