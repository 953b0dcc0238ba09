#include "core/download/curl_request.hpp"

#include <string_view>

namespace tamrel {

namespace {

// Seconds to wait for a connection, and for any byte at all once connected; a transfer as a
// whole has no deadline of its own, since tools may be large and links slow.
constexpr long connectTimeoutSeconds = 30;
constexpr long stalledSeconds = 60;
constexpr long maxRedirects = 10;

void initCurlOnce() {
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)initialised;
}

}  // namespace

Result<CurlRequest> CurlRequest::make(const std::string& url, const TransferStop& stop) {
    initCurlOnce();
    CurlRequest req;
    req.url_.reset(curl_url());
    req.curl_.reset(curl_easy_init());
    req.state_ = std::make_unique<State>();
    if (!req.url_ || !req.curl_) return failf("build request {}: out of memory", url);
    if (CURLUcode rc = curl_url_set(req.url_.get(), CURLUPART_URL, url.c_str(), 0);
        rc != CURLUE_OK) {
        return wrapf(Error(curl_url_strerror(rc), ErrorCode::invalidInput), "build request {}: {}",
                     url);
    }
    req.state_->stop = stop;
    CURL* h = req.curl_.get();
    curl_easy_setopt(h, CURLOPT_CURLU, req.url_.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, req.state_->detail);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Other schemes curl knows (file, ftp, …) would turn a pinned address or a redirect into a
    // read of local files or a talk to other services.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never leaves https: the answer of a plain-text hop could be anyone's.
    char* scheme = nullptr;
    const bool secure = curl_url_get(req.url_.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                        std::string_view(scheme) == "https";
    curl_free(scheme);
    req.state_->httpsOnly = secure;
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, maxRedirects);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stalledSeconds);
    if (stop.deadline || stop.stop.stop_possible()) {
        // curl asks at least once a second, also while nothing arrives.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, req.state_.get());
        curl_easy_setopt(
            h, CURLOPT_XFERINFOFUNCTION,
            +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                auto* state = static_cast<State*>(user);
                if (state->stop.stop.stop_requested()) state->cancelled = true;
                if (state->stop.deadline &&
                    std::chrono::steady_clock::now() >= *state->stop.deadline) {
                    state->timedOut = true;
                }
                return state->cancelled || state->timedOut ? 1 : 0;
            });
    }
    return req;
}

Result<void> CurlRequest::perform() {
    CURLcode rc = curl_easy_perform(curl_.get());
    if (rc == CURLE_OK) return {};
    if (state_->timedOut) return fail("timed out", ErrorCode::timeout);
    if (state_->cancelled) return fail("cancelled", ErrorCode::cancelled);
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && state_->httpsOnly) {
        // curl has moved on to the hop it then refused to fetch.
        for (CURLINFO info : {CURLINFO_EFFECTIVE_URL, CURLINFO_REDIRECT_URL}) {
            const char* target = nullptr;
            curl_easy_getinfo(curl_.get(), info, &target);
            if (target != nullptr && std::string_view(target).starts_with("http:")) {
                return failf("redirect from https to {} refused", target);
            }
        }
    }
    const char* detail = state_->detail;
    return fail(detail[0] != '\0' ? detail : curl_easy_strerror(rc),
                rc == CURLE_OPERATION_TIMEDOUT ? ErrorCode::timeout : ErrorCode::none);
}

}  // namespace tamrel
