#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/fs/unique_fd.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "sitetools/screenshots/chromium_shot.hpp"
#include "sitetools/screenshots/screenshot_target.hpp"

namespace tamrel::sitetools {

// What a preview needs from the host besides its cache: the browser's path ("" when none is
// installed) and the shot itself. A test puts stand-ins in their place.
struct PreviewTools {
    std::function<std::string()> findBrowser = findChromium;
    std::function<ShotOutcome(const std::string& browser, std::string_view domain,
                              std::string_view pagePath, const std::string& cacheFile,
                              std::chrono::seconds browserTimeout)>
        takeShot = [](const std::string& browser, std::string_view domain,
                      std::string_view pagePath, const std::string& cacheFile,
                      std::chrono::seconds browserTimeout) {
            return takeScreenshot(browser, domain, pagePath, cacheFile, browserTimeout);
        };
};

// One page whose preview is asked for; the route has checked the user name, the domain and the
// page path.
struct PreviewRequest {
    std::string user;
    std::string domain;
    std::string page;
    bool refresh = false;
};

// The cached picture to send: its path, and the file already opened when it was found fresh in
// the cache (otherwise the sender opens it).
struct PreviewPicture {
    std::string file;
    fs::UniqueFd opened;
};

// The picture of one page: the cached one when it is younger than an hour and no refresh is
// asked for, otherwise a new shot into `cacheDir` (made 0755 first). Refuses 503 "chromium not
// installed" without a browser and 500 "screenshot failed" when no shot came out; a shot that
// could not be put into the cache is only logged.
Outcome<PreviewPicture> previewPage(const PreviewRequest& req, std::chrono::seconds browserTimeout,
                                    std::string_view cacheDir = screenshotCacheDir,
                                    const PreviewTools& tools = {});

// One page of a background refresh, as the panel lists it.
struct RefreshEntry {
    std::string username;
    std::string domain;
    std::string wpPath;
    static constexpr auto fields() {
        return std::tuple{field("username", &RefreshEntry::username),
                          field("domain", &RefreshEntry::domain).domain(),
                          field("wp_path", &RefreshEntry::wpPath).path()};
    }
};

// A background refresh taken on, as its route answers it.
struct PreviewsQueued {
    std::size_t queued = 0;
    static constexpr auto fields() { return std::tuple{field("queued", &PreviewsQueued::queued)}; }
};

// Takes the pictures of the listed pages one after the other with `browser`, skipping entries
// whose name, domain or page path fails its check and pages with a fresh picture, and pausing
// `pause` after each shot. Failures are only logged: the route has long answered.
void refreshPreviews(const std::vector<RefreshEntry>& entries, const std::string& browser,
                     std::chrono::seconds browserTimeout, std::chrono::milliseconds pause,
                     std::string_view cacheDir = screenshotCacheDir,
                     const PreviewTools& tools = {});

}  // namespace tamrel::sitetools
