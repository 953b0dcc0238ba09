/*
 * A single request and the background refresh take the same way: the user, domain and page give
 * the cache file's name, a fresh picture under that name ends the work, and otherwise the tools
 * take a shot into it. They differ in what a failure does: previewPage turns it into a refusal,
 * while refreshPreviews logs it and goes on with the next entry. Both count a picture that was
 * taken but not stored as a success with a warning.
 */
#include "sitetools/screenshots/page_preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::sitetools {

namespace {

using namespace std::chrono_literals;

constexpr auto freshFor = 3600s;

// Errors are dropped here: a directory that cannot be made shows up later, when the picture cannot
// be stored. The mode is set separately because create_directories is subject to the umask.
void ensureCacheDir(std::string_view cacheDir) {
    std::error_code ignored;
    std::filesystem::create_directories(cacheDir, ignored);
    std::filesystem::permissions(cacheDir, std::filesystem::perms(0755), ignored);
}

std::string cacheFileOf(std::string_view cacheDir, std::string_view user, std::string_view domain,
                        std::string_view page) {
    return fmt::format("{}/{}", cacheDir, screenshotFileName(user, domain, page));
}

// O_NOFOLLOW refuses a symbolic link in place of the picture, and O_NONBLOCK keeps the open from
// hanging on a FIFO. A missing file gives an empty descriptor, which callers treat as not cached.
fs::UniqueFd openCached(const std::string& path) {
    return fs::UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// Judges the open descriptor, not the path, so the answer holds for the very file the caller has
// in hand. A picture 3599 s old is fresh, one of exactly 3600 s is not, and a modification time in
// the future counts as fresh.
bool isFresh(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    auto modified = std::chrono::system_clock::time_point(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    return std::chrono::system_clock::now() - modified < freshFor;
}

std::string errorText(const std::optional<Error>& error) {
    return error ? error->text() : std::string();
}

}  // namespace

Outcome<PreviewPicture> previewPage(const PreviewRequest& req, std::chrono::seconds browserTimeout,
                                    std::string_view cacheDir, const PreviewTools& tools) {
    ensureCacheDir(cacheDir);
    std::string cacheFile = cacheFileOf(cacheDir, req.user, req.domain, req.page);
    if (!req.refresh) {
        // The descriptor that passed the check travels on to the sender, so a shot replacing the
        // cache file meanwhile cannot change what is sent.
        if (fs::UniqueFd cached = openCached(cacheFile); cached && isFresh(cached.get())) {
            return PreviewPicture{.file = std::move(cacheFile), .opened = std::move(cached)};
        }
    }
    const std::string browser = tools.findBrowser();
    if (browser.empty()) {
        return refuse(503, "chromium not installed", "Chromium ist nicht installiert");
    }
    ShotOutcome shot = tools.takeShot(browser, req.domain, req.page, cacheFile, browserTimeout);
    if (!shot.taken()) {
        logWarn("screenshot failed", {{"domain", req.domain},
                                      {"error", errorText(shot.error)},
                                      {"first_error", errorText(shot.firstError)}});
        return refuse(500, "screenshot failed", "Screenshot konnte nicht erstellt werden");
    }
    // Not a refusal: the caller still gets the path, and the sender then serves whatever lies
    // there, an older picture perhaps, or answers 404 when there is none.
    if (shot.installError) {
        logWarn("screenshot rename failed",
                {{"domain", req.domain}, {"error", *shot.installError}});
    }
    logInfo("screenshot taken", {{"domain", req.domain}, {"username", req.user}});
    return PreviewPicture{.file = std::move(cacheFile), .opened = {}};
}

void refreshPreviews(const std::vector<RefreshEntry>& entries, const std::string& browser,
                     std::chrono::seconds browserTimeout, std::chrono::milliseconds pause,
                     std::string_view cacheDir, const PreviewTools& tools) {
    ensureCacheDir(cacheDir);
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
        const std::string cacheFile =
            cacheFileOf(cacheDir, entry.username, entry.domain, entry.wpPath);
        // The descriptor serves only this check and closes at once. A page listed twice is
        // normally shot once, as the second entry finds the picture just stored.
        if (fs::UniqueFd cached = openCached(cacheFile); cached && isFresh(cached.get())) continue;
        ShotOutcome shot =
            tools.takeShot(browser, entry.domain, entry.wpPath, cacheFile, browserTimeout);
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
        // Reached only after a shot that was taken, stored or not; skipped, fresh and failed
        // entries move on without the pause.
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace tamrel::sitetools
