#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/download/transfer_stop.hpp"
#include "core/error/error.hpp"

namespace tamrel {

// POSTs `body` with the Content-Type `contentType` and the extra header lines `headers`
// ("Name: value") to `url` (http or https) with the shared options of CurlRequest, through no
// proxy, and returns the status of the last answer; the answer's body is read and dropped.
// Redirects are followed only while they stay on the URL's origin (scheme, host and port), at
// most ten: 301, 302 and 303 go on with a GET without body, 307 and 308 repeat the POST. A
// redirect to another origin is not followed, so the headers (a peer's token) reach no one else:
// "redirect to <url> refused: it leaves <origin>". Other failures: "http post <url>: <why>" when
// no answer came (ErrorCode::timeout at the stop's deadline).
Result<long> postBody(const std::string& url, std::string_view contentType, const std::string& body,
                      const std::vector<std::string>& headers, const TransferStop& stop = {});

}  // namespace tamrel
