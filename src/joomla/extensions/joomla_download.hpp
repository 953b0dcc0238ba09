#pragma once

#include <string>

#include "core/download/transfer_stop.hpp"
#include "core/error/error.hpp"
#include "joomla/extensions/joomla_download_url.hpp"

namespace tamrel::joomla {

// GETs `url` into the open file `fd` (emptied first), connecting only to the address `target`
// pins the URL's host and port to (checked by resolveSafeDownloadIP), never through a proxy, with
// certificates checked. A redirect is followed by a request of its own only when its target
// passes the same check and is reached at its own checked address; at most ten, never from https
// to http. Failures: "redirect to <url>: <why>", "redirect from https to <url> refused",
// "too many redirects", "HTTP status <n>" for an error answer, or curl's reason.
Result<void> downloadPinned(const std::string& url, const SafeDownloadTarget& target, int fd,
                            const net::HostResolver& resolve = net::resolveHostAddresses,
                            const TransferStop& stop = {});

}  // namespace tamrel::joomla
