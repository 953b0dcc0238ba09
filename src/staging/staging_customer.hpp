#pragma once

#include <string>
#include <string_view>

#include "core/config/config.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::staging {

// The customer a staging request names, checked before anything else: a name of the staging
// user-name pattern, and an account the agent manages. Answers the refusal and returns false:
// 400 with `invalidError` and `invalidMessage` for a malformed name, else the managed-customer
// refusal (403 for root, postgres and the like, 404 for a missing account).
bool acceptStagingCustomer(http::Context& ctx, const Config& cfg, const std::string& user,
                           std::string_view invalidError, std::string_view invalidMessage);

}  // namespace tamrel::staging
