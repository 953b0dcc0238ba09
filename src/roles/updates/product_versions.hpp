#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"

namespace tamrel::roles {

// What GET /api/v1/agent/package-versions answers: the installed and the best available version
// of the panel and of the agent, each empty when there is none.
struct ProductVersions {
    std::string SitedeskInstalled;
    std::string SitedeskAvailable;
    std::string AgentInstalled;
    std::string AgentAvailable;

    static constexpr auto fields() {
        using P = ProductVersions;
        return std::tuple{field("sitedesk_installed", &P::SitedeskInstalled),
                          field("sitedesk_available", &P::SitedeskAvailable),
                          field("agent_installed", &P::AgentInstalled),
                          field("agent_available", &P::AgentAvailable)};
    }
};

// Refreshes the package index (its outcome ignored), then asks apt-cache policy about each
// product under its legacy and its current package name: the current name's installed version
// wins when both are installed, and the higher candidate is the available one. A name whose
// query fails adds nothing.
ProductVersions readProductVersions();

}  // namespace tamrel::roles
