// GET /api/v1/agent/package-versions: the installed and best available versions of the panel
// and agent packages, asked for under their current and their legacy names.
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "roles/update_handler.hpp"
#include "roles/updates/product_versions.hpp"

namespace tamrel::roles {

void UpdateHandler::PackageVersions(http::Context& ctx) const {
    ctx.envelope(200, toJson(readProductVersions()), nullptr, "OK");
}

}  // namespace tamrel::roles
