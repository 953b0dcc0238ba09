#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "core/download/transfer_stop.hpp"
#include "core/error/error.hpp"

namespace tamrel {

// One GET of an http or https URL with the options every download of the agent shares: only
// those two schemes (also across redirects), no redirect from https to http ("redirect from https
// to <url> refused"), certificates checked, a connect time-out and a
// stall limit, and the end of the transfer at the stop's deadline or request.
class CurlRequest {
  public:
    // Fails with "build request <url>: <why>" (ErrorCode::invalidInput for a malformed URL).
    static Result<CurlRequest> make(const std::string& url, const TransferStop& stop = {});

    CURL* handle() const { return curl_.get(); }

    // Runs the transfer. Failures: what curl says, with ErrorCode::timeout when the deadline
    // passed ("timed out") and ErrorCode::cancelled when the stop was requested ("cancelled").
    Result<void> perform();

  private:
    struct CurlFree {
        void operator()(CURL* h) const { curl_easy_cleanup(h); }
    };
    struct UrlFree {
        void operator()(CURLU* u) const { curl_url_cleanup(u); }
    };
    struct State {
        TransferStop stop;
        char detail[CURL_ERROR_SIZE] = "";
        bool timedOut = false;
        bool cancelled = false;
        bool httpsOnly = false;  // the URL is https, so its redirects must stay https
    };

    std::unique_ptr<CURL, CurlFree> curl_;
    std::unique_ptr<CURLU, UrlFree> url_;
    std::unique_ptr<State> state_;  // curl holds its address
};

}  // namespace tamrel
