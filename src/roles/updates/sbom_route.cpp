// GET /api/v1/agent/sbom: nothing fails it; what cannot be read is left out.
#include "core/host/apt_codename.hpp"
#include "core/host/os_release.hpp"
#include "core/http/context.hpp"
#include "core/php/php_versions.hpp"
#include "roles/update_handler.hpp"
#include "roles/updates/sbom.hpp"

namespace tamrel::roles {

void UpdateHandler::GenerateSBOM(http::Context& ctx) const {
    SBOM sbom = generateSBOM(host::readOSRelease(), php::detectPHPVersions(), host::aptCodename());
    ctx.envelope(200, toJson(sbom), nullptr, "OK");
}

}  // namespace tamrel::roles
