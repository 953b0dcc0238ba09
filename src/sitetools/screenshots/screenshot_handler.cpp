#include "sitetools/screenshots/screenshot_handler.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/config/config.hpp"
#include "core/config/settings.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/customer/vhost_claim.hpp"
#include "core/http/context.hpp"
#include "core/http/file_answer.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "sitetools/screenshots/page_preview.hpp"

namespace tamrel::sitetools {

namespace {

using namespace std::chrono_literals;

constexpr auto pauseAfterShot = 2s;

struct RefreshRequest {
    std::vector<RefreshEntry> sites;
    static constexpr auto fields() { return std::tuple{field("sites", &RefreshRequest::sites)}; }
};

// How long one browser run may take: SCREENSHOT_BROWSER_SECONDS (a whole positive number), read
// once; 25 s when it is unset or no such number.
std::chrono::seconds browserTimeout() {
    static const std::chrono::seconds configured = [] {
        constexpr std::chrono::seconds fallback = 25s;
        const char* value = config::settingText("SCREENSHOT_BROWSER_SECONDS");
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

// The cached picture the way a file server sends it; a missing one is the plain 404.
void sendPicture(http::Context& ctx, const std::string& path, fs::UniqueFd fd) {
    if (!fd)
        fd = fs::UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return ctx.text(404, "text/plain", "404 page not found");
    }
    if (auto sent = http::answerFile(ctx, fd.get(), path); !sent && !ctx.written()) {
        ctx.text(500, "text/plain", "500 Internal Server Error");
    }
}

}  // namespace

void ScreenshotHandler::TakeScreenshot(http::Context& ctx) const {
    PreviewRequest req{.user = std::string(ctx.param("username"))};
    // The user name names the cache file.
    if (!patterns::matches(patterns::customerUsernamePattern(), req.user)) {
        return ctx.envelope(400, nullptr, "invalid_username", "Ungültiger Benutzername");
    }
    // A system account is refused as site creation refuses it; a name without an account serves
    // no domain and gets that answer below.
    if (!customer::admitManagedCustomer(ctx, req.user, cfg->webRoot,
                                        customer::MissingAccount::allow)) {
        return;
    }
    req.domain = ctx.query("domain").value_or("");
    if (req.domain.empty())
        return ctx.envelope(400, nullptr, "domain query parameter required", "");
    if (!patterns::matches(patterns::domainNamePattern(), req.domain)) {
        return ctx.envelope(400, nullptr, "invalid_domain", "Ungültige Domain");
    }
    // The browser fetches whatever the name resolves to: another customer's site, or a name the
    // host resolves to an internal service, is not this customer's to look at.
    if (!customer::customerServesName(*cfg, req.user, req.domain)) {
        return ctx.envelope(403, nullptr, "domain_not_served",
                            "Domain gehört zu keiner Website dieses Benutzers");
    }
    req.page = ctx.query("path").value_or("");
    if (!isSafePagePath(req.page)) {
        return ctx.envelope(400, nullptr, "invalid_path", "Ungültiger Pfad");
    }
    req.refresh = ctx.query("refresh").value_or("") == "1";

    auto picture = previewPage(req, browserTimeout());
    if (!picture) return answerRefusal(ctx, picture.error());
    sendPicture(ctx, picture->file, std::move(picture->opened));
}

void ScreenshotHandler::RefreshScreenshots(http::Context& ctx) const {
    auto req = ctx.bindJson<RefreshRequest>();
    if (!req || req->sites.empty()) return ctx.envelope(400, nullptr, "sites required", "");
    std::string browser = findChromium();
    if (browser.empty()) return ctx.envelope(503, nullptr, "chromium not installed", "");
    // The answer counts the entries as listed; like those that fail their checks, an entry
    // whose domain no site of its customer serves is skipped.
    const PreviewsQueued answer{.queued = req->sites.size()};
    std::erase_if(req->sites, [this](const RefreshEntry& site) {
        return !customer::customerServesName(*cfg, site.username, site.domain);
    });
    // Nothing records or stops the refresh: it lives until it has gone through its list.
    std::thread([sites = std::move(req->sites), browser = std::move(browser),
                 timeout = browserTimeout()] {
        refreshPreviews(sites, browser, timeout, pauseAfterShot);
    }).detach();
    ctx.envelope(200, toJson(answer), nullptr,
                 fmt::format("{} screenshots queued for refresh", answer.queued));
}

}  // namespace tamrel::sitetools
