#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::roles {

// The routes of the host's software: what is installed and how it is kept up to date.
struct UpdateHandler {
    // GET /api/v1/agent/sbom: the operating system, core packages and PHP branches installed
    // (updates/sbom_route.cpp).
    void GenerateSBOM(http::Context& ctx) const;
};

}  // namespace tamrel::roles
