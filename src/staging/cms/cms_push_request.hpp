#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"

namespace tamrel::staging {

// The body of a CMS push-to-live route: the live installation (customer, document root and the
// installation's folder below it, keyed `PathKey` as the CMS's other routes key it), the staging
// copy's path, both sites' URLs and databases, and what to publish.
template <const char* PathKey>
struct CMSPushRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string appPath;
    std::string productionURL;
    std::string stagingPath;
    std::string stagingURL;
    std::string productionDB;
    std::string stagingDB;
    bool syncFiles = false;
    bool syncDB = false;

    static constexpr auto fields() {
        using R = CMSPushRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          field(PathKey, &R::appPath),
                          requiredField("production_url", &R::productionURL),
                          requiredField("staging_path", &R::stagingPath).path(),
                          requiredField("staging_url", &R::stagingURL),
                          requiredField("production_db", &R::productionDB),
                          requiredField("staging_db", &R::stagingDB),
                          field("sync_files", &R::syncFiles),
                          field("sync_db", &R::syncDB)};
    }
};

inline constexpr char wpPathKey[] = "wp_path";
inline constexpr char joomlaPathKey[] = "joomla_path";

using WPPushRequest = CMSPushRequest<wpPathKey>;
using JoomlaPushRequest = CMSPushRequest<joomlaPathKey>;

}  // namespace tamrel::staging
