#pragma once

#include <string_view>

#include "core/config/config.hpp"
#include "staging/cms/cms_staging_removal.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::staging {

// The delete route of a CMS staging copy: the body bound, the customer one the agent manages,
// the customer's staging lock taken (409 when busy) and the staging path checked (in the
// customer's own home, no link on the way: 400), then removeCMSStaging answered.
void deleteCMSStaging(http::Context& ctx, const Config& cfg, const CopyDatabaseName& copyDatabase,
                      std::string_view deletedLog);

}  // namespace tamrel::staging
