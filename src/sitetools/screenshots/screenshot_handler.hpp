#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel {
struct Config;
}

namespace tamrel::sitetools {

// The site previews: small pictures of a site's pages, taken by a headless browser and kept for
// an hour in the screenshot cache (screenshot_target.hpp, chromium_shot.hpp). Every path is
// fixed; the handler holds the configuration, whose vhost directories tell which domains a
// customer serves: a preview is taken only of a domain the named customer's own site serves.
// SCREENSHOT_BROWSER_SECONDS, read once, sets how long one browser run may take (25 s by
// default).
struct ScreenshotHandler {
    const Config* cfg = nullptr;

    // GET /api/v1/sites/:username/screenshot?domain=…[&path=…][&refresh=1]: the preview of one
    // page as an image file, taken now unless a picture younger than an hour is cached (or
    // refresh is "1"); 403 "domain_not_served" for a domain no site of the customer serves.
    void TakeScreenshot(http::Context& ctx) const;
    // POST /api/v1/screenshots/refresh {"sites": [{"username", "domain", "wp_path"}]}: takes the
    // previews of the listed pages one after the other in the background and answers at once;
    // entries whose domain no site of their customer serves are skipped (still counted).
    void RefreshScreenshots(http::Context& ctx) const;
};

}  // namespace tamrel::sitetools
