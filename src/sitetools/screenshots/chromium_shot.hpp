#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/host/user_account.hpp"
#include "sitetools/screenshots/browser_account.hpp"
#include "sitetools/screenshots/screenshot_target.hpp"

namespace tamrel::sitetools {

// The path of the first of "chromium", "chromium-browser", "google-chrome" and
// "google-chrome-stable" found on the search path, or "" when there is none.
std::string findChromium();

// What one shot came to.
struct ShotOutcome {
    // Unset when a picture was taken. Otherwise why the last browser run failed (or why none could
    // run), and in `firstError` why the run over HTTPS failed before it.
    std::optional<Error> error{};
    std::optional<Error> firstError{};
    // The picture was taken but could not be put into the cache.
    std::optional<Error> installError{};

    bool taken() const { return !error; }
};

// Where the shots work and as whom the browser runs: the host's own unless a test gives its own.
// The work parent must belong to root and be writable by root alone.
struct ShotHost {
    std::string workParent = std::string(screenshotWorkParent);
    std::function<Result<host::UserAccount>()> account = browserAccount;
};

// Takes the preview of one page: the browser loads https://<domain><page> (and
// http://<domain><page> when that fails) at 1280x720, each run bounded by `browserTimeout` (25 s
// unless the configuration says otherwise) after which its whole process group is killed; the
// picture is shrunk to a 640x360 JPEG of quality 75, or kept as the PNG when the conversion fails,
// and becomes `cacheFile` at once (a reader sees the old or the new picture, never a part). The
// domain must have passed the domain name pattern and the page path isSafePagePath.
//
// The browser and the converter run as the browser account in a private work directory that root
// owns the way in to; root only copies the finished picture out of it, and only a regular file of
// the account's own with no other name.
ShotOutcome takeScreenshot(const std::string& browser, std::string_view domain,
                           std::string_view pagePath, const std::string& cacheFile,
                           std::chrono::seconds browserTimeout, const ShotHost& host = {});

}  // namespace tamrel::sitetools
