#pragma once

#include <optional>
#include <string>

#include "core/customer/customer_paths.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::sitetools {

// The home that site export and import work on: always below /var/www/customers, whatever
// WEB_ROOT says.

struct TransferHome {
    std::string user;
    std::string path;
    fs::UniqueFd dir;  // the home itself, opened without following a link
};

// The texts a route answers a missing site with.
struct MissingSiteAnswer {
    const char* error;
    const char* message;
};

// The home of the customer named by the path parameter "username", open, or nullopt after
// answering: 400 for a name outside the customer pattern, 403 for an account the agent does not
// manage (root, www-data, …), 404 with `missing` for a name without an account or without a home.
std::optional<TransferHome> openTransferHome(http::Context& ctx, MissingSiteAnswer missing);

}  // namespace tamrel::sitetools
