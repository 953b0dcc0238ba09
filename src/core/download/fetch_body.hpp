#pragma once

#include <cstddef>
#include <string>

#include "core/download/transfer_stop.hpp"
#include "core/error/error.hpp"

namespace tamrel {

// A small answer read into memory: its status and at most the limit's bytes of its body.
struct FetchedBody {
    long status = 0;
    std::string body;
    bool cut = false;  // the body went on beyond the limit
};

// GETs `url` (http or https, redirects followed) and keeps the first `limit` bytes of the final
// answer's body, whatever its status. Failure: "http get <url>: <why>" when no answer came.
Result<FetchedBody> fetchBody(const std::string& url, std::size_t limit,
                              const TransferStop& stop = {});

// The same GET over the unix socket at `socketPath` instead of a connection to the URL's host
// and port: for a local service that listens on a socket only the agent may open.
Result<FetchedBody> fetchBodyOverSocket(const std::string& socketPath, const std::string& url,
                                        std::size_t limit, const TransferStop& stop = {});

}  // namespace tamrel
