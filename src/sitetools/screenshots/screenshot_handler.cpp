#include "sitetools/screenshots/screenshot_handler.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/fs/unique_fd.hpp"
#include "core/http/context.hpp"
#include "core/http/file_answer.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "sitetools/screenshots/chromium_shot.hpp"
#include "sitetools/screenshots/screenshot_target.hpp"

namespace tamrel::sitetools {

namespace {

using namespace std::chrono_literals;

constexpr auto freshFor = 3600s;
constexpr auto pauseAfterShot = 2s;

struct RefreshEntry {
    std::string username;
    std::string domain;
    std::string wpPath;
    static constexpr auto fields() {
        return std::tuple{field("username", &RefreshEntry::username),
                          field("domain", &RefreshEntry::domain),
                          field("wp_path", &RefreshEntry::wpPath)};
    }
};

struct RefreshRequest {
    std::vector<RefreshEntry> sites;
    static constexpr auto fields() { return std::tuple{field("sites", &RefreshRequest::sites)}; }
};

// How long one browser run may take: SCREENSHOT_BROWSER_SECONDS (a whole positive number), read
// once; 25 s when it is unset or no such number.
std::chrono::seconds browserTimeout() {
    static const std::chrono::seconds configured = [] {
        constexpr std::chrono::seconds fallback = 25s;
        const char* value = std::getenv("SCREENSHOT_BROWSER_SECONDS");
        if (value == nullptr) return fallback;
        std::string_view text(value);
        unsigned seconds = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (ec != std::errc() || end != text.data() + text.size() || seconds == 0) {
            logWarn("SCREENSHOT_BROWSER_SECONDS is no whole positive number, using 25",
                    {{"value", text}});
            return fallback;
        }
        return std::chrono::seconds(seconds);
    }();
    return configured;
}

void ensureCacheDir() {
    std::error_code ignored;
    std::filesystem::create_directories(screenshotCacheDir, ignored);
    std::filesystem::permissions(screenshotCacheDir, std::filesystem::perms(0755), ignored);
}

std::string cacheFileOf(std::string_view user, std::string_view domain, std::string_view page) {
    return fmt::format("{}/{}", screenshotCacheDir, screenshotFileName(user, domain, page));
}

fs::UniqueFd openCached(const std::string& path) {
    return fs::UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

bool isFresh(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    auto modified = std::chrono::system_clock::time_point(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    return std::chrono::system_clock::now() - modified < freshFor;
}

bool freshCacheFile(const std::string& path) {
    fs::UniqueFd fd = openCached(path);
    return fd && isFresh(fd.get());
}

// The cached picture the way a file server sends it; a missing one is the plain 404.
void sendPicture(http::Context& ctx, const std::string& path, fs::UniqueFd fd) {
    if (!fd) fd = openCached(path);
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return ctx.text(404, "text/plain", "404 page not found");
    }
    if (auto sent = http::answerFile(ctx, fd.get(), path); !sent && !ctx.written()) {
        ctx.text(500, "text/plain", "500 Internal Server Error");
    }
}

std::string errorText(const std::optional<Error>& error) {
    return error ? error->text() : std::string();
}

// Works through the list one shot after the other; failures are only logged, the route has long
// answered.
void refreshInBackground(const std::vector<RefreshEntry>& entries, const std::string& browser,
                         std::chrono::seconds browserTimeout) {
    ensureCacheDir();
    for (const RefreshEntry& entry : entries) {
        // The domain and the page path go into the browser's URL: a domain "host:port" or a path
        // ":port/…" or "@host/…" would send it to another server.
        if (!patterns::matches(patterns::customerUsernamePattern(), entry.username) ||
            !patterns::matches(patterns::domainNamePattern(), entry.domain) ||
            !isSafePagePath(entry.wpPath)) {
            logWarn("background screenshot skipped: invalid entry",
                    {{"username", entry.username}, {"domain", entry.domain}});
            continue;
        }
        const std::string cacheFile = cacheFileOf(entry.username, entry.domain, entry.wpPath);
        if (freshCacheFile(cacheFile)) continue;
        ShotOutcome shot =
            takeScreenshot(browser, entry.domain, entry.wpPath, cacheFile, browserTimeout);
        if (!shot.taken()) {
            logWarn("background screenshot failed", {{"domain", entry.domain},
                                                     {"error", errorText(shot.error)},
                                                     {"first_error", errorText(shot.firstError)}});
            continue;
        }
        if (shot.installError) {
            logWarn("background screenshot rename failed",
                    {{"domain", entry.domain}, {"error", *shot.installError}});
        }
        logInfo("background screenshot taken",
                {{"domain", entry.domain}, {"username", entry.username}});
        std::this_thread::sleep_for(pauseAfterShot);
    }
}

}  // namespace

void ScreenshotHandler::TakeScreenshot(http::Context& ctx) const {
    const std::string user(ctx.param("username"));
    // The user name names the cache file.
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        return ctx.envelope(400, nullptr, "invalid_username", "Ungültiger Benutzername");
    }
    const std::string domain(ctx.query("domain").value_or(""));
    if (domain.empty()) return ctx.envelope(400, nullptr, "domain query parameter required", "");
    if (!patterns::matches(patterns::domainNamePattern(), domain)) {
        return ctx.envelope(400, nullptr, "invalid_domain", "Ungültige Domain");
    }
    const std::string page(ctx.query("path").value_or(""));
    if (!isSafePagePath(page)) return ctx.envelope(400, nullptr, "invalid_path", "Ungültiger Pfad");
    const bool refresh = ctx.query("refresh").value_or("") == "1";

    ensureCacheDir();
    const std::string cacheFile = cacheFileOf(user, domain, page);
    if (!refresh) {
        if (fs::UniqueFd cached = openCached(cacheFile); cached && isFresh(cached.get())) {
            return sendPicture(ctx, cacheFile, std::move(cached));
        }
    }
    const std::string browser = findChromium();
    if (browser.empty()) {
        return ctx.envelope(503, nullptr, "chromium not installed",
                            "Chromium ist nicht installiert");
    }
    ShotOutcome shot = takeScreenshot(browser, domain, page, cacheFile, browserTimeout());
    if (!shot.taken()) {
        logWarn("screenshot failed", {{"domain", domain},
                                      {"error", errorText(shot.error)},
                                      {"first_error", errorText(shot.firstError)}});
        return ctx.envelope(500, nullptr, "screenshot failed",
                            "Screenshot konnte nicht erstellt werden");
    }
    if (shot.installError) {
        logWarn("screenshot rename failed", {{"domain", domain}, {"error", *shot.installError}});
    }
    logInfo("screenshot taken", {{"domain", domain}, {"username", user}});
    sendPicture(ctx, cacheFile, fs::UniqueFd());
}

void ScreenshotHandler::RefreshScreenshots(http::Context& ctx) const {
    auto req = ctx.bindJson<RefreshRequest>();
    if (!req || req->sites.empty()) return ctx.envelope(400, nullptr, "sites required", "");
    std::string browser = findChromium();
    if (browser.empty()) return ctx.envelope(503, nullptr, "chromium not installed", "");
    const std::size_t queued = req->sites.size();
    // Nothing records or stops the refresh: it lives until it has gone through its list.
    std::thread(refreshInBackground, std::move(req->sites), std::move(browser), browserTimeout())
        .detach();
    ctx.envelope(200, Json{{"queued", queued}}, nullptr,
                 fmt::format("{} screenshots queued for refresh", queued));
}

}  // namespace tamrel::sitetools
