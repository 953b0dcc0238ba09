#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/error/error.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::staging {

// The database a staging copy's own configuration names (wp-config.php, configuration.php),
// given the cleaned staging directory and the customer.
using CopyDatabaseName =
    std::function<Result<std::string>(const std::string& dir, const std::string& user)>;

// The delete route of a CMS staging copy: staging path checked (in the customer's own home, no
// link on the way), the vhost removed when it is a staging vhost of the customer (400
// otherwise), then the database dropped when it has the staging form and is the one the copy's
// configuration names (400 otherwise, after the vhost went), then the directory removed without
// following links (500 when that fails); logs `deletedMessage` on success.
void deleteCMSStaging(http::Context& ctx, const Config& cfg, const CopyDatabaseName& copyDatabase,
                      std::string_view deletedMessage);

}  // namespace tamrel::staging
