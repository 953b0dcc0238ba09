#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "staging/cms/cms_staging_clone.hpp"

namespace tamrel::staging {

// The body of a CMS delete-staging route.
struct CMSDeleteStagingRequest {
    std::string stagingPath;
    std::string stagingDBName;
    std::string nginxConfigPath;
    std::string linuxUsername;

    static constexpr auto fields() {
        using R = CMSDeleteStagingRequest;
        return std::tuple{requiredField("staging_path", &R::stagingPath).path(),
                          requiredField("staging_db_name", &R::stagingDBName),
                          field("nginx_config_path", &R::nginxConfigPath).path(),
                          requiredField("linux_username", &R::linuxUsername).maxLength(32)};
    }
};

// The database a staging copy's own configuration names (wp-config.php, configuration.php),
// given the cleaned staging directory and the customer.
using CopyDatabaseName =
    std::function<Result<std::string>(const std::string& dir, const std::string& user)>;

// Removes a CMS staging copy, for a request whose customer and staging path are checked: the
// vhost when it is a staging vhost of the customer in `places.vhostDir` (400 otherwise), then
// the database dropped when it has the staging form and is the one the copy's configuration
// names (400 otherwise, after the vhost went; left alone when that configuration cannot be
// read), then the directory removed beneath the home without following links (500 when that
// fails). Logs `deletedLog` on success.
Outcome<void> removeCMSStaging(const Config& cfg, const CMSDeleteStagingRequest& request,
                               const CopyDatabaseName& copyDatabase, std::string_view deletedLog,
                               const StagingPlaces& places = {});

}  // namespace tamrel::staging
